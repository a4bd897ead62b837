// The SMTP client against aiosmtpd (delivery as a real server sees it) and
// against a scripted server (refusals, silence, dropped connections and
// multi-line replies), with the log lines each failure leaves.
#include "net/smtp_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "smtp_servers.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"

namespace {

using twrv::testing::kDrop;
using twrv::testing::kSilent;
using twrv::testing::ScriptedSmtpServer;
using twrv::testing::SmtpScript;
using twrv::testing::SmtpSink;

// Sends mail through the SMTP client and checks both ends: what the server received, and what the
// caller sees as result, progress texts and log lines. SmtpTest gives each test its own directory
// and log and verifies afterwards that no connection stayed open. SmtpDeliveryTest adds one sink
// server shared by its tests, emptied before each of them, while the failure and dialogue tests
// start a ScriptedSmtpServer whose replies they choose. Two further groups check the Date header
// text and the comparison of reply codes without any server.
const std::vector<std::string> kSentProgress = {"Connecting to the SMTP server ...",
                                                "Sending the SMTP (e-mail) message ...",
                                                "The e-mail was sent successfully ..."};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh instance root and log file per test.
class SmtpTest : public ::testing::Test {
protected:
    // Prepares the state that the client reads process-wide: root directory, log file and level,
    // and reply limit. The limit drops to 300 ms so that the cases with a silent server finish
    // quickly.
    void SetUp() override {
        char tmpl[] = "/tmp/twrv-smtp-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("TWRV_ROOT", dir_.c_str(), 1);
        twrv::log::SetSyslogEnabled(false);
        twRVLog_SetLevel(5);
        log_ = dir_ + "/smtp.log";
        ASSERT_NE(twRVLog_SetFile(log_.c_str()), 0);
        twrv::net::SetSMTPReplyTimeLimitMs(300);
        // Counted last, so that TearDown compares against the state just before the test body
        // runs.
        handlesBefore_ = twrv::ip::OpenHandleCount();
    }
    // Runs after failed tests too, so a leaked connection is reported with the test that caused
    // it. The normal reply limit is put back because it outlives the fixture object.
    void TearDown() override {
        EXPECT_FALSE(twrv::net::SMTPConnectionOpen());
        EXPECT_EQ(twrv::ip::OpenHandleCount(), handlesBefore_) << "a connection was left open";
        twrv::net::SetSMTPReplyTimeLimitMs(twrv::net::kSMTPReplyTimeLimitMs);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Log() const { return ReadFile(log_); }
    // The returned sink holds a pointer to this fixture and appends without a lock, so it suits
    // calls made from the test's own thread.
    twrv::net::ProgressSink Collect() {
        return [this](const std::string& t) { progress_.push_back(t); };
    }

    std::string dir_, log_;
    std::vector<std::string> progress_;
    std::size_t handlesBefore_ = 0;
};

// ---- Delivery to a real SMTP server --------------------------------------

class SmtpDeliveryTest : public SmtpTest {
protected:
    // Starts the server once for all tests of the class. A failed start is only remembered here;
    // SetUp then fails each test with the reason.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/twrv-smtp-sink-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        sinkDir_ = new std::string(tmpl);
        sink_ = new SmtpSink;
        std::string why;
        if (!sink_->Start(*sinkDir_, &why)) startError_ = new std::string(why);
    }
    static void TearDownTestSuite() {
        // The server was started on this directory, so it has to end before the directory is
        // removed.
        delete sink_;  // stops and reaps the server
        std::error_code ignored;
        std::filesystem::remove_all(*sinkDir_, ignored);
        delete sinkDir_;
        delete startError_;
    }
    void SetUp() override {
        SmtpTest::SetUp();
        // The message dereferences startError_, which is fine although the pointer is normally
        // null: gtest evaluates the streamed part only when the assertion fails.
        ASSERT_EQ(startError_, nullptr) << *startError_;
        // The sink is shared, so messages of an earlier test would otherwise count in this one.
        sink_->Clear();
    }
    int Send(const std::string& sender, const std::string& to, const std::string& subject,
             const std::string& body) {
        return twRVNotify_SMTPConnectAndSend("127.0.0.1", "127.0.0.1", sink_->Port(), sender, to,
                                             subject, body, Collect());
    }

