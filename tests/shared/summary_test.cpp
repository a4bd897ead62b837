// The daily summary sender through the clock seam: each 15-minute wait moves
// a manual clock, and the summaries arrive at a real SMTP server (aiosmtpd).
#include "shared/summary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "alerts/alert_notification.h"
#include "email_test_support.h"
#include "engine/alert_engine.h"
#include "smtp_servers.h"
#include "state/monitor_state.h"

namespace twrv::shared {
namespace {

using alerts::testing::EMailFixture;
using twrv::testing::SmtpSink;

std::time_t Utc(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return timegm(&tm);
}

class SummaryTest : public EMailFixture {
protected:
    void SetUp() override {
        EMailFixture::SetUp();
        char tmpl[] = "/tmp/twrv_mail_sink_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        sinkDir_ = tmpl;
        std::string why;
        ASSERT_TRUE(sink_.Start(sinkDir_, &why)) << why;
        UseCommonServer(sink_.Port());
    }
    void TearDown() override {
        SetSummaryWait(nullptr);
        sink_.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(sinkDir_, ignored);
        EMailFixture::TearDown();
    }
    void AddSummaryAdmin(int n, const std::string& address, long flag) {
        SetContact("EMail" + std::to_string(n), address);
        SetContactNumber("DailyReport" + std::to_string(n), flag);
    }
    // Runs the thread until `checks` checks have been made; each wait moves
    // the clock by the time asked. messagesAtWait[i] is the number of
    // messages received when wait i + 1 began.
    void RunChecks(size_t checks) {
        SetSummaryWait([this, checks](uint32_t ms) {
            waits_.push_back(ms);
            messagesAtWait_.push_back(sink_.Messages().size());
            clock_->SetNow(clock_->Now() + ms / 1000);
            if (waits_.size() == checks) state::StopEvent().Set();
            return state::StopEvent().IsSet();
        });
        state::ResumeComponents();
        std::thread t(CheckForSummary);
        t.join();
    }

    SmtpSink sink_;
    std::string sinkDir_;
    std::vector<uint32_t> waits_;
    std::vector<size_t> messagesAtWait_;
};

TEST_F(SummaryTest, FirstSummaryAtTheCheckAfterMidnightThenOnePerDay) {
    AddSummaryAdmin(1, "ann@x.test", 1);
    AddSummaryAdmin(2, "ben@x.test", 0);  // not flagged
    AddSummaryAdmin(3, "cid@x.test", 1);
    clock_->SetNow(Utc(2026, 12, 17, 23, 50));
    RaiseCheckAlert(1);  // counted before the thread starts, in the first period
    RaiseCheckAlert(1);
    ASSERT_EQ(alerts::NotifyError(alerts::kErrorTypeDiskSpace, 1, 0, "Disk", "Disk",
                                  std::string_view("C: is full")),
              1);
    clock_->SetNow(Utc(2026, 12, 17, 23, 50));

    // 23:50, 00:05 (first summary), ... a day without alerts ..., 00:05 again.
    RunChecks(2 + 96);
    EXPECT_EQ(waits_.front(), kSummaryWakeMs);
    EXPECT_EQ(messagesAtWait_[0], 0u);
    EXPECT_EQ(messagesAtWait_[1], 2u);   // after the 00:05 check: ann and cid
    EXPECT_EQ(messagesAtWait_[96], 2u);  // nothing more during the day
    const auto messages = sink_.Messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].to, std::vector<std::string>{"ann@x.test"});
    EXPECT_EQ(messages[1].to, std::vector<std::string>{"cid@x.test"});
    EXPECT_NE(messages[0].data.find("Subject: System Summary"), std::string::npos);
    EXPECT_NE(messages[0].data.find("Period: 17/12/26 23:50 to 18/12/26 00:05\r\n"),
              std::string::npos)
        << messages[0].data;
    EXPECT_NE(messages[0].data.find(
                  SummaryBody("testhost", "17/12/26 23:50", "18/12/26 00:05", {1, 0, 0, 2})),
              std::string::npos)
        << messages[0].data;
    EXPECT_NE(messages[2].data.find(
                  SummaryBody("testhost", "18/12/26 00:05", "19/12/26 00:05", {0, 0, 0, 0})),
              std::string::npos)
        << messages[2].data;
    EXPECT_EQ(alerts::GetDailyAlertCounts().type8, 0u);
    EXPECT_NE(LogText().find("The Server is being shutdown. The thread will close"),
              std::string::npos);
}

