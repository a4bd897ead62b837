// The Alerting page's test runs against real peers started here: aiosmtpd,
// rsyslogd, a local HTTP server, a pseudo-terminal behind a test utmp file
// and a shell command; each run's progress lines are checked in order.
#include "config/test_runs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "../alerts/terminal_test_support.h"
#include "config/alerting_page.h"
#include "config_test_env.h"
#include "engine/alert_engine.h"
#include "net/smtp_client.h"
#include "peer_servers.h"
#include "platform/terminals.h"
#include "smtp_servers.h"

namespace twrv::config {
namespace {

using Lines = std::vector<std::string>;

// A port on 127.0.0.1 where nothing listens.
unsigned ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

class TestRunsTest : public testing::ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        ResetTestTextCache();
        net::SetSMTPReplyTimeLimitMs(2000);
        files_ = root_ + "/files";
        for (const char* d : {"/files", "/smtp", "/http", "/syslog"})
            ASSERT_TRUE(platform::MakeDirs(root_ + d));
    }
    void TearDown() override {
        net::SetSMTPReplyTimeLimitMs(net::kSMTPReplyTimeLimitMs);
        ResetTestTextCache();
        ConfigFixture::TearDown();
    }
    net::ProgressSink Sink() {
        return [this](const std::string& line) { lines_.push_back(line); };
    }
    std::string File(const std::string& name, const std::string& text) {
        testing::WriteText(files_ + "/" + name, text);
        return files_ + "/" + name;
    }
    // The lines of expected appear in lines_ in that order.
    void ExpectInOrder(const Lines& expected) {
        size_t at = 0;
        for (const std::string& e : expected) {
            while (at < lines_.size() && lines_[at] != e) ++at;
            ASSERT_LT(at, lines_.size()) << "missing or out of order: " << e << "\n" << Joined();
            ++at;
        }
    }
    std::string Joined() const {
        std::string all;
        for (const auto& l : lines_) all += l + "\n";
        return all;
    }
    // No test record and no engine copy stay behind.
    void ExpectNothingLeft() {
        const std::string pid = std::to_string(static_cast<long>(getpid()));
        struct stat st {};
        for (const char* ext : {".bat", ".vbs", ".tmp"})
            EXPECT_NE(stat((home_ + "/" + pid + ext).c_str(), &st), 0) << ext;
    }
    std::string files_;
    Lines lines_;
};

TEST_F(TestRunsTest, EmailTestReachesAiosmtpdWithTheServerInItsSubject) {
    twrv::testing::SmtpSink smtp;
    std::string why;
    ASSERT_TRUE(smtp.Start(root_ + "/smtp", &why)) << why;
    EXPECT_EQ(TestNotification(kTestKindEmail, "127.0.0.1", "monitor@test", "ops@test", smtp.Port(),
                               Sink()),
              1);
    ExpectInOrder({"Generating test e-mail ...", "Sending test e-mail ...",
                   "Connecting to the SMTP server ...", "The e-mail was sent successfully ..."});
    const auto messages = smtp.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].to, Lines{"ops@test"});
    EXPECT_NE(messages[0].data.find("*** Test Notification Message sent via 127.0.0.1 ***"),
              std::string::npos);

    // A custom text is read once and its placemarkers filled from the record.
    ASSERT_EQ(twRVREG_WriteText(kContactsKey, "MessageText", "Custom <$$ERROR> on <$$SERVER>"),
              kRegOk);
    ResetTestTextCache();
    smtp.Clear();
    lines_.clear();
    EXPECT_EQ(TestNotification(kTestKindEmail, "127.0.0.1", "monitor@test", "ops@test", smtp.Port(),
                               Sink()),
              1);
    ASSERT_EQ(smtp.Messages().size(), 1u);
    EXPECT_NE(smtp.Messages()[0].data.find("Custom *** Test Message *** on [Server Name]"),
              std::string::npos)
        << smtp.Messages()[0].data;

    // A server that is not there: the client's error and hint.
    lines_.clear();
    EXPECT_EQ(TestNotification(kTestKindEmail, "127.0.0.1", "monitor@test", "ops@test",
                               ClosedPort(), Sink()),
              0);
    ExpectInOrder({"Sending test e-mail ...", "Error: Unable to connect to the SMTP server ..."});

    // A server that never answers: the run ends at the reply time limit.
    twrv::testing::SmtpScript silent;
    silent.greeting = twrv::testing::kSilent;
    twrv::testing::ScriptedSmtpServer quiet(silent);
    lines_.clear();
    EXPECT_EQ(TestNotification(kTestKindEmail, "127.0.0.1", "monitor@test", "ops@test",
                               quiet.Port(), Sink()),
              0);
    ExpectInOrder({"Sending test e-mail ...", "Connecting to the SMTP server ...",
                   "Error: Unable to connect to the SMTP server ..."});
}