    // Static because SetUpTestSuite runs before any fixture object exists. A non-null startError_
    // means that the sink did not start.
    static SmtpSink* sink_;
    static std::string* sinkDir_;
    static std::string* startError_;
};

SmtpSink* SmtpDeliveryTest::sink_ = nullptr;
std::string* SmtpDeliveryTest::sinkDir_ = nullptr;
std::string* SmtpDeliveryTest::startError_ = nullptr;

TEST_F(SmtpDeliveryTest, MessageArrivesWithExactlyToAndSubjectAndTheBodyIntact) {
    // The body holds the lines SMTP treats specially: a lone dot, which would end the message if
    // sent as it is, and lines beginning with one or two dots. They arrive unchanged only if the
    // client doubles a leading dot and the server removes it again.
    const std::string body =
        "Disk queue length exceeded on web1 ...\r\n\r\n.\r\n.hidden line\r\n..two dots\r\nend.";
    ASSERT_EQ(Send("monitor@example.com", "alice@example.com, <bob@example.com>",
                   "* Error detected on Server web1 (Disk)", body),
              1);
    EXPECT_EQ(progress_, kSentProgress);
    const auto msgs = sink_->Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].helo, "127.0.0.1");
    EXPECT_EQ(msgs[0].from, "monitor@example.com");
    // The envelope carries bare addresses, while the To header below keeps the list as the caller
    // wrote it, angle brackets included.
    EXPECT_EQ(msgs[0].to, (std::vector<std::string>{"alice@example.com", "bob@example.com"}));
    // The origin headers are taken off before comparing, and the expected text ends in two CR LF
    // pairs that the client adds after the body.
    EXPECT_EQ(twrv::testing::WithoutOriginHeaders(msgs[0].data),
              "To: alice@example.com, <bob@example.com>\r\n"
              "Subject: * Error detected on Server web1 (Disk)\r\n\r\n" +
                  body + "\r\n\r\n");
}

TEST_F(SmtpDeliveryTest, SenderFormsAndEmptySubject) {
    struct Case {
        const char* sender;
        const char* subject;
    };
    for (const Case& c : {Case{"<ops@example.com>", ""}, Case{"   ops@example.com", "Hi"}}) {
        SCOPED_TRACE(c.sender);
        sink_->Clear();
        ASSERT_EQ(Send(c.sender, "r@example.com", c.subject, "text"), 1);
        const auto msgs = sink_->Messages();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].from, "ops@example.com");
        EXPECT_EQ(twrv::testing::WithoutOriginHeaders(msgs[0].data),
                  std::string("To: r@example.com\r\nSubject: ") + c.subject +
                                    "\r\n\r\ntext\r\n\r\n");
    }
}

// Linux texts end lines with a bare line feed; the wire needs CR LF, and a
// list split over lines must not end the To header.
TEST_F(SmtpDeliveryTest, LineFeedTextsArriveAsWellFormedMail) {
    // The line feed between the addresses becomes a comma and a blank, and the one at the end of
    // the list disappears. In the body each line feed becomes CR LF, so "two\n" plus the two added
    // pairs arrives as "two" followed by three CR LF.
    ASSERT_EQ(Send("ops@example.com", "a@example.com\nb@example.com\n", "S", "one\n.\ntwo\n"), 1);
    const auto msgs = sink_->Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].to, (std::vector<std::string>{"a@example.com", "b@example.com"}));
    EXPECT_EQ(twrv::testing::WithoutOriginHeaders(msgs[0].data),
              "To: a@example.com, b@example.com\r\nSubject: S\r\n\r\none\r\n.\r\ntwo\r\n\r\n\r\n");
}

