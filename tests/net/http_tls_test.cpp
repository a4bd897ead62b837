// The HTTP client over TLS against python3's http.server wrapped in ssl
// with a throw-away CA: the request arrives byte for byte inside TLS, and
// each refused peer (unknown CA, wrong name, no TLS at all, TLS 1.1 only)
// fails before a byte of the request is sent, with its log line.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "peer_servers.h"
#include "test_pki.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"

namespace {

using twrv::net::HttpRequest;
using twrv::net::HttpTlsOptions;
using twrv::testing::HttpRecorder;
using twrv::testing::TestPki;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class HttpTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pki_ = &twrv::testing::SharedTestPki(&why);
        ASSERT_TRUE(why.empty()) << why;
        char tmpl[] = "/tmp/twrv-http-tls-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("TWRV_ROOT", dir_.c_str(), 1);
        twrv::log::SetSyslogEnabled(false);
        twRVLog_SetLevel(5);
        log_ = dir_ + "/http.log";
        ASSERT_NE(twRVLog_SetFile(log_.c_str()), 0);
        // Generous for slow (sanitizer) builds; the plain-server case below,
        // which waits the whole limit, shortens it.
        twrv::net::SetHttpWaitLimitMsForTests(5000);
        handlesBefore_ = twrv::ip::OpenHandleCount();
    }
    void TearDown() override {
        server_.Stop();
        EXPECT_EQ(twrv::ip::OpenHandleCount(), handlesBefore_) << "a connection was left open";
        twrv::net::SetHttpWaitLimitMsForTests(0);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Starts the server with the certificate pair "name" (empty: plain HTTP)
    // and the recorder's further TLS options.
    void Serve(const std::string& name, const std::vector<std::string>& tlsOptions = {}) {
        const std::string out = dir_ + "/www";
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        std::vector<std::string> options;
        if (!name.empty())
            options = {"--tls", pki_->Path(name + ".pem"), pki_->Path(name + ".key")};
        options.insert(options.end(), tlsOptions.begin(), tlsOptions.end());
        std::string why;
        ASSERT_TRUE(server_.Start(out, &why, options)) << why;
    }

    const TestPki* pki_ = nullptr;  // the binary's throw-away CA and certificates
    HttpRecorder server_;
    std::string dir_, log_;
    std::size_t handlesBefore_ = 0;
};


TEST_F(HttpTlsTest, RequestArrivesByteForByteInsideTls) {
    Serve("good");
    server_.SetAnswer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nSENT");
    const std::string params = "&to=123&text=disk%20full";
    HttpRequest r;
    r.method = twrv::net::kHttpPost;
    r.host = "localhost";
    r.url = "/sms";
    r.params = &params;
    for (const char* peer : {"127.0.0.1", "localhost"}) {
        server_.Clear();
        uint32_t c = 0;
        ASSERT_EQ(twHTTP_ConnectTlsEx(&c, peer, server_.Port(), {pki_->Path("ca.pem"), true}), 1)
            << ReadFile(log_);
        std::string answer, error, sent;
        EXPECT_EQ(twHTTP_SendRequestWithTextReturn(c, r, &error, 260, &answer, 5000, 120, &sent),
                  1)
            << error;
        EXPECT_EQ(twHTTP_DisconnectEx(&c), 1);
        EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nSENT");
        EXPECT_EQ(sent, twrv::net::BuildHttpRequest(r));
        const auto requests = server_.Requests();
        ASSERT_EQ(requests.size(), 1u) << peer;
        EXPECT_EQ(requests[0], sent) << peer;
    }
    EXPECT_NE(ReadFile(log_).find("TLS session with localhost: TLSv1."), std::string::npos);
}

TEST_F(HttpTlsTest, RefusedPeersFailBeforeTheRequestWithTheirLogLine) {
    struct Case {
        const char* name;
        const char* pair;     // the server's certificate ("" plain HTTP)
        bool tls11Only;       // the server speaks TLS 1.1 and nothing newer
        bool withCa;          // the test CA given as CA file
        bool verify;
        int result;
        const char* logPart;
    } const cases[] = {
        {"UnknownCa", "good", false, false, true, 0,
         "certificate of the target server 127.0.0.1 was refused: unable to get local issuer"},
        {"NameMismatch", "other", false, true, true, 0,
         "certificate of the target server 127.0.0.1 was refused: IP address mismatch"},
        {"SelfSigned", "self", false, true, true, 0,
         "certificate of the target server 127.0.0.1 was refused"},
        {"PlainServer", "", false, true, true, 0,
         "the TLS session with the target server 127.0.0.1 could not be established. Error -"},
        // A trusted certificate, but TLS 1.1: the client offers nothing
        // older than 1.2, so the server has no version to pick, with or
        // without verification.
        {"Tls11Only", "rsa", true, true, true, 0,
         "the TLS session with the target server 127.0.0.1 could not be established. Error -31: "},
        {"Tls11OnlyUnverified", "rsa", true, false, false, 0, "alert protocol version"},
        {"OptOutIsLogged", "self", false, false, false, 1,
         "The certificate of the HTTP server 127.0.0.1 is not verified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_ + "/www", ignored);
        Serve(c.pair, c.tls11Only ? std::vector<std::string>{"--tls1.1-only"}
                                  : std::vector<std::string>{});
        std::ofstream(log_, std::ios::trunc).flush();
        twrv::net::SetHttpWaitLimitMsForTests(c.pair[0] ? 5000 : 1000);
        uint32_t connection = 0;
        const HttpTlsOptions options{c.withCa ? pki_->Path("ca.pem") : "", c.verify};
        EXPECT_EQ(twHTTP_ConnectTlsEx(&connection, "127.0.0.1", server_.Port(), options), c.result);
        EXPECT_NE(ReadFile(log_).find(c.logPart), std::string::npos) << ReadFile(log_);
        if (c.result == 1) {
            HttpRequest r;
            r.host = "127.0.0.1";
            r.url = "/";
            std::string answer, error;
            EXPECT_EQ(twHTTP_SendRequestWithTextReturn(connection, r, &error, 260, &answer, 5000,
                                                       120),
                      1)
                << error;
            EXPECT_EQ(twHTTP_DisconnectEx(&connection), 1);
            EXPECT_EQ(server_.Requests().size(), 1u);
        } else {
            EXPECT_EQ(connection, 0u);
            // No request went out: a plain server may record the refused
            // handshake's own bytes, never an HTTP request line.
            for (const std::string& got : server_.Requests())
                EXPECT_EQ(got.find(" HTTP/1."), std::string::npos) << got;
        }
    }
}

}  // namespace