TEST_F(TestRunsTest, NetworkMessageTestReachesTheUsersTerminal) {
    alerts::testing::TestTerminal term;
    ASSERT_TRUE(term.Ok());
    const std::string me = alerts::testing::CurrentUserName();
    const std::string utmp = root_ + "/utmp";
    alerts::testing::WriteUtmp(utmp, {{me, term.Line()}});
    platform::SetUtmpPath(utmp);
    EXPECT_EQ(TestNotification(kTestKindNetSend, "", "", me, 0, Sink()), 1);
    ExpectInOrder({"Generating test message ...", "Sending the test network message ...",
                   "The network message was sent successfully ..."});
    EXPECT_NE(term.Read().find("*** Test Message ***"), std::string::npos);

    // Nobody logged on: the failure lines, no success line.
    alerts::testing::WriteUtmp(utmp, {});
    lines_.clear();
    EXPECT_EQ(TestNotification(kTestKindNetSend, "", "", me, 0, Sink()), 0);
    platform::SetUtmpPath("");
    ExpectInOrder({"Sending the test network message ...",
                   "Error: The network message could not be sent ..."});
    for (const auto& l : lines_) EXPECT_NE(l, "The network message was sent successfully ...");
}

TEST_F(TestRunsTest, SysLogFileTestSendsTheServerPlaceholderAndExplainsAMissingServer) {
    twrv::testing::SysLogServer syslog;
    std::string why;
    ASSERT_TRUE(syslog.Start(root_ + "/syslog", &why)) << why;
    const std::string file =
        File("log.txt", "RV-Server: 127.0.0.1\nRV-Port: " + std::to_string(syslog.Port()) +
                            "\nFrom <$$SERVER>: <$$ERROR>\n");
    EXPECT_EQ(TestAlertEngine(engine::kKindSysLog, file, Sink(), ""), 1);
    ExpectInOrder({"Compiling file/script ...", "Processing Alert Engine SysLog request ...",
                   "Sending SysLog message ...", "Transmitting data ...",
                   "The SysLog message was sent successfully ...", "Processing complete ..."});
    ASSERT_TRUE(syslog.WaitLines(1, 10000));
    EXPECT_NE(syslog.Lines()[0].find("From [Server Name]: *** Test Message ***"), std::string::npos)
        << syslog.Lines()[0];
    ExpectNothingLeft();

    lines_.clear();
    const std::string noServer = File("noserver.txt", "RV-Port: 514\nsome text\n");
    EXPECT_EQ(TestAlertEngine(engine::kKindSysLog, noServer, Sink(), ""), 1);
    ExpectInOrder(
        {"Processing Alert Engine SysLog request ...", "Error: SysLog server name is missing ...",
         "Please check that RV-Server entry within the file.", "Processing complete ..."});
    for (const auto& l : lines_) EXPECT_NE(l, "Sending SysLog message ...");
    EXPECT_EQ(syslog.Lines().size(), 1u);
    // A test raises no internal error record, it only logs.
    EXPECT_NE(LogText().find("twRVAlertEngineCFG"), std::string::npos);
}

TEST_F(TestRunsTest, SmtpAndHttpFileTestsReachTheirPeers) {
    twrv::testing::SmtpSink smtp;
    twrv::testing::HttpRecorder http;
    std::string why;
    ASSERT_TRUE(smtp.Start(root_ + "/smtp", &why)) << why;
    ASSERT_TRUE(http.Start(root_ + "/http", &why)) << why;
    const std::string mail =
        File("mail.txt", "RV-Server: 127.0.0.1\nRV-Port: " + std::to_string(smtp.Port()) +
                             "\nRV-SendFrom: monitor@test\nRV-SendTo: sms@test\n"
                             "RV-Subject: <$$TITLE>\nBody <$$ERROR>\n");
    EXPECT_EQ(TestAlertEngine(engine::kKindSMTP, mail, Sink(), ""), 1);
    ExpectInOrder({"Compiling file/script ...", "Processing Alert Engine SMTP (e-mail) request ...",
                   "Sending SMTP message ...", "The e-mail was sent successfully ...",
                   "Processing complete ..."});
    ASSERT_EQ(smtp.Messages().size(), 1u);
    EXPECT_NE(smtp.Messages()[0].data.find("Subject: *** Test Title ***"), std::string::npos);

    lines_.clear();
    const std::string web =
        File("web.txt", "RV-HTTPServer: 127.0.0.1\nRV-Port: " + std::to_string(http.Port()) +
                            "\nRV-URL: /sms\nRV-Method: GET\nRV-Param: text=<$$ERROR>\n"
                            "RV-HTTPResult: 200\nRV-SuccessText: OK\n");
    EXPECT_EQ(TestAlertEngine(engine::kKindHTTP, web, Sink(), ""), 1);
    ExpectInOrder({"Processing Alert Engine HTTP (web) request ...",
                   "Connecting to the HTTP Server ...", "Sending URL to the server ...",
                   "Call successful, checking results ...", "Processing complete ..."});
    ASSERT_EQ(http.Requests().size(), 1u);
    EXPECT_EQ(http.Requests()[0].rfind("GET /sms?text=***%20Test%20Message%20***", 0), 0u)
        << http.Requests()[0];

    // A code other than the expected one, and a server that is not there.
    const struct {
        std::string file;
        Lines expected;
    } failures[] = {
        {File("code.txt", "RV-HTTPServer: 127.0.0.1\nRV-Port: " + std::to_string(http.Port()) +
                              "\nRV-URL: /x\nRV-Method: GET\nRV-HTTPResult: 201\n"),
         {"Error: The specified HTTP Result was not returned by the server ...",
          "The web server returned HTTP Error 200."}},
        {File("down.txt", "RV-HTTPServer: 127.0.0.1\nRV-Port: " + std::to_string(ClosedPort()) +
                              "\nRV-URL: /x\nRV-Method: GET\n"),
         {"Connecting to the HTTP Server ...", "Error: Unable to connect to the HTTP Server ...",
          "Please check the specified HTTP server name is correct, running",
          "& accessible over the network."}},
        {File("method.txt", "RV-HTTPServer: h\nRV-Method: PUT\nRV-URL: /x\n"),
         {"Error: Invalid HTTP request made ...", "Please check the RV-Method entry in the file."}},
        {files_ + "/missing.txt", {"Error: Parameter substitution failed ..."}},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.file);
        lines_.clear();
        TestAlertEngine(engine::kKindHTTP, f.file, Sink(), "");
        ExpectInOrder(f.expected);
    }
    ExpectNothingLeft();
}

