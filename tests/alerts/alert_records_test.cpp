// Alert records: the record format, the ring, the unsent list, the alert
// time text, the daily counters and many raisers at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>
#include <set>
#include <thread>

#include "alert_test_support.h"
#include "alerts/alert_log.h"
#include "alerts/alert_records.h"
#include "alerts/email_alerts.h"
#include "state/metrics_counters.h"
#include "platform/clock.h"
#include "platform/ini.h"

namespace twrv::alerts {
namespace {

using testing::AlertFixture;
using testing::Exists;
using testing::ReadSetting;
using testing::ReadText;

class AlertRecordsTest : public AlertFixture {
protected:
    void SetUp() override {
        AlertFixture::SetUp();
        clock_ = std::make_shared<platform::ManualClock>();
        clock_->SetNow(1700000000);  // 2023-11-14 22:13:20 UTC
        clock_->SetUptime(4321);
        platform::SetClock(clock_);
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        platform::SetClock(nullptr);
        AlertFixture::TearDown();
    }
    std::shared_ptr<platform::ManualClock> clock_;
};

TEST_F(AlertRecordsTest, RecordHoldsEveryKeyInFormatOrder) {
    twRVREG_WriteNumber(kProductKey, "StoredMsgNo", 6);
    std::string message = "CPU at 97%";
    ASSERT_EQ(NotifyError(8, 4, 3, "Processor Time", "Processor Time", message, "Processor Time",
                          "90", "97", 1),
              1);
    EXPECT_EQ(ReadText(Data("PRF7.err")),
              "[Default]\n"
              "Message=CPU at 97%\n"
              "MessageSize=10\n"
              "ErrorType=8\n"
              "AlertLevel=4\n"
              "AlertAction=3\n"
              "Auto-Response=1\n"
              "UserID=testhost\n"
              "Time=14/11/2023 22:13:20\n"
              "AppName=Processor Time\n"
              "Origin=50\n"
              "Sent=N\n"
              "RunningTime=4321\n"
              "ErrorTitle=Processor Time\n"
              "AdditionalInfo1=Processor Time\n"
              "AdditionalInfo2=90\n"
              "AdditionalInfo3=97\n"
              "APILogged=N\n"
              "LoggedOn=N/A\n"
              "TestID=N/A\n"
              "ErrorXStatus=5\n"
              "Sequence=1\n");
    EXPECT_EQ(RingPosition(), 7);

    // An internal error has its own, shorter key set.
    ASSERT_EQ(NotifyInternalError(1, "Alerting Error", "Alerting Error",
                                  std::string_view("channel down")),
              1);
    EXPECT_EQ(ReadText(Data("PRF8.err")),
              "[Default]\nMessage=channel down\nMessageSize=12\nErrorType=16\nUserID=testhost\n"
              "Time=14/11/2023 22:13:20\nAppName=Alerting Error\nOrigin=50\nSent=N\n"
              "RunningTime=4321\nErrorTitle=Alerting Error\nAPILogged=N\nLoggedOn=N/A\n"
              "TestID=N/A\nErrorXStatus=5\nSequence=2\n");

    // Readers' defaults for what is not there.
    platform::ini::Document doc;
    ASSERT_TRUE(platform::ini::Load(Data("PRF8.err"), doc));
    EXPECT_EQ(RecordText(doc, "AdditionalInfo1"), "N/A");
    EXPECT_EQ(RecordNumber(doc, "AlertLevel"), 0);
}

TEST_F(AlertRecordsTest, TypesDecideWhatIsWrittenQueuedAndCounted) {
    struct Case {
        int type;
        bool internal;
        long writtenType;
        bool queued;
    };
    const Case cases[] = {
        {8, false, 8, true},
        {15, false, 15, true},
        {16, false, 15, false},  // NotifyError given 16
        {1, true, 16, false},    // NotifyInternalError, summary type 1
    };
    long number = 0;
    for (const Case& c : cases) {
        state::SendErrorMessageEvent().Reset();
        const int r = c.internal ? NotifyInternalError(c.type, "T", "S", std::string_view("m"))
                                 : NotifyError(c.type, 1, 0, "T", "S", std::string_view("m"));
        ASSERT_EQ(r, 1);
        ++number;
        const std::string path = RecordPath(number);
        EXPECT_EQ(platform::ini::GetInt(path, "Default", "ErrorType", -1), c.writtenType) << c.type;
        const auto lines = UnsentLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), path), c.queued ? 1 : 0) << c.type;
        EXPECT_EQ(state::SendErrorMessageEvent().IsSet(), c.queued) << c.type;
    }
    // Counted by the type given: 8; 15 not counted; 16 with type 2; the
    // internal error by its summary type 1.
    const DailyAlertCounts counts = GetDailyAlertCounts();
    EXPECT_EQ(counts.type8, 1u);
    EXPECT_EQ(counts.type2And16, 1u);
    EXPECT_EQ(counts.type1, 1u);
    EXPECT_EQ(counts.type4, 0u);
    for (int type : {2, 4, 16, 8, 3, 0}) CountAlertForSummary(type);
    const DailyAlertCounts more = GetDailyAlertCounts();
    EXPECT_EQ(more.type2And16, 3u);
    EXPECT_EQ(more.type4, 1u);
    EXPECT_EQ(more.type8, 2u);
    ResetDailyAlertCounts();
    EXPECT_EQ(GetDailyAlertCounts().type8, 0u);
}