TEST_F(SmtpDeliveryTest, ThreadsSendAtOnceEachOnItsOwnConnection) {
    std::vector<std::thread> threads;
    // One slot per thread, so the threads never write to the same element and need no lock. Each
    // slot counts successful sends and has to reach 3.
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                // No progress sink is passed, because progress_ is not protected against several
                // threads appending at once.
                ok[t] += twRVNotify_SMTPConnectAndSend(
                    "127.0.0.1", "127.0.0.1", sink_->Port(), "ops@example.com", "r@example.com",
                    "t" + std::to_string(t) + "m" + std::to_string(i), "body");
            }
        });
    }
    // Joining first makes both the ok slots and the sink's messages final before they are read.
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok, std::vector<int>(4, 3));
    std::vector<std::string> subjects;
    for (const auto& m : sink_->Messages()) {
        const std::string data = twrv::testing::WithoutOriginHeaders(m.data);
        // Keeps the header block only, up to the first empty line, so the comparison below covers
        // the whole To and Subject text.
        subjects.push_back(data.substr(0, data.find("\r\n\r\n")));
    }
    // 4 threads with 3 messages each give 12. The threads may interleave in any order, so the loop
    // below looks for each subject exactly once instead of comparing a sequence.
    ASSERT_EQ(subjects.size(), 12u);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 3; ++i) {
            const std::string want =
                "To: r@example.com\r\nSubject: t" + std::to_string(t) + "m" + std::to_string(i);
            EXPECT_EQ(std::count(subjects.begin(), subjects.end(), want), 1) << want;
        }
    }
}

// ---- Failures and dialogue details against a scripted server --------------

int SendVia(const ScriptedSmtpServer& server, const twrv::net::ProgressSink& sink = {},
            const std::string& body = "body") {
    // The fixed sender s@x, recipient a@x and subject S reappear in the expected log lines and
    // transcripts below, so changing them here means changing those too.
    return twRVNotify_SMTPConnectAndSend("127.0.0.1", "127.0.0.1", server.Port(), "s@x",
                                         "a@x", "S", body, sink);
}

