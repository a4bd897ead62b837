// E-mail alerts against real SMTP servers on 127.0.0.1: aiosmtpd for what
// arrives, a scripted server to count sessions, a closed port for a server
// that is down. Records are raised with NotifyError as the monitor raises
// them.
#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "email_test_support.h"
#include "state/monitor_state.h"
#include "smtp_servers.h"

namespace twrv::alerts::testing {
namespace {

using twrv::testing::ScriptedSmtpServer;
using twrv::testing::SinkMessage;
using twrv::testing::SmtpScript;
using twrv::testing::SmtpSink;
using twrv::testing::WithoutOriginHeaders;

// 48 hyphens separated by single spaces.
const std::string kDashes =
    "- - - - - - - - - - - - - - - - - - - - - - - - "
    "- - - - - - - - - - - - - - - - - - - - - - - -";

// The fixed-layout body of the check alert RaiseCheckAlert writes, as the
// server receives it (every line end CR LF).
std::string FixedAlertBody(const std::string& heading) {
    return heading +
           " on server testhost ...\r\n\r\n"
           "Processor time is 97%\r\n\r\n" +
           kDashes +
           "\r\n\r\n"
           "Additional information on this error follow ...\r\n\r\n"
           "Error/Check Being Performed: CPU check\r\n"
           "Error Detected at: 17/12/2026 10:00:00\r\n"
           "Notification (e-mail) raised at: 17/12/2026 10:05:00\r\n"
           "Source of Error: CPU check\r\n"
           "Server Name: testhost\r\n"
           "O/S Type: Testix GNU/Linux 12\r\n"
           "Latest Service Pack: 6.1.0-test\r\n\r\n" +
           kDashes +
           "\r\n\r\n"
           "If this should not be considered an error, the check value is incorrect or you do "
           "not wish to receive this notification, simply edit the check using the Ravelin "
           "Monitor Configuration Utility.\r\n\r\n"
           "Thank you for choosing Tarnwell as your monitoring solution!\r\n"
           "For the very latest information please visit https://twrv.example.org/";
}

const std::string kAlertHeading =
    "\r\nThe Tarnwell/Ravelin Performance Monitor has detected the following error";
const std::string kAlertSubject = "* Error detected on Server testhost (CPU check)";

// What the server receives for one message: the two header lines, an empty
// line, the body and the client's closing empty line.
std::string Received(const std::string& to, const std::string& subject, const std::string& body) {
    return "To: " + to + "\r\nSubject: " + subject + "\r\n\r\n" + body + "\r\n\r\n";
}

// One aiosmtpd for the whole suite (starting one takes a few hundred ms).
class EMailAlertsTest : public EMailFixture {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/twrv_mail_sink_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        sinkDir_ = tmpl;
        sink_ = std::make_unique<SmtpSink>();
        if (!sink_->Start(sinkDir_, &sinkError_) && sinkError_.empty()) sinkError_ = "no reason";
    }
    static void TearDownTestSuite() {
        sink_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(sinkDir_, ignored);
    }
    void SetUp() override {
        EMailFixture::SetUp();
        ASSERT_TRUE(sinkError_.empty()) << "aiosmtpd did not start: " << sinkError_;
        sink_->Clear();
        UseCommonServer(sink_->Port());
    }

