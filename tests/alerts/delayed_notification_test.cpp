// The delayed e-mail thread: records whose e-mail failed are marked by the
// e-mail channel, sent by a later scan to a real SMTP server (aiosmtpd) and
// unmarked; a scan stops at the first failure; the thread's interval, stop
// and bad settings.
#include "alerts/delayed_notification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <functional>
#include <thread>
#include <vector>

#include "email_test_support.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "smtp_servers.h"
#include "alerts/alert_notification.h"
#include "state/monitor_state.h"

namespace twrv::alerts::testing {
namespace {

using twrv::testing::ScriptedSmtpServer;
using twrv::testing::SmtpScript;
using twrv::testing::SmtpSink;

class DelayedEMailTest : public EMailFixture {
protected:
    void SetUp() override {
        EMailFixture::SetUp();
        AddAdmin(1, "ops@x.test", 1);
    }
    void TearDown() override {
        SetDelayedScanWait(nullptr);
        EMailFixture::TearDown();
    }
    static std::string Mark(const std::string& record) {
        return platform::ini::GetString(record, kRecordSection, kDelayedKey, "<none>");
    }
    // Alerts whose e-mail failed at a server that is down: marked records.
    std::vector<std::string> FailedAlerts(int n) {
        UseCommonServer(ClosedPort());
        std::vector<std::string> records;
        for (int i = 0; i < n; ++i) {
            records.push_back(RaiseCheckAlert(1));
            EXPECT_EQ(EMailAlertChannel(records.back()), 0);
        }
        return records;
    }
    // Runs the thread procedure on its own thread, already resumed.
    void StartThread() {
        state::ResumeComponents();
        thread_ = std::thread([this] {
            DelayedAlertNotification();
            ended_ = true;
        });
    }
    void JoinThread() {
        if (thread_.joinable()) thread_.join();
    }