TEST_F(AlertRecordsTest, MessagesAreCleanedAndSized) {
    struct Case {
        std::string message;
        std::string cleaned;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"line\r\nbreak", "line  break"},
        {"say \"hi\" it's ~ok~", "say  hi  it s  ok "},
        {"ErrorType=8\nAlertAction=1", "ErrorType=8 AlertAction=1"},
        {std::string(3000, 'x'), std::string(3000, 'x')},
    };
    long number = 0;
    for (const Case& c : cases) {
        std::string message = c.message;
        ASSERT_EQ(NotifyError(8, 1, 0, "T", "S", message, nullptr, nullptr, nullptr, 0), 1);
        EXPECT_EQ(message, c.cleaned);  // in place, on the caller's text
        const std::string path = RecordPath(++number);
        platform::ini::Document doc;
        ASSERT_TRUE(platform::ini::Load(path, doc));
        // Trailing blanks are trimmed by every reader; the size counts them.
        EXPECT_EQ(RecordText(doc, "Message"), c.cleaned.substr(0, c.cleaned.find_last_not_of(' ') + 1));
        EXPECT_EQ(RecordNumber(doc, "MessageSize"), static_cast<long>(c.cleaned.size()));
        EXPECT_EQ(RecordNumber(doc, "AlertAction"), 0);  // not overwritten by the message
    }
}

TEST_F(AlertRecordsTest, RingNumbering) {
    struct Case {
        long max;      // -1: missing
        long stored;   // -1: missing
        long next;
        long maxAfter;
    };
    const Case cases[] = {
        {50, 50, 1, 50},  {50, 7, 8, 50},  {-1, -1, 1, 50}, {0, 3, 4, 50},
        {3, 10, 1, 3},    // a lowered ring starts again at 1
        {10, -5, 1, 10},  // a negative number counts as none
        // a ring larger than the limit is clamped (the setting is left as it is)
        {20000, 9999, 10000, 20000}, {2147483647, 10000, 1, 2147483647},
    };
    for (const Case& c : cases) {
        testing::DeleteSetting("MaxStoredMsgs");
        testing::DeleteSetting("StoredMsgNo");
        if (c.max >= 0) twRVREG_WriteNumber(kProductKey, "MaxStoredMsgs", c.max);
        if (c.stored != -1) twRVREG_WriteNumber(kProductKey, "StoredMsgNo", c.stored);
        EXPECT_EQ(GetNextFileNo(), c.next) << c.max << "/" << c.stored;
        EXPECT_EQ(RingPosition(), c.next);
        EXPECT_TRUE(SaveRingPosition());
        EXPECT_EQ(ReadSetting("StoredMsgNo"), c.next);
        EXPECT_EQ(ReadSetting("MaxStoredMsgs"), c.maxAfter);
    }
    EXPECT_NE(LogText().find("MaxStoredMsgs 20000 is larger than the largest ring size allowed; "
                             "using 10000"),
              std::string::npos);
    EXPECT_NE(LogText().find("Warning: Error reading maximum stored error msg. no. from "
                             "Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion"),
              std::string::npos);
}