    static std::unique_ptr<SmtpSink> sink_;
    static std::string sinkDir_;
    static std::string sinkError_;
};

std::unique_ptr<SmtpSink> EMailAlertsTest::sink_;
std::string EMailAlertsTest::sinkDir_;
std::string EMailAlertsTest::sinkError_;

TEST_F(EMailAlertsTest, EachRecipientGetsASeparateFixedLayoutMessage) {
    AddAdmin(1, "alice@x.test", 1);
    AddAdmin(2, "bob@x.test", 3);
    AddAdmin(3, "carol@x.test", 2);  // another level: not this alert
    const std::string record = RaiseCheckAlert(1);

    ASSERT_EQ(SendEMailMessageFromFile(record), 1);

    const std::vector<SinkMessage> msgs = sink_->Messages();
    ASSERT_EQ(msgs.size(), 2u);
    const char* to[] = {"alice@x.test", "bob@x.test"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(to[i]);
        EXPECT_EQ(msgs[i].helo, "127.0.0.1");
        EXPECT_EQ(msgs[i].from, "twrv@localhost");
        EXPECT_EQ(msgs[i].to, std::vector<std::string>{to[i]});
        EXPECT_EQ(WithoutOriginHeaders(msgs[i].data),
                  Received(to[i], kAlertSubject, FixedAlertBody(kAlertHeading)));
    }
}

TEST_F(EMailAlertsTest, CustomTextsAreExpandedAndDefaultTitleTemplateApplies) {
    struct Case {
        const char* messageText;
        const char* titleText;  // nullptr: not set
        std::string subject;
        std::string body;
    };
    const Case cases[] = {
        {"<$$TEST> on <$$SERVER>: <$$ERROR> (<$$PERFNAME> <$$PERFVALUE>/<$$PERFTHRESHOLD>)", "",
         kAlertSubject, "CPU check on testhost: Processor time is 97% (CPU check 97/90)"},
        {"Level <$$alertlevel> at <$$TIMENOW>, <$$OSNAME>", nullptr, kAlertSubject,
         "Level 1 at 17/12/2026 10:05:00, Testix GNU/Linux 12"},
        {"<$$INFO2> <$$NOSUCH>", "[<$$SERVER>] <$$TITLE> logged <$$TIMELOGGED>",
         "[testhost] CPU check logged 17/12/2026 10:00:00", "90 [not defined]"},
        // "NONE" in any case selects the fixed layout; so does an empty text.
        {"none", "ignored <$$SERVER>", kAlertSubject, FixedAlertBody(kAlertHeading)},
        {"", nullptr, kAlertSubject, FixedAlertBody(kAlertHeading)},
    };
    AddAdmin(1, "alice@x.test", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messageText);
        sink_->Clear();
        ResetEMailTextCache();
        SetContact("MessageText", c.messageText);
        SetContact("TitleText", c.titleText ? c.titleText : "");
        clock_->SetNow(AlertMoment());
        const std::string record = RaiseCheckAlert(1);
        ASSERT_EQ(SendEMailMessageFromFile(record), 1);
        const auto msgs = sink_->Messages();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(WithoutOriginHeaders(msgs[0].data), Received("alice@x.test", c.subject, c.body));
    }
}

TEST_F(EMailAlertsTest, CustomTextsAreReadOncePerProcess) {
    AddAdmin(1, "alice@x.test", 1);
    SetContact("MessageText", "first <$$SERVER>");
    ASSERT_EQ(SendEMailMessageFromFile(RaiseCheckAlert(1)), 1);
    SetContact("MessageText", "second <$$SERVER>");
    SetContact("TitleText", "changed");
    ASSERT_EQ(SendEMailMessageFromFile(RaiseCheckAlert(1)), 1);
    ResetEMailTextCache();  // as at the next start of the monitor
    ASSERT_EQ(SendEMailMessageFromFile(RaiseCheckAlert(1)), 1);

    const auto msgs = sink_->Messages();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(WithoutOriginHeaders(msgs[0].data),
              Received("alice@x.test", kAlertSubject, "first testhost"));
    EXPECT_EQ(WithoutOriginHeaders(msgs[1].data),
              Received("alice@x.test", kAlertSubject, "first testhost"));
    EXPECT_EQ(WithoutOriginHeaders(msgs[2].data),
              Received("alice@x.test", "changed", "second testhost"));
}

// The messages of the alert, delayed and summary paths carry From: (the
// sender setting), Date: (the clock's time with its offset) and a
// Message-ID: of their own, and Python's email package finds no defect in
// what the server stored.
TEST_F(EMailAlertsTest, MessagesCarryOriginHeadersAndHaveNoDefects) {
    AddAdmin(1, "alice@x.test", 1);
    AddAdmin(2, "bob@x.test", 1);
    const std::string record = RaiseCheckAlert(1);  // the clock is at 10:05 now
    ASSERT_EQ(SendEMailMessageFromFile(record), 1);
    ASSERT_EQ(SendEMailMessage("System Summary", "System Summary", "Period: 17/12/26 00:00",
                               "alice@x.test"),
              1);
    const std::vector<SinkMessage> msgs = sink_->Messages();
    ASSERT_EQ(msgs.size(), 3u);
    for (const SinkMessage& m : msgs) {
        EXPECT_EQ(m.data.rfind("From: twrv@localhost\r\nDate: Thu, 17 Dec 2026 10:05:00 +0000\r\n"
                               "Message-ID: <",
                               0),
                  0u)
            << m.data;
        EXPECT_NE(WithoutOriginHeaders(m.data), m.data);
    }

    std::string command = "/usr/bin/python3 " TWRV_SOURCE_DIR "/tests/alerts/mail_check.py";
    DIR* d = opendir(sinkDir_.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = readdir(d))
        if (std::string(e->d_name).ends_with(".eml")) command += " " + sinkDir_ + "/" + e->d_name;
    closedir(d);
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_EQ(out, "OK 3\n");
}

