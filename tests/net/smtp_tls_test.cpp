// The SMTP client's security modes and authentication against aiosmtpd
// with TLS (a throw-away CA and server certificates): what is delivered,
// what is refused before anything is sent, and the log line each refusal
// leaves. The password never reaches the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "net/smtp_client.h"
#include "smtp_servers.h"
#include "test_pki.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"

namespace {

using twrv::net::SmtpOptions;
using twrv::net::SmtpSecurity;
using twrv::testing::SmtpSink;
using twrv::testing::TestPki;

// The log of each case is searched for the password, so it must be a text that no ordinary log
// line contains. The user name also appears in the log text the WrongPassword case expects.
constexpr const char* kUser = "alerts";
constexpr const char* kPassword = "s3cret-Pa55";

// A file that cannot be opened reads as an empty string, so a missing log shows up as a missing
// log text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One row of the table below: how the server is started, how the client is set up, and what must
// come of it. The rows are filled by position, so a new field has to keep the order of the
// existing ones.
struct TlsCase {
    const char* name;
    std::vector<std::string> server;  // smtp_sink.py options; "@x" is the PKI file x
    SmtpSecurity security;
    bool withUser;
    const char* password;  // nullptr: the right one
    bool verify;
    bool delivered;
    bool viaTls;          // when delivered
    // Searched for in delivered and refused cases alike, as a plain substring.
    const char* logPart;  // a text the log must hold
};

class SmtpTlsTest : public ::testing::TestWithParam<TlsCase> {
protected:
    void SetUp() override {
        std::string why;
        // The reference is always returned, so an empty reason is what tells success.
        pki_ = &twrv::testing::SharedTestPki(&why);
        ASSERT_TRUE(why.empty()) << why;
        char tmpl[] = "/tmp/twrv-smtp-tls-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("TWRV_ROOT", dir_.c_str(), 1);
        twrv::log::SetSyslogEnabled(false);
        twRVLog_SetLevel(5);
        // The log lies inside the test's own directory, so each case starts with a fresh one and
        // reads only its own lines.
        log_ = dir_ + "/smtp.log";
        ASSERT_NE(twRVLog_SetFile(log_.c_str()), 0);
        // Shortened so that a server that stops answering fails the case quickly. The setting
        // outlives the fixture, so TearDown puts the default back.
        twrv::net::SetSMTPReplyTimeLimitMs(3000);
        // The baseline for TearDown, taken before the client runs: a refused session must give
        // back its handles just as a delivered one does.
        handlesBefore_ = twrv::ip::OpenHandleCount();
    }
    void TearDown() override {
        sink_.Stop();
        EXPECT_FALSE(twrv::net::SMTPConnectionOpen());
        EXPECT_EQ(twrv::ip::OpenHandleCount(), handlesBefore_);
        twrv::net::SetSMTPReplyTimeLimitMs(twrv::net::kSMTPReplyTimeLimitMs);
        // With an error code remove_all reports a failure instead of throwing, so a leftover file
        // does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Takes a copy because the "@" entries are replaced in place: "@good.pem" becomes the full
    // path of good.pem in the PKI directory. The return type must be void for the ASSERT macros.
    void StartSink(std::vector<std::string> options) {
        for (auto& o : options) {
            if (!o.empty() && o[0] == '@') o = pki_->Path(o.substr(1));
        }
        const std::string out = dir_ + "/mail";
        // mkdir fails on an existing directory, so a test can start the sink only once.
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        std::string why;
        ASSERT_TRUE(sink_.Start(out, &why, options)) << why;
    }
    SmtpOptions Options(const TlsCase& c) const {
        SmtpOptions o;
        o.security = c.security;
        if (c.withUser) {
            o.user = kUser;
            // A null password means the one the server was started with; WrongPassword passes its
            // own text to provoke the refusal.
            o.password = c.password ? c.password : kPassword;
        }
        // Set in every case, also when verification is off, so that verifyPeer alone decides
        // whether a bad certificate is accepted.
        o.caFile = pki_->Path("ca.pem");
        o.verifyPeer = c.verify;
        return o;
    }
    int Send(const SmtpOptions& o) {
        return twRVNotify_SMTPConnectAndSendWith("127.0.0.1", "monitor.test", sink_.Port(), o,
                                                 "monitor@example.com", "ops@example.com",
                                                 "Disk full", "Disk C: is full.\r\n");
    }

    const TestPki* pki_ = nullptr;  // the binary's throw-away CA and certificates
    SmtpSink sink_;
    std::string dir_, log_;
    std::size_t handlesBefore_ = 0;
};


const std::vector<std::string> kStartTls = {"--tls",     "starttls", "--cert",
                                            "@good.pem", "--key",    "@good.key"};
// The server is given the same credentials that Options hands to the client, so a logon succeeds
// unless a case changes the password or the mechanisms.
const std::vector<std::string> kStartTlsAuth = {"--tls",      "starttls",  "--cert", "@good.pem",
                                                "--key",      "@good.key", "--user", kUser,
                                                "--password", kPassword};

// The first list is taken by value, so the shared constant stays as it is: adding "--mechanisms",
// "LOGIN" to the 10 entries of kStartTlsAuth gives a new list of 12.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_P(SmtpTlsTest, Session) {
    const TlsCase& c = GetParam();
    StartSink(c.server);
    // The client returns 1 for a delivered message and 0 for a refused one.
    EXPECT_EQ(Send(Options(c)), c.delivered ? 1 : 0);
    const auto msgs = sink_.Messages();
    const std::string log = ReadFile(log_);
    EXPECT_NE(log.find(c.logPart), std::string::npos) << log;
    // Checked before the early return, so it covers refused logons too, where an error text could
    // quote what was sent.
    EXPECT_EQ(log.find(kPassword), std::string::npos) << "the password reached the log";
    if (!c.delivered) {
        // A refusal must leave nothing behind: a message stored despite a result of 0 fails here.
        EXPECT_TRUE(msgs.empty());
        return;
    }
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].tls, c.viaTls);
    EXPECT_EQ(msgs[0].login, c.withUser ? kUser : "");
    EXPECT_EQ(msgs[0].helo, "monitor.test");
    // Date and Message-ID differ from message to message, so the origin headers are removed before
    // the comparison. The text's own CR LF is followed by two more in the data the sink receives.
    EXPECT_EQ(twrv::testing::WithoutOriginHeaders(msgs[0].data),
              "To: ops@example.com\r\nSubject: Disk full\r\n\r\nDisk C: is full.\r\n"
              "\r\n\r\n");
}

