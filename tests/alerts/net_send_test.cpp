// Network messages written to real pseudo-terminals listed in a utmp file of
// the test's own, and the monitoring-failure notice at a real SMTP server.
#include "alerts/net_send.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "email_test_support.h"
#include "platform/terminals.h"
#include "smtp_servers.h"
#include "terminal_test_support.h"

namespace twrv::alerts::testing {
namespace {

using twrv::testing::SmtpSink;

// These tests send network messages through SendNetworkMessage, SendNetworkMessageFromFile and
// NotifyMonitoringFailure and compare the bytes that come out of a pseudo-terminal. SetUp writes a
// utmp file that lists the current user on term_'s line, so a message to me_ ends up where the
// test can read it. Shown builds the expected bytes from the fixture's fixed clock, so it has to
// run before the clock moves again. Failures are checked mainly through the log, because a send
// returns 1 even when no name could be reached.
class NetSendTest : public EMailFixture {
protected:
    void SetUp() override {
        EMailFixture::SetUp();
        ResetNetSendTextCache();
        me_ = CurrentUserName();
        ASSERT_FALSE(me_.empty());
        ASSERT_TRUE(term_.Ok());
        utmp_ = root_ + "/utmp";
        platform::SetUtmpPath(utmp_);
        WriteUtmp(utmp_, {{me_, term_.Line()}});
    }
    void TearDown() override {
        platform::SetUtmpPath("");
        ResetNetSendTextCache();
        EMailFixture::TearDown();
    }
    // What a terminal shows for text sent now by this machine.
    std::string Shown(const std::string& text) const {
        // The text must already be in terminal form, with its closing \r\n, because nothing is
        // added after it. The header carries the time of this call, so the comparison holds only
        // while the clock stands where it stood at the send.
        return "\r\n" + NetworkMessageHeader("testhost", AlertTimeText()) + "\r\n" + text;
    }
    // The number n ties a name to its level: NetSend1 goes with NetSendLevel1. The level is a bit
    // mask, so 3 would take alerts of level 1 and of level 2.
    static void AddNetSendAdmin(int n, const std::string& name, long levelMask) {
        SetContact("NetSend" + std::to_string(n), name);
        SetContactNumber("NetSendLevel" + std::to_string(n), levelMask);
    }

    std::string me_, utmp_;
    TestTerminal term_;
};

TEST_F(NetSendTest, TextArrivesOnTheTerminalWithControlCharactersShown) {
    // The literal is split after \x9b because a hex escape takes every hex digit that follows, and
    // the 2 of "2J" would become part of it.
    ASSERT_EQ(SendNetworkMessage("title",
                                 "Disk full\n\x1b]0;owned\x07 now\tok\r\n\x9b"
                                 "2J",
                                 me_),
              1);
    // The newline becomes \r\n while the existing \r\n is not doubled, ESC turns into ^[ and BEL
    // into ^G, the tab stays, and the lone byte 9B is spelled out. The title does not appear on
    // the terminal.
    EXPECT_EQ(term_.Read(), Shown("Disk full\r\n^[]0;owned^G now\tok\r\n\\x9B2J\r\n"));
}

TEST_F(NetSendTest, TerminalSafeText) {
    // ASCII control characters appear as a caret and the character whose code differs in bit 0x40:
    // 0x01 gives ^A, 0x0D gives ^M and 0x7F gives ^?. Bytes that form no whole UTF-8 sequence are
    // written as \x and two hex digits each.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"a\nb", "a\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {"a\rb", "a^Mb"},
        {"\x7f\x01", "^?^A"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 stays
        {"\xc2\x9b"
         "1m",
         "\\xC2\\x9B1m"},              // C1 control in UTF-8
        {"\xe9t\xe9", "\\xE9t\\xE9"},  // stray bytes
        {"\xe2\x82", "\\xE2\\x82"},    // cut sequence
    };
    for (const auto& c : cases) EXPECT_EQ(platform::TerminalSafeText(c.in), c.out) << c.in;
}

// Three names: the second is not logged on (and the fourth is no account
// name at all); the others still get the message, and each failure is logged.
TEST_F(NetSendTest, UnreachableNamesAreLoggedAndSkipped) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a terminal to a second account";
    TestTerminal other;
    ASSERT_TRUE(other.Ok());
    // The second terminal must belong to the account that is to receive the message. A group of -1
    // leaves the group unchanged.
    ASSERT_EQ(chown(other.Path().c_str(), 1, static_cast<gid_t>(-1)), 0);  // daemon
    // getpwuid returns storage that a later lookup may overwrite, so the name is copied before
    // anything is sent.
    const passwd* pw = getpwuid(1);
    ASSERT_NE(pw, nullptr);
    const std::string daemonName = pw->pw_name;
    WriteUtmp(utmp_, {{me_, term_.Line()}, {daemonName, other.Line()}});