// The daily summary and the monitoring-failure notice hand their own bodies
// to SendEMailMessage; lines of "." must not end the message early.
TEST_F(EMailAlertsTest, BodyLinesOfDotsArriveIntact) {
    const std::string body = "Summary\r\n.\r\n..\r\n.leading dot\r\nend";
    ASSERT_EQ(SendEMailMessage("Daily summary", "Summary for testhost", body,
                               "alice@x.test,bob@x.test"),
              1);
    const auto msgs = sink_->Messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(WithoutOriginHeaders(msgs[0].data),
              Received("alice@x.test", "Summary for testhost", body));
    EXPECT_EQ(WithoutOriginHeaders(msgs[1].data),
              Received("bob@x.test", "Summary for testhost", body));
}

// "E-Mail Server Port" (the suite's free port stands in for 2525) serves the
// plain recipients; an administrator with a server of their own, sender
// "<NONE>" and no port configured goes to that server on port 25 with the
// common sender.
TEST_F(EMailAlertsTest, RecipientWithOwnServerUsesItsServerPort25AndTheCommonSender) {
    char tmpl[] = "/tmp/twrv_mail_sink25_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir25 = tmpl;
    SmtpSink sink25;
    std::string why;
    setenv("TWRV_SMTP_SINK_PORT", "25", 1);
    const bool started = sink25.Start(dir25, &why);
    unsetenv("TWRV_SMTP_SINK_PORT");
    if (!started) {
        std::error_code ignored;
        std::filesystem::remove_all(dir25, ignored);
        GTEST_SKIP() << "cannot listen on 127.0.0.1:25 (needs root and a free port 25): " << why;
    }

    AddAdmin(1, "alice@x.test", 1);
    AddAdmin(2, "bob@own.test", 1);
    SetContact("EMailServer2", "localhost");
    SetContact("EMailSender2", "<none>");
    AddAdmin(3, "carol@own.test", 1);
    SetContact("EMailServer3", "localhost");
    SetContact("EMailSender3", "carol-alerts@own.test");
    SetContactNumber("EMailPortNo3", static_cast<long>(sink_->Port()));

    ASSERT_EQ(SendEMailMessageFromFile(RaiseCheckAlert(1)), 1);

    const auto common = sink_->Messages();
    ASSERT_EQ(common.size(), 2u);
    EXPECT_EQ(common[0].helo, "127.0.0.1");
    EXPECT_EQ(common[0].to, std::vector<std::string>{"alice@x.test"});
    EXPECT_EQ(common[0].from, "twrv@localhost");
    EXPECT_EQ(common[1].helo, "localhost");
    EXPECT_EQ(common[1].to, std::vector<std::string>{"carol@own.test"});
    EXPECT_EQ(common[1].from, "carol-alerts@own.test");

    const auto own = sink25.Messages();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].helo, "localhost");
    EXPECT_EQ(own[0].to, std::vector<std::string>{"bob@own.test"});
    EXPECT_EQ(own[0].from, "twrv@localhost");
    EXPECT_EQ(WithoutOriginHeaders(own[0].data),
              Received("bob@own.test", kAlertSubject, FixedAlertBody(kAlertHeading)));

    sink25.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir25, ignored);
}

TEST_F(EMailAlertsTest, AServerThatIsDownFailsOnlyItsRecipient) {
    AddAdmin(1, "alice@down.test", 1);
    SetContact("EMailServer1", "127.0.0.1");
    SetContactNumber("EMailPortNo1", static_cast<long>(ClosedPort()));
    AddAdmin(2, "bob@x.test", 1);

    EXPECT_EQ(SendEMailMessageFromFile(RaiseCheckAlert(1)), 0);

    const auto msgs = sink_->Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].to, std::vector<std::string>{"bob@x.test"});
    EXPECT_NE(LogText().find("Unable to connect to the SMTP Server 127.0.0.1"), std::string::npos);
}

// With nobody to send to there is no session at all, no log line, and
// success (so no "Alerting Error" follows), whatever the server settings.
TEST_F(EMailAlertsTest, NoRecipientAtTheLevelMeansNoSMTPTraffic) {
    ScriptedSmtpServer counter(SmtpScript{});
    SetContactNumber("E-Mail Server Port", static_cast<long>(counter.Port()));
    AddAdmin(1, "alice@x.test", 2);
    AddAdmin(2, "bob@x.test", 0);  // mask 0: only alerts for every level
    const std::string record = RaiseCheckAlert(4);
    const size_t logBefore = LogText().size();

    EXPECT_EQ(SendEMailMessageFromFile(record), 1);
    EXPECT_EQ(counter.Sessions(), 0);
    EXPECT_EQ(LogText().size(), logBefore);

    // A record that is gone reads level 0: nobody either.
    EXPECT_EQ(SendEMailMessageFromFile(Data("PRF999.err")), 1);
    EXPECT_EQ(counter.Sessions(), 0);

    // An alert for every level reaches the mask-0 administrator too.
    EXPECT_EQ(SendEMailMessageFromFile(RaiseCheckAlert(kAllLevelsMask)), 1);
    EXPECT_EQ(counter.Sessions(), 2);
}

