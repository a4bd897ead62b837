// The HTTP and SMTP files with TLS against real peers (python3's
// http.server wrapped in ssl, aiosmtpd with STARTTLS and a required logon),
// with a throw-away CA: what arrives, and what is refused before sending.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "alerts/recipients.h"
#include "engine/script_files.h"
#include "engine_test_support.h"
#include "net/http_client.h"
#include "net/smtp_client.h"
#include "peer_servers.h"
#include "smtp_servers.h"
#include "test_pki.h"
#include "twRVIP/twRVIP.h"
#include "platform/paths.h"
#include "twRVREG/scramble_key.h"
#include "twRVREG/twHlpSvcs.h"

namespace twrv::engine {
namespace {

using testing::WriteText;

constexpr const char* kUser = "alerts";
constexpr const char* kPassword = "Sc1ipt-Pa55";

// One set of peers serves the whole suite. Members are destroyed in reverse order, so both servers
// go before the pki whose certificate files they were started with.
struct TlsPeers {
    std::string dir;
    twrv::testing::TestPki pki;
    twrv::testing::HttpRecorder https;
    twrv::testing::SmtpSink smtp;
    std::string error;
};
TlsPeers* g_peers = nullptr;

class ScriptFilesTlsTest : public testing::EngineFixture {
protected:
    static void SetUpTestSuite() {
        g_peers = new TlsPeers;
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/twrv_engine_tls_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        g_peers->dir = tmpl;
        for (const char* d : {"/http", "/smtp"}) ::mkdir((g_peers->dir + d).c_str(), 0700);
        std::string why;
        auto& p = g_peers->pki;
        // The || chain stops at the first step that fails, so the text in `why` belongs to that
        // step. The certificates must exist before the servers are given their paths, so Make
        // comes first.
        if (!p.Make(&why) ||
            !g_peers->https.Start(g_peers->dir + "/http", &why,
                                  {"--tls", p.Path("good.pem"), p.Path("good.key")}) ||
            !g_peers->smtp.Start(g_peers->dir + "/smtp", &why,
                                 {"--tls", "starttls", "--cert", p.Path("good.pem"), "--key",
                                  p.Path("good.key"), "--user", kUser, "--password", kPassword}))
            g_peers->error = why;
    }
    // The directory name is copied out first because it lives in the struct being deleted. The
    // files are removed only after the peers are destroyed.
    static void TearDownTestSuite() {
        const std::string dir = g_peers->dir;
        delete g_peers;
        if (!dir.empty()) { std::error_code ignored; std::filesystem::remove_all(dir, ignored); }
    }
    // A peer that could not start is reported here, in each test that runs. The peers are shared,
    // so their recordings are cleared to keep one test's requests out of the next one's counts.
    // The handle count is taken last, as the baseline for TearDown.
    void SetUp() override {
        EngineFixture::SetUp();
        ASSERT_TRUE(g_peers->error.empty()) << g_peers->error;
        g_peers->https.Clear();
        g_peers->smtp.Clear();
        net::SetHttpWaitLimitMsForTests(5000);
        net::SetSMTPReplyTimeLimitMs(3000);
        handlesBefore_ = ip::OpenHandleCount();
    }
    // The handle check also covers the paths where a send is refused: a connection opened and then
    // given up must be closed too. The SMTP limit goes back to its regular constant so that the
    // short one does not outlive the test.
    void TearDown() override {
        EXPECT_EQ(ip::OpenHandleCount(), handlesBefore_) << "a connection was left open";
        net::SetHttpWaitLimitMsForTests(0);
        net::SetSMTPReplyTimeLimitMs(net::kSMTPReplyTimeLimitMs);
        EngineFixture::TearDown();
    }
    // Each call reuses the same file name, so a new script replaces the one before. Run the engine
    // on the returned path before making another.
    std::string Script(const std::string& text) {
        const std::string path = File("copy.tmp");
        WriteText(path, text);
        return path;
    }
    std::string Ca() const { return g_peers->pki.Path("ca.pem"); }
    // The extra headers are placed directly before the text line, so each must end with its own
    // newline. Without it "RV-Security: 2" would become "RV-Security: 2Line one".
    std::string MailFile(const std::string& headers) {
        return Script("RV-Server: 127.0.0.1\nRV-Port: " + std::to_string(g_peers->smtp.Port()) +
                      "\nRV-SendFrom: monitor@srv1.test\nRV-SendTo: oncall@sms.test\n"
                      "RV-Subject: CPU alert\n" + headers + "Line one\n");
    }
    std::size_t handlesBefore_ = 0;
};

TEST_F(ScriptFilesTlsTest, HttpsFileSendsTheSameRequestInsideTls) {
    // The port is known only once the server runs, so the script text is put together at run time.
    const std::string port = std::to_string(g_peers->https.Port());
    ASSERT_EQ(AlertEngine_HTTP(Script("RV-HTTPServer: https://127.0.0.1\nRV-Port: " + port +
                                      "\nRV-CAFile: " + Ca() + "\nRV-URL: /send sms\n"
                                      "RV-Method: GET\nRV-Param: a=1\n")),
              1)
        << LogText();
    auto requests = g_peers->https.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The space in RV-URL arrives as %20 and the RV-Param is joined to the URL with "?". The
    // second empty line at the end belongs to the expected GET layout, so the comparison is exact
    // to the last byte.
    EXPECT_EQ(requests[0],
              "GET /send%20sms?a=1 HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-gb\r\n"
              "Accept-Encoding: gzip, deflate\r\nAccept-charset: utf-8\r\nUser-Agent: Mozilla/4.0 "
              "(compatible; Tarnwell Ravelin Monitor)\r\nHost: 127.0.0.1\r\nContent-type: "
              "application/x-www-form-urlencoded\r\nConnection: Keep-Alive\r\n\r\n\r\n");

    // "RV-TLS: 1" does the same; without the test CA the peer is refused.
    ASSERT_EQ(AlertEngine_HTTP(Script("RV-HTTPServer: 127.0.0.1\nRV-Port: " + port +
                                      "\nRV-TLS: 1\nRV-CAFile: " + Ca() + "\nRV-URL: /\n")),
              1)
        << LogText();
    EXPECT_EQ(AlertEngine_HTTP(Script("RV-HTTPServer: https://127.0.0.1\nRV-Port: " + port +
                                      "\nRV-URL: /\n")),
              0);
    EXPECT_NE(LogText().find("Unable to connect to the HTTP server as the certificate of the "
                             "target server 127.0.0.1 was refused: unable to get local issuer"),
              std::string::npos)
        << LogText();
    // The GET and the RV-TLS request make two. The refused connection adds none, which shows that
    // the certificate is checked before the request goes out.
    EXPECT_EQ(g_peers->https.Requests().size(), 2u);
}

TEST_F(ScriptFilesTlsTest, SmtpFileWithStartTlsAndTheContactsLogon) {
    const std::string contacts = alerts::ContactsKeyPath();
    // Mode 2 matches the sink, which was started with starttls. The first two sends below must run
    // before the logon is stored, as they depend on its absence.
    const std::string security = "RV-Security: 2\nRV-CAFile: " + Ca() + "\n";

    // The logon is asked for but none is set: nothing is sent.
    EXPECT_EQ(AlertEngine_SMTP(MailFile(security + "RV-ContactsLogon: 1\n")), 0);
    EXPECT_NE(LogText().find("asks for the Contacts logon (RV-ContactsLogon: 1) but the setting "
                             "\"E-Mail User\" is empty"),
              std::string::npos)
        << LogText();
    // Without a logon the sink refuses the message.
    EXPECT_EQ(AlertEngine_SMTP(MailFile(security)), 0);
    // This covers both failed sends above: the one stopped by the engine and the one refused by
    // the sink.
    EXPECT_TRUE(g_peers->smtp.Messages().empty());

    // The scramble key is written before the password is stored. Mind the results:
    // WriteScrambleKey and twRVREG_WriteText report success with 0, twHlpSvc1 with 1.
    ASSERT_EQ(reg::WriteScrambleKey(platform::ScrambleKeyPath(), reg::GenerateScrambleKey(), false),
              0);
    ASSERT_EQ(twRVREG_WriteText(contacts.c_str(), "E-Mail User", kUser), 0);
    ASSERT_EQ(twHlpSvc1(kPassword, nullptr, contacts.c_str(), "E-Mail Password"), 1);
    // The logon is never sent in the clear, even when the file asks for none.
    EXPECT_EQ(AlertEngine_SMTP(MailFile("RV-ContactsLogon: 1\n")), 0);
    // The logon is now stored, so this refusal comes from the missing RV-Security header and not
    // from an empty setting.
    EXPECT_TRUE(g_peers->smtp.Messages().empty());

    ASSERT_EQ(AlertEngine_SMTP(MailFile(security + "RV-ContactsLogon: 1\n")), 1) << LogText();
    const auto messages = g_peers->smtp.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].tls);
    EXPECT_EQ(messages[0].login, kUser);
    // The "\n" line ends of the script arrive as CRLF, and an empty line follows the text.
    EXPECT_EQ(twrv::testing::WithoutOriginHeaders(messages[0].data),
              "To: oncall@sms.test\r\nSubject: CPU alert\r\n\r\nLine one\r\n\r\n");
    // The log is searched after the failed sends as well as the good one, so error texts are
    // covered too.
    EXPECT_EQ(LogText().find(kPassword), std::string::npos) << "the password reached the log";
}

}  // namespace
}  // namespace twrv::engine