TEST_F(TestRunsTest, CommandFileTestRunsTheCopyAndWaitsForIt) {
    const std::string out = files_ + "/ran.txt";
    const std::string cmd = File("cmd.sh", "echo \"<$$TITLE> on <$$SERVER> $1\" > '" + out +
                                               "'\necho \"$TWRV_TITLE|$TWRV_SERVER\" >> '" + out +
                                               "'\n");
    engine::SetCommandWaitForTests(nullptr);
    EXPECT_EQ(TestAlertEngine(engine::kKindCommand, cmd + " first", Sink(), ""), 1);
    ExpectInOrder({"Compiling file/script ...", "Running Alert Engine script or batch file ...",
                   "Waiting for script or batch file to complete ...", "Processing complete ..."});
    // The variables carry what the placemarkers give, "[Server Name]" included.
    EXPECT_EQ(testing::ReadText(out),
              "*** Test Title *** on [Server Name] first\n*** Test Title ***|[Server Name]\n");
    ExpectNothingLeft();
}

// The test record cannot be written (its directory would be made under a
// regular file, which fails for root too): both tests say so in the list
// and run nothing.
TEST_F(TestRunsTest, TestsSayWhenTheirRecordCannotBeStored) {
    const std::string ran = files_ + "/ran.txt";
    const std::string cmd = File("cmd.sh", "echo ran > '" + ran + "'\n");
    const std::string notDir = File("not-a-dir", "");
    const char* was = std::getenv("TMPDIR");
    const std::string saved = was ? was : "";
    setenv("TMPDIR", notDir.c_str(), 1);
    const int engine = TestAlertEngine(engine::kKindCommand, cmd, Sink(), "");
    const Lines engineLines = lines_;
    lines_.clear();
    const int notify = TestNotification(kTestKindEmail, "127.0.0.1", "monitor@test", "ops@test",
                                        ClosedPort(), Sink());
    if (was)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    const Lines expected = {
        "Error: The test alert could not be stored ...",
        "Please check the log file: the temporary directory may be full or not writable."};
    EXPECT_EQ(engine, 0);
    EXPECT_EQ(engineLines, expected);
    EXPECT_EQ(notify, 0);
    EXPECT_EQ(lines_, expected);
    struct stat st {};
    EXPECT_NE(stat(ran.c_str(), &st), 0);
    EXPECT_NE(LogText().find("TestAlertEngine: Unable to write the error message to the file "),
              std::string::npos);
}

TEST_F(TestRunsTest, TestRecordHoldsTheTestValuesAndIsRemoved) {
    TestRecordDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("Temp");
    EXPECT_NE(path.find("/Temp" + std::to_string(getpid()) + ".tmp"), std::string::npos);
    ASSERT_TRUE(WriteTestRecord(path, 3, "web01"));
    const std::string text = testing::ReadText(path);
    for (const char* kv : {"Message=*** Test Message ***", "MessageSize=20", "ErrorType=15",
                           "AlertAction=3", "UserID=web01", "Origin=50", "ErrorXStatus=5"})
        EXPECT_NE(text.find(kv), std::string::npos) << kv;
    std::string copy = path;
    {
        TestRecordDir gone;
        copy = gone.File("TMP");
        WriteTestRecord(copy, 0, "x");
    }
    struct stat st {};
    EXPECT_NE(stat(copy.c_str(), &st), 0);
}

}  // namespace
}  // namespace twrv::config