TEST_F(EMailAlertsTest, SettingsThatPreventSendingAreReportedAndSendNothing) {
    struct Case {
        const char* name;
        void (*configure)();
        const char* logText;
    };
    const Case cases[] = {
        {"no server", [] { DeleteContact("E-Mail Server"); },
         "Unable to notify SMTP users for test CPU check - no SMTP Server has been defined"},
        {"port out of range", [] { SetContactNumber("E-Mail Server Port", 70000); },
         "Unable to notify SMTP users for test CPU check - the \"E-Mail Server Port\" setting "
         "70000 is not a port number (1 to 65535)"},
        {"port of another type", [] { SetContact("E-Mail Server Port", "2525"); },
         "Unable to notify SMTP users for test CPU check - the \"E-Mail Server Port\" setting "
         "is not a number (dword)"},
    };
    AddAdmin(1, "alice@x.test", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseCommonServer(sink_->Port());
        c.configure();
        EXPECT_EQ(SendEMailMessageFromFile(RaiseCheckAlert(1)), 0);
        EXPECT_TRUE(sink_->Messages().empty());
        EXPECT_NE(LogText().find(c.logText), std::string::npos) << LogText();
    }
}

// The configuration utility's test run: an explicit list, no level or
// schedule selection, the test heading and subject, the progress lines of
// each session in the dialog's list.
TEST_F(EMailAlertsTest, TestMessageGoesToTheExplicitListOnly) {
    AddAdmin(1, "alice@x.test", 1);  // configured, but not on the explicit list
    const std::string record = RaiseCheckAlert(2);
    const std::string list = "tester@x.test,ops@x.test~127.0.0.1~ops-sender@x.test~" +
                             std::to_string(sink_->Port()) + ",bad@x.test~127.0.0.1~<NONE>~25x";
    std::vector<std::string> progress;

    EXPECT_EQ(SendEMailMessageFromFile(record, &list,
                                       [&](const std::string& t) { progress.push_back(t); }),
              0);  // the entry with the bad port fails; the others are served

    const auto msgs = sink_->Messages();
    ASSERT_EQ(msgs.size(), 2u);
    const std::string subject = "*** Test Notification Message from testhost ***";
    const std::string body = FixedAlertBody("\r\n*** Test Notification Message ***");
    EXPECT_EQ(WithoutOriginHeaders(msgs[0].data), Received("tester@x.test", subject, body));
    EXPECT_EQ(msgs[0].from, "twrv@localhost");
    EXPECT_EQ(WithoutOriginHeaders(msgs[1].data), Received("ops@x.test", subject, body));
    EXPECT_EQ(msgs[1].from, "ops-sender@x.test");
    EXPECT_NE(LogText().find("Unable to notify bad@x.test - the port \"25x\" of its SMTP server is "
                             "not a port number (1 to 65535)"),
              std::string::npos);
    const std::vector<std::string> oneSession = {"Connecting to the SMTP server ...",
                                                 "Sending the SMTP (e-mail) message ...",
                                                 "The e-mail was sent successfully ..."};
    std::vector<std::string> twoSessions = oneSession;
    twoSessions.insert(twoSessions.end(), oneSession.begin(), oneSession.end());
    EXPECT_EQ(progress, twoSessions);

    // An explicit list without any entry sends nothing and succeeds.
    const std::string empty = ",,";
    EXPECT_EQ(SendEMailMessageFromFile(record, &empty), 1);
    EXPECT_EQ(sink_->Messages().size(), 2u);
}

// Sessions of the notification, delayed e-mail, summary and performance
// threads must not overlap: the e-mail sending lock is held for each one.
TEST_F(EMailAlertsTest, EachSessionHoldsTheEMailSendingLock) {
    std::vector<bool> heldByOther;
    auto probe = [&](const std::string&) {
        // The lock is recursive, so ask from another thread.
        bool held = false;
        std::thread t([&] {
            auto& lock = state::Locks().emailSending;
            held = !lock.try_lock();
            if (!held) lock.unlock();
        });
        t.join();
        heldByOther.push_back(held);
    };
    const std::string list = "alice@x.test,bob@x.test";
    ASSERT_EQ(SendEMailMessage("t", "s", "b", list, probe), 1);
    ASSERT_EQ(heldByOther.size(), 6u);
    for (bool held : heldByOther) EXPECT_TRUE(held);

    // And it is released between and after the sessions.
    std::thread t([] {
        auto& lock = state::Locks().emailSending;
        EXPECT_TRUE(lock.try_lock());
        lock.unlock();
    });
    t.join();
}

}  // namespace
}  // namespace twrv::alerts::testing