// A number whose record still waits in the unsent list is never reused: the
// ring is searched onwards, and with the whole ring queued the records go
// past it. A delivered record's number is reused, and replaced whole.
TEST_F(AlertRecordsTest, QueuedRecordsAreNeverOverwritten) {
    twRVREG_WriteNumber(kProductKey, "MaxStoredMsgs", 3);
    platform::ini::WriteRecordFile(Data("PRF1.err"), "Default", {{"Stale", "old key"}});
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(NotifyError(8, 1, 0, "T" + std::to_string(i), "S", std::string_view("m")), 1);
    }
    std::vector<std::string> expected;
    for (int n = 1; n <= 5; ++n) expected.push_back(Data("PRF" + std::to_string(n) + ".err"));
    EXPECT_EQ(UnsentLines(), expected);
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(platform::ini::GetString(expected[n - 1], "Default", "ErrorTitle", ""),
                  "T" + std::to_string(n));
    }
    EXPECT_EQ(platform::ini::GetString(Data("PRF1.err"), "Default", "Stale", "gone"), "gone");
    EXPECT_EQ(RingPosition(), 3);  // the ring position stays past the ring
    EXPECT_NE(LogText().find("The alert record " + Data("PRF1.err") +
                             " is still waiting to be delivered; the new alert is stored as " +
                             Data("PRF4.err")),
              std::string::npos);

    // PRF1 and PRF3 delivered: the next alerts take 1, then skip 2 for 3,
    // then (1 to 3 and 4, 5 queued) go past the ring to 6.
    ASSERT_TRUE(WriteUnsentList(UnsentListPath(), {expected[1], expected[3], expected[4]}, {}));
    for (int i = 6; i <= 8; ++i) {
        ASSERT_EQ(NotifyError(8, 1, 0, "T" + std::to_string(i), "S", std::string_view("m")), 1);
    }
    EXPECT_EQ(UnsentLines(), (std::vector<std::string>{expected[1], expected[3], expected[4],
                                                       Data("PRF1.err"), Data("PRF3.err"),
                                                       Data("PRF6.err")}));
    EXPECT_EQ(platform::ini::GetString(Data("PRF1.err"), "Default", "ErrorTitle", ""), "T6");
    EXPECT_EQ(platform::ini::GetString(Data("PRF2.err"), "Default", "ErrorTitle", ""), "T2");
    EXPECT_EQ(platform::ini::GetString(Data("PRF3.err"), "Default", "ErrorTitle", ""), "T7");
    EXPECT_EQ(platform::ini::GetString(Data("PRF6.err"), "Default", "ErrorTitle", ""), "T8");
    EXPECT_EQ(ReadText(UnsentListPath()), expected[1] + "\r\n" + expected[3] + "\r\n" +
                                              expected[4] + "\r\n" + Data("PRF1.err") + "\r\n" +
                                              Data("PRF3.err") + "\r\n" + Data("PRF6.err") +
                                              "\r\n");

    // A list changed behind our back (here: emptied by hand) is read again.
    std::ofstream(UnsentListPath(), std::ios::trunc) << Data("PRF2.err") << "\r\n";
    EXPECT_EQ(CheckFileForFile(UnsentListPath(), Data("PRF1.err")), 0);
    EXPECT_EQ(CheckFileForFile(UnsentListPath(), Data("PRF2.err")), 1);
    EXPECT_EQ(CheckFileForFile(UnsentListPath(), Data("PRF2.err") + "x"), 0);
}

// A delivered record still marked for the re-send of its e-mail keeps its
// number while another is free; when none is, the oldest is reused and the
// e-mail it loses is named at level 1 and counted.
TEST_F(AlertRecordsTest, RecordsMarkedForTheResendAreReusedLastAndTheLossIsReported) {
    twRVREG_WriteNumber(kProductKey, "MaxStoredMsgs", 3);
    state::ResetMetricsCounts();
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(NotifyError(8, 1, 0, "T" + std::to_string(i), "S", std::string_view("m")), 1);
    }
    ASSERT_TRUE(DeleteUnsentList(UnsentListPath()));  // all three delivered
    ASSERT_EQ(MarkEMailDelayed(Data("PRF1.err"), true), 1);
    ASSERT_EQ(MarkEMailDelayed(Data("PRF3.err"), true), 1);

    ASSERT_EQ(NotifyError(8, 1, 0, "T4", "S", std::string_view("m")), 1);
    EXPECT_EQ(platform::ini::GetString(Data("PRF2.err"), "Default", "ErrorTitle", ""), "T4");
    EXPECT_EQ(platform::ini::GetString(Data("PRF1.err"), "Default", "ErrorTitle", ""), "T1");
    EXPECT_EQ(state::ReadMetricsCounts().emailsLost, 0u);

    // PRF2 is queued now, 1 and 3 marked: the oldest marked one goes.
    ASSERT_EQ(NotifyError(8, 1, 0, "T5", "S", std::string_view("m")), 1);
    EXPECT_EQ(platform::ini::GetString(Data("PRF3.err"), "Default", "ErrorTitle", ""), "T5");
    EXPECT_EQ(platform::ini::GetString(Data("PRF3.err"), "Default", kDelayedKey, "none"), "none");
    EXPECT_EQ(state::ReadMetricsCounts().emailsLost, 1u);
    EXPECT_EQ(EMailsAwaitingResend(), 1u);
    EXPECT_NE(LogText().find("The e-mail of the alert \"T3\" of 14/11/2023 22:13:20 was never "
                             "sent: its record " + Data("PRF3.err") + " is reused"),
              std::string::npos);

    // The marks are known again after a restart (here: the directory is
    // taken up anew), from the records themselves.
    const std::string dataDir = state::Settings().dataDir;
    state::Settings().dataDir = Data("elsewhere");
    EXPECT_EQ(RingPosition(), 0);
    EXPECT_EQ(EMailsAwaitingResend(), 0u);
    state::Settings().dataDir = dataDir;
    EXPECT_EQ(RingPosition(), 3);
    EXPECT_EQ(EMailsAwaitingResend(), 1u);
}