    std::thread thread_;
    std::atomic<bool> ended_{false};
};

TEST_F(DelayedEMailTest, FailedMailsAreSentOnceByTheNextScanAndUnmarked) {
    const std::vector<std::string> records = FailedAlerts(3);
    const std::string untouched = RaiseCheckAlert(1);  // its e-mail went out
    for (const auto& r : records) EXPECT_EQ(Mark(r), "TRUE");
    EXPECT_EQ(Mark(untouched), "<none>");
    EXPECT_NE(LogText().find("it will be sent again by the delayed e-mail check: " + records[0]),
              std::string::npos);

    char tmpl[] = "/tmp/twrv_mail_sink_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    SmtpSink sink;
    std::string why;
    ASSERT_TRUE(sink.Start(tmpl, &why)) << why;
    UseCommonServer(sink.Port());

    EXPECT_EQ(ScanDelayedEMails(), 4);  // three sent, one needing nothing
    EXPECT_EQ(sink.Messages().size(), 3u);
    for (const auto& r : records) EXPECT_EQ(Mark(r), "FALSE");
    EXPECT_EQ(ScanDelayedEMails(), 4);
    EXPECT_EQ(sink.Messages().size(), 3u);
    sink.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(std::string(tmpl), ignored);
}

// Two recipients, one of them behind a server of its own that is down: the
// later send reaches only that one.
TEST_F(DelayedEMailTest, OnlyTheRecipientsThatMissedTheMailGetItLater) {
    char tmpl[] = "/tmp/twrv_mail_sink_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ASSERT_TRUE(platform::MakeDirs(dir + "/common") && platform::MakeDirs(dir + "/own"));
    SmtpSink common, own;
    std::string why;
    ASSERT_TRUE(common.Start(dir + "/common", &why)) << why;
    UseCommonServer(common.Port());
    const unsigned ownPort = ClosedPort();
    AddAdmin(2, "far@y.test", 1);
    SetContact("EMailServer2", "127.0.0.1");
    SetContactNumber("EMailPortNo2", static_cast<long>(ownPort));

    const std::string record = RaiseCheckAlert(1);
    EXPECT_EQ(EMailAlertChannel(record), 0);
    EXPECT_EQ(common.Messages().size(), 1u);
    EXPECT_EQ(Mark(record), "TRUE");
    EXPECT_EQ(platform::ini::GetString(record, kRecordSection, kDelayedRecipientsKey, "")
                  .rfind("far@y.test~127.0.0.1~", 0),
              0u);

    setenv("TWRV_SMTP_SINK_PORT", std::to_string(ownPort).c_str(), 1);
    const bool started = own.Start(dir + "/own", &why);
    unsetenv("TWRV_SMTP_SINK_PORT");
    ASSERT_TRUE(started) << why;
    EXPECT_EQ(ScanDelayedEMails(), 1);
    EXPECT_EQ(common.Messages().size(), 1u);  // ops@x.test not again
    ASSERT_EQ(own.Messages().size(), 1u);
    EXPECT_EQ(own.Messages()[0].to, std::vector<std::string>{"far@y.test"});
    EXPECT_EQ(Mark(record), "FALSE");
    common.Stop();
    own.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// A server that refuses, and one that never answers: the scan ends at the
// first record, every mark stays, and the next scan sends them all.
TEST_F(DelayedEMailTest, AScanStopsAtTheFirstFailureAndTheNextStartsAgain) {
    const std::vector<std::string> records = FailedAlerts(3);
    net::SetSMTPReplyTimeLimitMs(200);
    SmtpScript refusing, silent;
    refusing.replies["MAIL"] = "451 try later\r\n";
    silent.greeting = twrv::testing::kSilent;
    for (const SmtpScript& script : {refusing, silent}) {
        ScriptedSmtpServer server(script);
        UseCommonServer(server.Port());
        EXPECT_EQ(ScanDelayedEMails(), 0);
        EXPECT_EQ(server.Sessions(), 1);
        for (const auto& r : records) EXPECT_EQ(Mark(r), "TRUE");
    }

    ScriptedSmtpServer accepting(SmtpScript{});
    UseCommonServer(accepting.Port());
    EXPECT_EQ(ScanDelayedEMails(), 3);
    EXPECT_EQ(accepting.Sessions(), 3);
    for (const auto& r : records) EXPECT_EQ(Mark(r), "FALSE");
}

TEST_F(DelayedEMailTest, TheThreadScansEveryIntervalUntilTheStopEvent) {
    const std::vector<std::string> records = FailedAlerts(1);
    SetContactNumber("DelayedSMTPCheckInterval", 5);
    ScriptedSmtpServer server(SmtpScript{});
    std::vector<uint32_t> waits;
    int sessionsAtSecondWait = -1;
    SetDelayedScanWait([&](uint32_t ms) {
        waits.push_back(ms);
        if (waits.size() == 1) UseCommonServer(server.Port());  // the server comes up
        if (waits.size() == 2) sessionsAtSecondWait = server.Sessions();
        if (waits.size() == 3) state::StopEvent().Set();
        return state::StopEvent().IsSet();
    });
    StartThread();
    JoinThread();
    EXPECT_EQ(waits, (std::vector<uint32_t>{300000, 300000, 300000}));
    EXPECT_EQ(sessionsAtSecondWait, 1);  // sent by the second scan, not again by the third
    EXPECT_EQ(server.Sessions(), 1);
    EXPECT_EQ(Mark(records[0]), "FALSE");
    EXPECT_NE(LogText().find("The Ravelin Monitor is being shutdown"), std::string::npos);
}

// An alert's e-mail that goes out while records are marked means the server
// is back: the thread scans at once instead of at the end of its interval.
TEST_F(DelayedEMailTest, AMailThatGoesOutWhileRecordsAreMarkedStartsTheScanAtOnce) {
    SmtpScript refusing;
    refusing.greeting = "554 no service here\r\n";
    ScriptedSmtpServer down(refusing);
    UseCommonServer(down.Port());
    const std::string marked = RaiseCheckAlert(1);
    ASSERT_EQ(EMailAlertChannel(marked), 0);
    ASSERT_EQ(EMailsAwaitingResend(), 1u);

    SetContactNumber("DelayedSMTPCheckInterval", 600);  // ten hours
    StartThread();
    auto eventually = [](const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    // The scan at start meets the server still down.
    ASSERT_TRUE(eventually([&down] { return down.Sessions() == 2; }));

    ScriptedSmtpServer up(SmtpScript{});
    UseCommonServer(up.Port());
    EXPECT_EQ(TriggerAlertFromFile(RaiseCheckAlert(1)), 1);
    EXPECT_TRUE(eventually([&] { return Mark(marked) == "FALSE"; }));
    EXPECT_EQ(up.Sessions(), 2);  // the new alert, then the one sent again
    EXPECT_EQ(EMailsAwaitingResend(), 0u);
    state::StopEvent().Set();
    JoinThread();
}

TEST_F(DelayedEMailTest, StopDuringTheRealWaitEndsTheThreadAtOnce) {
    SetContactNumber("DelayedSMTPCheckInterval", 600);  // ten hours
    std::atomic<bool> waiting{false};
    SetDelayedScanWait([&waiting](uint32_t ms) {
        waiting = true;
        return state::StopEvent().Wait(ms);  // the real wait
    });
    StartThread();
    while (!waiting) std::this_thread::yield();
    const auto before = std::chrono::steady_clock::now();
    state::StopEvent().Set();
    JoinThread();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST_F(DelayedEMailTest, AnIntervalOfZeroOrBelowEndsTheThreadWithoutAScan) {
    const std::vector<std::string> records = FailedAlerts(1);
    ScriptedSmtpServer server(SmtpScript{});
    UseCommonServer(server.Port());
    const struct {
        long minutes;
        const char* logged;
    } cases[] = {
        {0, "\"DelayedSMTPCheckInterval\" is 0 or missing"},
        {-5, "\"DelayedSMTPCheckInterval\" -5 is not a number of minutes above 0"},
    };
    for (const auto& c : cases) {
        SetContactNumber("DelayedSMTPCheckInterval", c.minutes);
        state::ResetMonitorState();
        state::Settings().dataDir = root_ + "/data";
        StartThread();
        JoinThread();
        EXPECT_NE(LogText().find(c.logged), std::string::npos) << c.minutes;
    }
    EXPECT_EQ(server.Sessions(), 0);
    EXPECT_EQ(Mark(records[0]), "TRUE");
}

}  // namespace
}  // namespace twrv::alerts::testing