// Several rows work as pairs. The "@other" certificate is refused with verification on and
// accepted, with a log line, when it is off. A plain server gets the message under
// kStartTlsWhenOffered without a user, but not once credentials would have to be sent. The last
// three flags are verify, delivered and viaTls. The name becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, SmtpTlsTest,
    ::testing::Values(
        TlsCase{"StartTlsRequiredAuthPlain", kStartTlsAuth, SmtpSecurity::kStartTlsRequired, true,
                nullptr, true, true, true, "TLS session with the SMTP server 127.0.0.1"},
        TlsCase{"AuthLoginOnly", With(kStartTlsAuth, {"--mechanisms", "LOGIN"}),
                SmtpSecurity::kStartTlsWhenOffered, true, nullptr, true, true, true, "TLSv1"},
        TlsCase{"ImplicitTls",
                {"--tls", "implicit", "--cert", "@good.pem", "--key", "@good.key"},
                SmtpSecurity::kImplicitTls,
                false,
                nullptr,
                true,
                true,
                true,
                "TLSv1"},
        TlsCase{"StartTlsWhenOfferedAgainstPlainServer",
                {},
                SmtpSecurity::kStartTlsWhenOffered,
                false,
                nullptr,
                true,
                true,
                false,
                ""},
        TlsCase{"StartTlsRequiredAgainstPlainServer",
                {},
                SmtpSecurity::kStartTlsRequired,
                false,
                nullptr,
                true,
                false,
                false,
                "does not offer STARTTLS"},
        TlsCase{"CredentialsNeverInTheClear",
                {"--user", kUser, "--password", kPassword},
                SmtpSecurity::kStartTlsWhenOffered,
                true,
                nullptr,
                true,
                false,
                false,
                "the logon name and password are sent only inside TLS"},
        TlsCase{"CertificateNameMismatch",
                {"--tls", "starttls", "--cert", "@other.pem", "--key", "@other.key"},
                SmtpSecurity::kStartTlsRequired,
                false,
                nullptr,
                true,
                false,
                false,
                "certificate of the target server 127.0.0.1 was refused: IP address mismatch"},
        TlsCase{"VerificationOptOutIsLogged",
                {"--tls", "starttls", "--cert", "@other.pem", "--key", "@other.key"},
                SmtpSecurity::kStartTlsRequired,
                false,
                nullptr,
                false,
                true,
                true,
                "is not verified (verification is turned off)"},
        TlsCase{"NoMechanismWeSpeak", With(kStartTlsAuth, {"--mechanisms", "XOAUTH2"}),
                SmtpSecurity::kStartTlsRequired, true, nullptr, true, false, false,
                "offers no authentication mechanism this client speaks"},
        TlsCase{"WrongPassword", kStartTlsAuth, SmtpSecurity::kStartTlsRequired, true, "wrong",
                true, false, false, "refused the logon of the user alerts: 535"},
        TlsCase{"ImplicitTlsAgainstPlainServer",
                {},
                SmtpSecurity::kImplicitTls,
                false,
                nullptr,
                true,
                false,
                false,
                "TLS session with the target server 127.0.0.1 could not be"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A server that answers STARTTLS and then sends more in the clear (the
// "STARTTLS injection"): whatever way those bytes arrive, no message goes.
TEST(SmtpStartTlsInjection, DataAfterTheAnswerIsRefused) {
    twrv::testing::SmtpScript script;
    // The default script has no EHLO entry and would answer 500, so the client would never see
    // STARTTLS on offer.
    script.replies["EHLO"] = "250-scripted.test\r\n250 STARTTLS\r\n";
    // SendReply sends the two lines apart, about 2 ms between them, so the second can arrive
    // together with the first or after the client has acted on it.
    script.replies["STARTTLS"] = "220 go ahead\r\n250 injected\r\n";
    twrv::testing::ScriptedSmtpServer server(script);
    twrv::net::SetSMTPReplyTimeLimitMs(500);
    SmtpOptions o;
    o.security = SmtpSecurity::kStartTlsRequired;
    EXPECT_EQ(twRVNotify_SMTPConnectAndSendWith("127.0.0.1", "monitor.test", server.Port(), o,
                                                "monitor@example.com", "ops@example.com", "S", "B"),
              0);
    // There is no fixture to restore the limit. The EXPECT above does not leave the function on
    // failure, so this line is still reached.
    twrv::net::SetSMTPReplyTimeLimitMs(twrv::net::kSMTPReplyTimeLimitMs);
    // MAIL opens a mail transaction, so its absence from the transcript shows that the client
    // never began to send the message.
    for (const auto& line : server.Transcript()) EXPECT_NE(line.rfind("MAIL", 0), 0u) << line;
    EXPECT_FALSE(twrv::net::SMTPConnectionOpen());
}

}  // namespace