TEST_F(AlertRecordsTest, UnwritableRecordIsReportedAndNotQueued) {
    state::Settings().dataDir = root_ + "/missing";
    state::SendErrorMessageEvent().Reset();
    EXPECT_EQ(NotifyError(8, 1, 0, "T", "S", std::string_view("m")), 0);
    EXPECT_EQ(NotifyInternalError(1, "T", "S", std::string_view("m")), 0);
    EXPECT_FALSE(Exists(UnsentListPath()));
    EXPECT_FALSE(state::SendErrorMessageEvent().IsSet());
    const std::string log = LogText();
    EXPECT_NE(log.find("NotifyError: Unable to write the error message to the file " + root_ +
                       "/missing/PRF1.err"),
              std::string::npos);
    EXPECT_NE(log.find("NotifyInternalError: Unable to write the error message to the file "),
              std::string::npos);
}

// Without a data directory nothing is joined to a bare file name: no record,
// unsent list or alert log appears in the working directory, and each
// attempt says why at level 1.
TEST_F(AlertRecordsTest, NoDataDirectoryWritesNothingIntoTheWorkingDirectory) {
    const std::string cwd = root_ + "/cwd";
    ASSERT_TRUE(platform::MakeDirs(cwd));
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    state::Settings().dataDir.clear();
    ResetAlertLogState();

    EXPECT_EQ(NotifyError(8, 1, 0, "Disk", "S", std::string_view("m")), 0);
    EXPECT_EQ(NotifyInternalError(1, "Config", "S", std::string_view("m")), 0);
    EXPECT_EQ(UnsentListPath(), "");
    const std::string record = "PRF1.err";
    EXPECT_EQ(AppendAlertLog(&record, 1), 0);
    EXPECT_EQ(AppendAlertLog(&record, 2), 0);

    ASSERT_EQ(::chdir(previous), 0);
    ResetAlertLogState();
    EXPECT_TRUE(std::filesystem::is_empty(cwd));
    const std::string log = LogText();
    EXPECT_NE(log.find(" 1 twRVAlertNotification NotifyError: Unable to record the alert as no data "
                       "directory is set (\"DataDirectory\"): Disk"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("NotifyInternalError: Unable to record the alert as no data directory"),
              std::string::npos);
    EXPECT_NE(log.find("Unable to open the Alert Log (no data directory is set)"),
              std::string::npos);
}

TEST_F(AlertRecordsTest, AlertTimeText) {
    platform::LocalTime t;
    t.year = 2024;
    t.month = 3;
    t.day = 7;
    t.hour = 5;
    t.minute = 4;
    t.second = 9;
    struct Case {
        long dateFormat;
        const char* text;
    };
    const Case cases[] = {{1, "07/03/2024 05:04:09"}, {2, "03/07/2024 05:04:09"},
                          {0, "07/03/2024 05:04:09"}, {9, "07/03/2024 05:04:09"}};
    for (const Case& c : cases) EXPECT_EQ(FormatAlertTime(t, c.dateFormat), c.text);

    // "DateFormat" is read once per process; missing counts as 1.
    EXPECT_EQ(AlertTimeText(), "14/11/2023 22:13:20");
    twRVREG_WriteNumber(kProductKey, "DateFormat", 2);
    EXPECT_EQ(AlertTimeText(), "14/11/2023 22:13:20");
    ResetAlertDateFormat();
    EXPECT_EQ(AlertTimeText(), "11/14/2023 22:13:20");
}

// Eight raisers, 1,000 alerts each, into a ring of 10,000: every record gets
// its own number, is listed exactly once, and the ring position counts them.
TEST_F(AlertRecordsTest, ConcurrentRaisersGetUniqueNumbers) {
    constexpr int kThreads = 8, kEach = 1000;
    twRVREG_WriteNumber(kProductKey, "MaxStoredMsgs", 10000);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kEach; ++i) {
                const std::string id = std::to_string(t) + ":" + std::to_string(i);
                if (NotifyError(8, 1, 0, "T", "S", std::string_view(id)) != 1) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(RingPosition(), kThreads * kEach);

    const auto lines = UnsentLines();
    EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size());
    std::set<std::string> messages;
    for (int n = 1; n <= kThreads * kEach; ++n) {
        messages.insert(platform::ini::GetString(RecordPath(n), "Default", "Message", ""));
    }
    EXPECT_EQ(messages.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_FALSE(messages.count(""));
}

}  // namespace
}  // namespace twrv::alerts