// The monitor's own errors, a channel that failed and an alert-engine entry
// that cannot be run, are counted as such, never as disk-space alerts.
TEST_F(SummaryTest, TheMonitorsOwnErrorsAreCountedAsSuch) {
    AddSummaryAdmin(1, "ann@x.test", 1);
    clock_->SetNow(Utc(2026, 12, 17, 23, 50));
    const std::string record = RaiseCheckAlert(1);

    // An alerting error: the e-mail channel fails for the record.
    alerts::NotificationHooks hooks;
    for (alerts::AlertChannel& c : hooks.channels)
        c.call = [email = std::string(c.name) == "SendEMailMessageFromFile"](const std::string&) {
            return email ? 0 : 1;
        };
    hooks.appendAlertLog = [](const std::string*, int) { return 1; };
    alerts::SetNotificationHooks(std::move(hooks));
    alerts::TriggerAlertFromFile(record);
    alerts::ResetNotificationHooks();
    // An alert-engine error: a level value without its entry.
    const std::string key = engine::AlertEngineKeyPath();
    ASSERT_EQ(twRVREG_WriteNumber(key.c_str(), "ScriptCMDLevel1", 1), kRegOk);
    EXPECT_EQ(engine::SendAlertViaAlertEngine(engine::kKindCommand, record, "ScriptCMDLevel",
                                              "ScriptCMD", 1),
              0);
    clock_->SetNow(Utc(2026, 12, 17, 23, 50));

    RunChecks(2);
    const auto messages = sink_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string& mail = messages[0].data;
    for (const char* line : {"  Performance checks ........................          1\r\n",
                             "  Disk space ................................          0\r\n",
                             "  Services and the monitor's own errors .....          2\r\n",
                             "  Event and log files .......................          0\r\n",
                             "  Total .....................................          3\r\n"})
        EXPECT_NE(mail.find(line), std::string::npos) << line << mail;
}

TEST_F(SummaryTest, RecipientListSelectionAndItsLimit) {
    std::string list;
    EXPECT_EQ(BuildSummaryRecipientList(list, alerts::kRecipientListSize), 0);  // nobody asked

    // 30 addresses of 250 characters: 27 fit below 7000 characters.
    auto address = [](int n) {
        const std::string local = "admin" + std::to_string(n);
        return local + std::string(250 - local.size() - 7, 'x') + "@x.test";
    };
    for (int n = 1; n <= 30; ++n) AddSummaryAdmin(n, address(n), 1);
    SetContactNumber("DailyReport31", 1);            // no address: skipped
    AddSummaryAdmin(33, "after-the-gap@x.test", 1);  // 32 missing ends the list
    EXPECT_EQ(BuildSummaryRecipientList(list, alerts::kRecipientListSize), 27);
    EXPECT_LT(list.size(), alerts::kRecipientListSize);
    EXPECT_EQ(list.rfind(address(27)), list.size() - 250);
    const std::string log = LogText();
    EXPECT_NE(log.find("Unable to notify " + address(28) + " - too many users specified"),
              std::string::npos);
    EXPECT_EQ(log.find("after-the-gap"), std::string::npos);

    // The summary still reaches the 27 that fit.
    clock_->SetNow(Utc(2026, 12, 17, 23, 55));
    RunChecks(2);
    EXPECT_EQ(sink_.Messages().size(), 27u);
}

}  // namespace
}  // namespace twrv::shared