// Matches the start of an entry, so "DATA" finds that command and "Error: Unable to " finds any
// progress text beginning that way.
bool Contains(const std::vector<std::string>& v, const std::string& prefix) {
    for (const auto& s : v) {
        if (s.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Each case bends one step of the dialogue and names the first command that must not follow it.
// For a refused RCPT that is DATA: the client must stop there instead of sending the message text
// to nobody.
TEST_F(SmtpTest, EveryFailureGivesZeroItsLogLinesAndAClosedConnection) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each changes a
        // default script in place.
        void (*setup)(SmtpScript&);
        std::vector<std::string> logLines;
        const char* neverSent;  // a command that must not reach the server
        // Set where the script itself closes the connection, so that waiting for the client to
        // close it would prove nothing.
        bool serverDrops;
    };
    const std::string srv = "127.0.0.1";
    // The number in the logged response tells the failures apart: -1 for a reply with the wrong
    // code, -11 for silence until the limit, -8 for a dropped connection. The drop inside the data
    // checks only for a negative number, not for a particular one.
    const std::vector<Case> cases = {
        {"greeting 421", [](SmtpScript& s) { s.greeting = "421 too busy\r\n"; },
         {"CheckSMTPResponse: An error occurred during an SMTP transmission. Response expected: "
          "220, response received 421 too busy",
          "twRVNotify_SMTPConnect: Unable to send SMTP message as the connection to the target "
          "server 127.0.0.1 failed with the unexpected response 421 too busy",
          "twRVNotify_SMTPConnectAndSend: Unable to connect to the SMTP Server 127.0.0.1"},
         "HELO", false},
        {"HELO 500", [](SmtpScript& s) { s.replies["HELO"] = "500 go away\r\n"; },
         {"Unable to send SMTP message as the connection to the target server 127.0.0.1 failed "
          "with the unexpected response 500 go away"},
         "MAIL", false},
        {"RCPT 550", [](SmtpScript& s) { s.replies["RCPT"] = "550 no such user\r\n"; },
         {"twRVNotify_SMTPSend: Unable to send SMTP message. The original request was RCPT TO: "
          "<a@x>",
          "twRVNotify_SMTPSend: Unable to send SMTP message. The server's response (-1) was 550 "
          "no such user",
          "twRVNotify_SMTPConnectAndSend: An error occurred sending SMTP message to the Server "
          "127.0.0.1"},
         "DATA", false},
        {"silent server", [](SmtpScript& s) { s.greeting = kSilent; },
         {"Unable to send SMTP message as the connection to the target server 127.0.0.1 timed "
          "out waiting for an initial response"},
         "HELO", false},
        {"silent after the data", [](SmtpScript& s) { s.replies["."] = kSilent; },
         {"The original request was From: s@x Date: ", " To: a@x Subject: S",
          "Unable to send SMTP message. The server's response (-11) was "},
         "QUIT", false},
        {"dropped after the data", [](SmtpScript& s) { s.replies["."] = kDrop; },
         {"Unable to send SMTP message. The server's response (-8) was "}, "QUIT", true},
        {"dropped inside the data", [](SmtpScript& s) { s.dropInsideData = true; },
         {"Unable to send SMTP message. The server's response (-",
          "An error occurred sending SMTP message to the Server 127.0.0.1"},
         "QUIT", true},
    };
    // A body far larger than the socket buffers, so a drop hits the send.
    const std::string bigBody(8 << 20, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The checks at the end of the loop look through all the progress texts, so those of the
        // previous case must go first.
        progress_.clear();
        SmtpScript script;
        c.setup(script);
        ScriptedSmtpServer server(script);
        // Only the drop inside the data needs the 8 MiB body; the other cases fail on a reply and
        // do with a short one.
        EXPECT_EQ(SendVia(server, Collect(), script.dropInsideData ? bigBody : "body"), 0);
        const std::string log = Log();
        for (const auto& line : c.logLines) EXPECT_NE(log.find(line), std::string::npos) << line;
        EXPECT_FALSE(Contains(server.Transcript(), c.neverSent)) << c.neverSent;
        EXPECT_FALSE(twrv::net::SMTPConnectionOpen());
        if (!c.serverDrops) {
            // A failed send must also close its connection. The server's view is checked because
            // SMTPConnectionOpen reports only what the client believes.
            EXPECT_TRUE(server.WaitClientClosed(1, 3000));
        }
        // The caller must see an error text and must not see the success text, whichever step
        // failed.
        EXPECT_TRUE(Contains(progress_, "Error: Unable to "));
        EXPECT_FALSE(Contains(progress_, "The e-mail was sent successfully"));
    }
}

// A hyphen after the code announces another line, a blank marks the last one. If the client
// stopped at the first line, the rest would be taken as the reply to the next command and the
// dialogue would run out of step.
TEST_F(SmtpTest, MultiLineRepliesAreReadToTheirLastLine) {
    SmtpScript script;
    script.greeting = "220-scripted.test greets you\r\n220-no extensions here\r\n220 ready\r\n";
    script.replies["HELO"] = "250-scripted.test\r\n250-SIZE 1000000\r\n250 HELP\r\n";
    script.replies["RCPT"] = "250-recipient\r\n250 ok\r\n";
    script.replies["."] = "250-queued\r\n250 as 1234\r\n";
    ScriptedSmtpServer server(script);
    ASSERT_EQ(twRVNotify_SMTPConnectAndSend("127.0.0.1", "127.0.0.1", server.Port(), "s@x",
                                            "a@x,b@x", "S", "body\r\n.dot", Collect()),
              1);
    EXPECT_EQ(progress_, kSentProgress);
    EXPECT_TRUE(server.WaitClientClosed(1, 3000));
    std::vector<std::string> transcript = server.Transcript();
    // HELO, MAIL, two RCPT, DATA, the message and QUIT make 7 entries. The count is asserted first
    // because the next line uses index 5.
    ASSERT_EQ(transcript.size(), 7u);
    // The marker "<data>" is 6 characters long; it is cut off, the origin headers are removed, and
    // the marker is put back for the comparison.
    transcript[5] = "<data>" + twrv::testing::WithoutOriginHeaders(transcript[5].substr(6));
    // The scripted server shows the bytes as sent, so the body line ".dot" appears as "..dot"
    // here, and the final lone dot that ends the message is visible too.
    EXPECT_EQ(transcript,
              (std::vector<std::string>{"HELO 127.0.0.1", "MAIL FROM: <s@x>", "RCPT TO: <a@x>",
                                        "RCPT TO: <b@x>", "DATA",
                                        "<data>To: a@x,b@x\r\nSubject: S\r\n\r\nbody\r\n..dot"
                                        "\r\n\r\n.",
                                        "QUIT"}));
}

// Once the server has taken the message, a refused QUIT must not report
// the delivered message as failed.
TEST_F(SmtpTest, AcceptedMessageCountsAsSentEvenIfQuitIsRefused) {
    SmtpScript script;
    script.replies["QUIT"] = "500 what\r\n";
    ScriptedSmtpServer server(script);
    // The result has to stay 1: a caller that took this for a failure and sent again would deliver
    // the mail twice. The refusal is recorded in the log only.
    EXPECT_EQ(SendVia(server), 1);
    EXPECT_NE(Log().find("2 twNotify.DLL twRVNotify_SMTPSend: The SMTP server accepted the "
                         "message but did not confirm QUIT. Error -1 500 what"),
              std::string::npos)
        << Log();
}

TEST_F(SmtpTest, LineBreaksCannotInjectCommandsOrHeaders) {
    // Header text and command text are handled differently. In the subject, CR and LF each become
    // a blank, so "Bcc:" stays inside the Subject line, and the mail is still sent.
    ScriptedSmtpServer server{SmtpScript{}};
    ASSERT_EQ(twRVNotify_SMTPConnectAndSend("127.0.0.1", "127.0.0.1", server.Port(), "s@x",
                                            "a@x", "Alert\r\nBcc: victim@x", "body"),
              1);
    std::string data;
    for (const std::string& line : server.Transcript())
        if (line.rfind("<data>", 0) == 0)
            data = twrv::testing::WithoutOriginHeaders(line.substr(6));
    // rfind with position 0 is a prefix test, so the text after "body" is left open.
    EXPECT_EQ(data.rfind("To: a@x\r\nSubject: Alert  Bcc: victim@x\r\n\r\nbody", 0), 0u)
        << data;

    // A sender with a line break is refused altogether, since it would end the MAIL command and
    // start a second one. HELO is in the transcript because connecting comes before the check of
    // the sender; nothing after it may appear.
    ScriptedSmtpServer second{SmtpScript{}};
    EXPECT_EQ(twRVNotify_SMTPConnectAndSend("127.0.0.1", "127.0.0.1", second.Port(),
                                            "s@x>\r\nRCPT TO: <victim@x", "a@x", "S", "body"),
              0);
    EXPECT_TRUE(second.WaitClientClosed(1, 3000));
    EXPECT_EQ(second.Transcript(), std::vector<std::string>{"HELO 127.0.0.1"});
    EXPECT_NE(Log().find("The sender, a recipient or the greeting name contains a line break"),
              std::string::npos);
}

// The Date: header is local time with its offset, whatever the offset's
// sign and minutes, in RFC 5322's English names.
TEST(SmtpMessageDate, LocalTimeWithItsOffset) {
    const char* savedTz = std::getenv("TZ");
    // Copied into a string because the setenv calls below may invalidate the pointer that getenv
    // returned. From then on savedTz only tells whether TZ was set at all.
    const std::string saved = savedTz ? savedTz : "";
    struct Case {
        const char* tz;
        const char* expected;
    };
    // 2026-12-17 10:00:00 UTC.
    const std::time_t t = 1797501600;
    // POSIX TZ values count hours west of UTC, so their sign is the reverse of the header's:
    // XST-5:30 is +0530 and turns 10:00 into 15:30. YST11 goes 11 hours back, to 23:00 of the
    // previous day, so weekday and date must change as well. ZST-0:45 covers an offset with zero
    // hours.
    for (const Case& c : {Case{"UTC0", "Thu, 17 Dec 2026 10:00:00 +0000"},
                          Case{"XST-5:30", "Thu, 17 Dec 2026 15:30:00 +0530"},
                          Case{"YST11", "Wed, 16 Dec 2026 23:00:00 -1100"},
                          Case{"ZST-0:45", "Thu, 17 Dec 2026 10:45:00 +0045"}}) {
        setenv("TZ", c.tz, 1);
        // Makes the C library take up the new TZ value before the time is converted.
        tzset();
        EXPECT_EQ(twrv::net::MessageDate(t), c.expected) << c.tz;
    }
    // An unset TZ and an empty one mean different things, so a variable that was not set is
    // removed rather than set to an empty string.
    if (savedTz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST_F(SmtpTest, OperationsRefuseAMissingConnectionOrMissingValues) {
    std::string err;
    // Nothing is connected yet, so there is no server reply to quote and the error text is the
    // short sentence alone.
    EXPECT_EQ(twRVNotify_SMTPSend("s@x", "a@x", "S", "b", &err, 1999), 0);
    EXPECT_EQ(err, "Unable to send the requested e-mail");
    EXPECT_EQ(twRVNotify_SMTPDisconnect(), 0);
    std::string log = Log();
    EXPECT_NE(log.find("1 twNotify.DLL twRVNotify_SMTPSend: Unable to send SMTP message. No SMTP "
                       "connection exists"),
              std::string::npos);
    EXPECT_NE(log.find("1 twNotify.DLL twRVNotify_SMTPDisconnect: Unable to disconnect. No SMTP "
                       "connection exists"),
              std::string::npos);

    // From here on a connection exists, so the refusals below can only come from the values
    // passed.
    ScriptedSmtpServer server{SmtpScript{}};
    ASSERT_EQ(twRVNotify_SMTPConnect("127.0.0.1", "127.0.0.1", server.Port()), 1);
    // A second connect replaces the first.
    ASSERT_EQ(twRVNotify_SMTPConnect("127.0.0.1", "127.0.0.1", server.Port()), 1);
    EXPECT_NE(Log().find("2 twNotify.DLL twRVNotify_SMTPConnect: An existing SMTP connection "
                         "already exists. It will be disconnected"),
              std::string::npos);
    // An empty body and a sender made of blanks both count as missing values.
    EXPECT_EQ(twRVNotify_SMTPSend("s@x", "a@x", "S", "", &err, 1999), 0);
    EXPECT_EQ(twRVNotify_SMTPSend("  ", "a@x", "S", "b", &err, 1999), 0);
    EXPECT_NE(Log().find("Unable to send SMTP message. One or more incoming parameters have not "
                         "been specified"),
              std::string::npos);
    // This list is not empty but holds only separators and blanks, so it passes the check for
    // missing values and fails when no address is left after splitting.
    EXPECT_EQ(twRVNotify_SMTPSend("s@x", " , ,\n", "S", "b", &err, 1999), 0);
    EXPECT_NE(Log().find("Cannot send mail as there are no valid recipients"), std::string::npos);
    // The result 1 shows that the refused sends left the connection open; the caller still has to
    // close it.
    EXPECT_EQ(twRVNotify_SMTPDisconnect(), 1);

    // A port nobody listens on.
    uint32_t idle = 0, port = 0;
    ASSERT_EQ(twRVIP_OpenListener(&idle, 0, 1, &port, 0, "127.0.0.1"), 0);
    // Here the connection itself fails, which is logged with its own text and -6, unlike a server
    // that accepts and then stays silent.
    EXPECT_EQ(twRVNotify_SMTPConnect("127.0.0.1", "127.0.0.1", port), 0);
    EXPECT_NE(Log().find("Unable to send SMTP message as a connection to the target server "
                         "127.0.0.1 could not be established. Error -6"),
              std::string::npos);
    // TearDown compares the number of open handles, so a handle left in idle would be reported as
    // a leak.
    twRVIP_Close(&idle);
}

TEST_F(SmtpTest, ErrorTextNamesTheReplyWhenThereIsRoomAndIsCutToItsSize) {
    SmtpScript script;
    // The reply is 119 characters long and the sentence before it 73, so the full text has 192 and
    // fits into 1999 but not into the smaller sizes.
    const std::string reply = "553 sender refused " + std::string(100, 'r');
    script.replies["MAIL"] = reply + "\r\n";
    ScriptedSmtpServer server(script);
    const std::string full =
        "Unable to send the requested e-mail. The server's last response (-1) was " + reply;
    struct Case {
        std::size_t size;
        std::string want;
    };
    // The size includes room for a terminator: 100 gives 99 characters and 10 gives the 9 of
    // "Unable to". The reply is added from size 100 upwards; with 99 the text falls back to the
    // short sentence, which fits whole.
    for (const Case& c : {Case{1999, full}, Case{100, full.substr(0, 99)},
                          Case{99, "Unable to send the requested e-mail"}, Case{10, "Unable to"}}) {
        SCOPED_TRACE(c.size);
        ASSERT_EQ(twRVNotify_SMTPConnect("127.0.0.1", "127.0.0.1", server.Port()), 1);
        std::string err;
        EXPECT_EQ(twRVNotify_SMTPSend("s@x", "a@x", "S", "b", &err, c.size), 0);
        EXPECT_EQ(err, c.want);
        // A refused MAIL does not close a connection that the caller opened, so each round
        // disconnects itself and the next one connects anew.
        EXPECT_EQ(twRVNotify_SMTPDisconnect(), 1);
    }
}

TEST_F(SmtpTest, CheckSMTPResponseComparesTheCodeOnly) {
    struct Case {
        const char* reply;
        const char* code;
        int want;
    };
    // Only the beginning of the reply counts, in either letter case, as "quit" against "QUIT"
    // shows. A reply shorter than the code, such as "25" or an empty one, is a mismatch.
    for (const Case& c : {Case{"250 ok", "250", 1}, Case{"250-first line", "250", 1},
                          Case{"354 go", "354", 1}, Case{"quit", "QUIT", 1},
                          Case{"25", "250", 0}, Case{"550 no", "250", 0}, Case{"", "220", 0}}) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(CheckSMTPResponse(c.reply, c.code), c.want);
    }
    // A long reply is logged by its first 49 characters; one of 50 whole.
    const std::string fifty(50, 'f');
    // One digit and 48 letters make 49 characters, so the cut must fall exactly before
    // "BEYOND-49"; the whole reply has 58.
    const std::string sixty = "5" + std::string(48, 'a') + "BEYOND-49";
    EXPECT_EQ(CheckSMTPResponse(fifty, "250"), 0);
    EXPECT_EQ(CheckSMTPResponse(sixty, "250"), 0);
    const std::string log = Log();
    // The line feed in the searched text proves that the logged reply ends there: all 50
    // characters of the first reply, and exactly 49 of the longer one.
    EXPECT_NE(log.find("Response expected: 250, response received " + fifty + "\n"),
              std::string::npos);
    EXPECT_NE(log.find("response received " + sixty.substr(0, 49) + "\n"), std::string::npos);
    EXPECT_EQ(log.find("BEYOND"), std::string::npos);
}

}  // namespace