    // Commas and newlines both separate names. The result is 1 although two of the four names
    // fail.
    ASSERT_EQ(SendNetworkMessage("t", "hello", me_ + ",nobody\n" + daemonName + ",-rf;x"), 1);
    EXPECT_EQ(term_.Read(), Shown("hello\r\n"));
    EXPECT_EQ(other.Read(), Shown("hello\r\n"));
    const std::string log = LogText();
    EXPECT_NE(log.find("Unable to send network message to nobody. Please check that the Messenger "
                       "service is running on the specified machine. The result was "),
              std::string::npos);
    EXPECT_NE(log.find("nobody: the user is not logged on"), std::string::npos);
    EXPECT_NE(log.find("Unable to send network message to -rf;x."), std::string::npos);
}

// Nothing is written to a terminal with messages off, to a device that is
// not the user's, or through a symbolic link; a missing utmp is logged.
TEST_F(NetSendTest, RefusingTerminalsAndBadLoginRecordsGetNothing) {
    std::vector<std::string> progress;
    auto sink = [&progress](const std::string& t) { progress.push_back(t); };

    term_.SetMessages(false);
    ASSERT_EQ(SendNetworkMessage("t", "one", me_, sink), 1);
    // Messages are switched on again so that the refusals below come from the login records and
    // not from this setting.
    term_.SetMessages(true);

    // Lines in utmp are relative to /dev, so the link is placed in /dev/shm to be reachable as
    // "shm/...". The process id keeps parallel runs apart.
    const std::string link = "/dev/shm/twrv_netsend_" + std::to_string(getpid());
    ASSERT_EQ(symlink(term_.Path().c_str(), link.c_str()), 0);
    WriteUtmp(utmp_, {{me_, "shm/twrv_netsend_" + std::to_string(getpid())},
                      {me_, "../" + term_.Path()},
                      {me_, "null"},
                      {me_, "pts/999999"}});  // a terminal that has gone
    const int sent = SendNetworkMessage("t", "two", me_);
    // The link is removed before the result is asserted, since a failing ASSERT_EQ leaves the test
    // at once and would leave the link behind.
    unlink(link.c_str());
    ASSERT_EQ(sent, 1);

    platform::SetUtmpPath(root_ + "/no-such-utmp");
    ASSERT_EQ(SendNetworkMessage("t", "three", me_), 1);

    EXPECT_EQ(term_.Read(300), "");
    // Only the first send was given the sink, so all three progress lines belong to it.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0], "Error: The network message could not be sent ...");
    const std::string log = LogText();
    EXPECT_NE(log.find(me_ + ": every terminal of the user refuses messages"), std::string::npos);
    EXPECT_NE(log.find(root_ + "/no-such-utmp) cannot be read"), std::string::npos);
    EXPECT_NE(log.find(me_ + ": the user's terminal could not be written: No such file"),
              std::string::npos);
}

TEST_F(NetSendTest, AlertRecordInTheFixedLayoutToTheLevelsRecipients) {
    AddNetSendAdmin(1, me_, 1);
    AddNetSendAdmin(2, "nobody", 2);  // another level: not tried
    const std::string record = RaiseCheckAlert(1);

    ASSERT_EQ(SendNetworkMessageFromFile(record), 1);
    const std::string got = term_.Read();
    // rfind with position 0 finds the text only at the very start, so this compares the beginning
    // of the message and leaves the rest to the next check.
    EXPECT_EQ(got.rfind(Shown("\r\nThe Tarnwell/Ravelin Performance Monitor has detected the "
                              "following error on server testhost ...\r\n\r\nProcessor time is "
                              "97%\r\n\r\nAdditional information follows ...\r\n\r\n"
                              "Error/Check Performed: CPU check\r\n"),
                        0),
              0u)
        << got;
    // Both values come from FixedSystemInfo, which keeps the result independent of the machine
    // that runs the test.
    EXPECT_NE(got.find("O/S Type: Testix GNU/Linux 12\r\nLatest Service Pack: 6.1.0-test\r\n"),
              std::string::npos);
    // "nobody" has mask 2, which shares no bit with the alert's 1. Trying that name would have
    // logged a failure.
    EXPECT_EQ(LogText().find("Unable to send network message"), std::string::npos);

    // A level nobody has: nothing sent, still success.
    ASSERT_EQ(SendNetworkMessageFromFile(RaiseCheckAlert(4)), 1);
    EXPECT_EQ(term_.Read(200), "");
}

TEST_F(NetSendTest, CustomTextAndTheRepeatedErrorSuppression) {
    AddNetSendAdmin(1, me_, 1);
    SetContact("MessageText", "<$$SERVER>: <$$ERROR>");
    ASSERT_EQ(SendNetworkMessageFromFile(RaiseCheckAlert(1)), 1);
    EXPECT_EQ(term_.Read(), Shown("testhost: Processor time is 97%\r\n"));

    // This alert needs its own message text, so it is raised without RaiseCheckAlert, and records_
    // must be counted up by hand below to find its record.
    ASSERT_EQ(NotifyError(kErrorTypePerformance, 1, 0, "Relay", "Relay",
                          std::string_view("TARNWELL monitor on x Has Detected The Following Error"
                                           " again")),
              1);
    // The text holds the opening words of a monitor alert in different letter case and is still
    // taken for a repeat. The call reports success but writes nothing.
    ASSERT_EQ(SendNetworkMessageFromFile(RecordPath(++records_)), 1);
    EXPECT_EQ(term_.Read(200), "");
    EXPECT_NE(LogText().find("Repeated error detected and will be ignored"), std::string::npos);
}

// "NetSend Server" names another machine: the message goes through the
// remote transport (a stand-in for ssh that runs the command here) to the
// message tool there, which writes it to the user's terminal.
TEST_F(NetSendTest, AnotherNetSendServerUsesTheRemoteTransport) {
    const std::string script = root_ + "/fake-ssh";
    const std::string sshLog = root_ + "/ssh.log";
    {
        // The inner block closes the stream before the script is run: the text must be flushed,
        // and Linux refuses to execute a file that is still open for writing.
        std::ofstream out(script);
        // The script drops each "-o value" pair, logs the remaining arguments as one line, then
        // drops the host and runs the rest as a command here.
        out << "#!/bin/sh\n"
               "while [ \"$1\" = -o ]; do shift 2; done\n"
               "printf '%s\\n' \"$*\" >> \"$FAKE_SSH_LOG\"\n"
               "shift\n"
               "exec \"$@\"\n";
    }
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    setenv("TWRV_REMOTE_SHELL", (script + " -o BatchMode=yes").c_str(), 1);
    setenv("TWRV_REMOTE_TWRVMSG", TWRVMSG_BIN, 1);
    setenv("FAKE_SSH_LOG", sshLog.c_str(), 1);
    // SetUtmpPath acts only inside this process, so the message tool, a process of its own, gets
    // the path through the environment.
    setenv("TWRV_UTMP", utmp_.c_str(), 1);

    SetContact("NetSend Server", "SRV2");
    ASSERT_EQ(SendNetworkMessage("t", "via srv2", me_ + ",nobody"), 1);
    const std::string got = term_.Read();
    // The header is cut off before comparing, since the tool runs outside this process and does
    // not see the fixed clock. The search starts at 2 to pass the leading \r\n and stops at the
    // end of the header line.
    EXPECT_EQ(got.substr(got.find("\r\n", 2)), "\r\nvia srv2\r\n");
    // The tool is run once for each name, in list order, and the message text is not among its
    // arguments.
    EXPECT_EQ(ReadText(sshLog), "SRV2 " + std::string(TWRVMSG_BIN) + " " + me_ + "\nSRV2 " +
                                    TWRVMSG_BIN + " nobody\n");
    EXPECT_NE(LogText().find("nobody: twrvmsg: nobody: the user is not logged on"),
              std::string::npos);

    // A value that is no host name never reaches a command line.
    SetContact("NetSend Server", "\\\\srv2;reboot");
    // The remote variables are still set, so an accepted value would have gone through the script.
    // The message arrives with the local header instead.
    ASSERT_EQ(SendNetworkMessage("t", "local", me_), 1);
    EXPECT_EQ(term_.Read(), Shown("local\r\n"));
    EXPECT_NE(LogText().find("is not a host name"), std::string::npos);

    // The environment is shared by the whole process, and later tests would otherwise inherit the
    // script and the utmp path.
    for (const char* v : {"TWRV_REMOTE_SHELL", "TWRV_REMOTE_TWRVMSG", "FAKE_SSH_LOG", "TWRV_UTMP"})
        unsetenv(v);
}

TEST_F(NetSendTest, MonitoringFailureReachesLevelOneRecipientsOnly) {
    char tmpl[] = "/tmp/twrv_mail_sink_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string sinkDir = tmpl;
    SmtpSink sink;
    std::string why;
    ASSERT_TRUE(sink.Start(sinkDir, &why)) << why;
    UseCommonServer(sink.Port());
    AddAdmin(1, "level2@x.test", 2);
    // Mask 3 contains the bit for level 1 and mask 2 does not, so only this second address may get
    // the mail.
    AddAdmin(2, "level1@x.test", 3);
    AddNetSendAdmin(1, me_, 1);

    NotifyMonitoringFailure("Performance checks cannot be performed");

    const std::string text =
        "Message from Tarnwell. Performance checks cannot be performed. Please check the local "
        "Tarnwell log file on server testhost for more information on this fault and adjust the "
        "configuration settings accordingly. One or more monitoring features have been disabled.";
    EXPECT_EQ(term_.Read(), Shown(text + "\r\n"));
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].to, std::vector<std::string>{"level1@x.test"});
    EXPECT_NE(messages[0].data.find("Subject: Tarnwell/Ravelin Monitor Error"), std::string::npos);
    EXPECT_NE(messages[0].data.find("One or more monitoring features have been disabled."),
              std::string::npos);
    // The sink is stopped before its directory is deleted. The error_code overload keeps a failed
    // clean-up from throwing.
    sink.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(sinkDir, ignored);
}

}  // namespace
}  // namespace twrv::alerts::testing
