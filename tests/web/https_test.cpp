// HTTPS on the second port, served by the same loop as the plain port, with
// a throw-away CA: curl fetches pages and images over TLS, the session
// cookie gets the Secure flag and answers the HSTS header there only, the
// plain port and the console messages are unchanged; the port offers only
// forward-secret AEAD suites and refuses renegotiation; a plain-text client
// and a handshake that never finishes are closed with their log lines;
// sessions resume with TLS 1.2 and 1.3 while stalled handshakes hold no
// thread; unusable settings or files leave the plain port serving. A
// client that asks keeps its HTTPS connection (100 answers, 15 s idle,
// within the address limit) while the plain port answers once; the key
// exchange prefers X25519, then P-256.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_pki.h"
#include "web/web_connection.h"
#include "web_test_env.h"

namespace twrv::web {
namespace {

using testing::Body;
using testing::Client;
using testing::Exchange;
using testing::FreeLoopbackPort;
using testing::HeaderValue;
using testing::WebFixture;
using testing::WriteText;

const std::string kStatusGet = "GET /PerfStatus.htm HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

class HttpsTest : public WebFixture {
protected:
    void SetUp() override {
        WebFixture::SetUp();
        std::string why;
        pki_ = &twrv::testing::SharedTestPki(&why);
        ASSERT_TRUE(why.empty()) << why;
        SetNumber("WebSessionLogon", 3);  // every page sets the session cookie
        PageBuilders b;
        b.status = [](const PageRequest& req) {
            *req.out << "<html>status</html>";
            return 1;
        };
        InstallPageBuilders(b);
        WriteText(root_ + "/images/Line1.jpg", std::string(200000, 'J'));
    }
    // HTTPS on a free port with the pair "name" of the test PKI.
    void ConfigureHttps(const std::string& certificate, const std::string& key) {
        httpsPort_ = FreeLoopbackPort();
        SetNumber("WebServerHTTPSPort", static_cast<long>(httpsPort_));
        ASSERT_EQ(twRVREG_WriteText(kProductKey, "WebServerCertificateFile", certificate.c_str()),
                  kRegOk);
        ASSERT_EQ(twRVREG_WriteText(kProductKey, "WebServerKeyFile", key.c_str()), kRegOk);
    }
    // The HTTPS port is set up by the loop after the plain port listens:
    // waits (bounded) until the log tells how that went.
    bool WaitForLog(const std::string& text) {
        for (int i = 0; i < 1000; ++i) {
            if (LogText().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool WaitForHttps() {
        return WaitForLog("The web server is listening for HTTPS requests on port " +
                          std::to_string(httpsPort_));
    }
    std::string Curl(const std::string& path, const std::string& options = "-i") {
        return Output("curl -s --max-time 10 " + options + " --cacert '" + pki_->Path("ca.pem") +
                      "' https://127.0.0.1:" + std::to_string(httpsPort_) + path);
    }

    const twrv::testing::TestPki* pki_ = nullptr;  // the binary's throw-away CA and certificates
    unsigned httpsPort_ = 0;
};


// How an HTTPS answer is framed for a kept connection: the client finds its
// end by its length, so an answer whose Content-Length is missing gets one,
// and one whose Content-Length is wrong ends the connection instead.
TEST(HttpsFramingTest, KeptAnswersCarryTheirTrueLength) {
    struct Case {
        std::string head;
        uint64_t fileBytes;
        bool keep;
        bool kept;
        std::string added;
    } cases[] = {
        {"HTTP/1.0 302 Redirect\r\nLocation: /x\r\n\r\n", 0, true, true,
         "Content-Length: 0\r\nConnection: keep-alive\r\nKeep-Alive: timeout=15, max=7\r\n"},
        {"HTTP/1.0 200 0K\r\nContent-Length: 4\r\n\r\nbody", 0, true, true,
         "Connection: keep-alive\r\nKeep-Alive: timeout=15, max=7\r\n"},
        {"HTTP/1.0 200 0K\r\ncontent-length:  9\r\n\r\n", 9, true, true,
         "Connection: keep-alive\r\nKeep-Alive: timeout=15, max=7\r\n"},
        {"HTTP/1.0 200 0K\r\nContent-Length: 5\r\n\r\nbody", 0, true, false,
         "Connection: close\r\n"},
        {"HTTP/1.0 200 0K\r\n\r\nbody", 0, false, false, "Connection: close\r\n"},
        {"CSL##5##text", 0, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        std::string head = c.head;
        EXPECT_EQ(loop::FrameHttpsAnswer(head, c.fileBytes, c.keep, 7), c.kept);
        std::string want = c.head;
        if (!c.added.empty()) want.insert(want.find("\r\n\r\n") + 2, c.added);
        EXPECT_EQ(head, want);
    }
}

TEST_F(HttpsTest, PagesAndImagesOverTlsBesideThePlainPortAndTheConsole) {
    ConfigureHttps(pki_->Path("good.pem"), pki_->Path("good.key"));
    StartServer();
    ASSERT_TRUE(WebServerListening());
    ASSERT_TRUE(WaitForHttps()) << LogText();

    const std::string plain = Exchange(port_, kStatusGet);
    const std::string secure = Curl("/PerfStatus.htm");
    ASSERT_EQ(secure.rfind("HTTP/1.0 200 0K\r\n", 0), 0u) << secure;
    EXPECT_EQ(Body(secure), Body(plain));
    EXPECT_EQ(Body(secure), "<html>status</html>\r\n");
    const std::string plainCookie = HeaderValue(plain, "Set-Cookie");
    const std::string secureCookie = HeaderValue(secure, "Set-Cookie");
    ASSERT_EQ(plainCookie.rfind("ckTarnwellPrfSession=", 0), 0u) << plain;
    EXPECT_EQ(plainCookie.find("Secure"), std::string::npos);
    ASSERT_EQ(secureCookie.rfind("ckTarnwellPrfSession=", 0), 0u) << secure;
    EXPECT_EQ(secureCookie.substr(secureCookie.size() - 8), "; Secure");
    // Apart from the cookie's value and flag, the same bytes as on the plain port.
    EXPECT_EQ(secure.substr(0, secure.find("Set-Cookie")), plain.substr(0, plain.find("Set-Cookie")));
    // HSTS on every HTTPS answer (a page, an image, an error), never on the plain port.
    EXPECT_EQ(HeaderValue(secure, "Strict-Transport-Security"), "max-age=31536000");
    EXPECT_EQ(HeaderValue(Curl("/images/Line1.jpg", "-sI"), "Strict-Transport-Security"),
              "max-age=31536000");
    const std::string missing = Curl("/NoSuchPage.htm");
    EXPECT_EQ(missing.rfind("HTTP/1.0 404", 0), 0u) << missing;
    EXPECT_EQ(HeaderValue(missing, "Strict-Transport-Security"), "max-age=31536000") << missing;
    EXPECT_EQ(plain.find("Strict-Transport-Security"), std::string::npos) << plain;
    EXPECT_EQ(Exchange(port_, "GET /NoSuchPage.htm HTTP/1.0\r\n\r\n").find("Strict-Transport"),
              std::string::npos);

    // An image travels from its file through TLS in pieces.
    EXPECT_EQ(Curl("/images/Line1.jpg", ""), std::string(200000, 'J'));
    // TLS older than 1.2 is refused.
    EXPECT_EQ(Curl("/PerfStatus.htm", "--tls-max 1.1"), "");
    // A browser: headless Chromium, trusting the test certificate by its key.
    if (std::system("command -v chromium >/dev/null 2>&1") == 0) {
        const std::string spki = Output(
            "openssl x509 -in '" + pki_->Path("good.pem") + "' -pubkey -noout | openssl pkey "
            "-pubin -outform der | openssl dgst -sha256 -binary | base64 | tr -d '\\n'");
        const std::string profile = root_ + "/chromium";
        const std::string dom = Output(
            "timeout -k 5 60 chromium --headless --disable-gpu --no-sandbox "
            "--disable-background-networking --disable-component-update --disable-sync "
            "--no-first-run --user-data-dir='" + profile + "' --ignore-certificate-errors-spki-list=" +
            spki + " --dump-dom https://127.0.0.1:" + std::to_string(httpsPort_) +
            "/PerfStatus.htm 2>/dev/null");
        EXPECT_NE(dom.find("status"), std::string::npos) << dom;
    }
    // The plain port and its console messages are unchanged.
    EXPECT_EQ(Exchange(port_, "CSL##16##5##5000").rfind("CSL##", 0), 0u);
    EXPECT_EQ(Body(Exchange(port_, kStatusGet)), "<html>status</html>\r\n");
}

TEST_F(HttpsTest, PlainTextAndUnfinishedHandshakesAreClosedWithTheirLogLines) {
    ConfigureHttps(pki_->Path("good.pem"), pki_->Path("good.key"));
    WebServerSeams seams = Quick();
    seams.receiveWaitMs = 300;
    StartServer(seams);
    ASSERT_TRUE(WebServerListening());
    ASSERT_TRUE(WaitForHttps()) << LogText();
    for (const std::string& text : {kStatusGet, std::string("CSL##16##5##5000")}) {
        Client c(httpsPort_);
        ASSERT_TRUE(c.Send(text));
        EXPECT_EQ(c.ReadAll(5000), "");
        EXPECT_TRUE(c.Closed());
    }
    EXPECT_NE(LogText().find("A plain-text request from 127.0.0.1 arrived on the HTTPS port; the "
                             "connection is closed unanswered"),
              std::string::npos)
        << LogText();
    for (const std::string& start : {std::string(), std::string("\x16\x03\x01\x02\x00\x01", 6)}) {
        Client c(httpsPort_);
        if (!start.empty()) {
            ASSERT_TRUE(c.Send(start));
        }
        ASSERT_TRUE(StepLoop(300));  // the receive deadline set at accept
        EXPECT_EQ(c.ReadAll(5000), "");
        EXPECT_TRUE(c.Closed()) << "cut off by the receive deadline";
    }
    EXPECT_NE(LogText().find("The TLS handshake with 127.0.0.1 did not finish in time; the "
                             "connection is closed"),
              std::string::npos)
        << LogText();
    // The loop went on serving both ports meanwhile.
    EXPECT_EQ(Body(Curl("/PerfStatus.htm")), "<html>status</html>\r\n");
    EXPECT_EQ(Body(Exchange(port_, kStatusGet)), "<html>status</html>\r\n");
}

// OpenSSL as a client needs it linked, which the build over the loader
// keeps out of the process until the server loads it: not there.
#ifndef TWRV_TLS_MODULE
// One HTTPS exchange with OpenSSL as the client: the answer ("" when the
// handshake failed), resuming *session when there is one and keeping the
// newest session; *resumed tells whether the handshake resumed.
std::string TlsGet(SSL_CTX* ctx, unsigned port, SSL_SESSION** session, bool* resumed) {
    Client c(port);
    *resumed = false;
    if (!c.Connected()) return "";
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx), &SSL_free);
    SSL_set_fd(ssl.get(), c.Fd());
    if (*session) SSL_set_session(ssl.get(), *session);
    std::string out;
    if (SSL_connect(ssl.get()) != 1) return "";
    *resumed = SSL_session_reused(ssl.get()) == 1;
    if (SSL_write(ssl.get(), kStatusGet.data(), static_cast<int>(kStatusGet.size())) <= 0) return "";
    char buf[4096];
    int n;
    while ((n = SSL_read(ssl.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    SSL_shutdown(ssl.get());
    if (SSL_SESSION* s = SSL_get1_session(ssl.get())) {
        if (*session) SSL_SESSION_free(*session);
        *session = s;
    }
    return out;
}

TEST_F(HttpsTest, SessionsResumeAndClientsAreServedWhileHandshakesStall) {
    ConfigureHttps(pki_->Path("good.pem"), pki_->Path("good.key"));
    WebServerSeams seams = Quick();
    seams.receiveWaitMs = 1500;
    StartServer(seams);
    ASSERT_TRUE(WaitForHttps()) << LogText();
    // More stalled handshakes than there are TLS and page workers together:
    // silent clients and clients stuck in the middle of their ClientHello.
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 12; ++i) {
        stalled.push_back(std::make_unique<Client>(httpsPort_));
        if (i % 2) {
            ASSERT_TRUE(stalled.back()->Send(std::string("\x16\x03\x01\x02\x00\x01", 6)));
        }
    }
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                              &SSL_CTX_free);
        SSL_CTX_set_min_proto_version(ctx.get(), version);
        SSL_CTX_set_max_proto_version(ctx.get(), version);
        SSL_CTX_load_verify_locations(ctx.get(), pki_->Path("ca.pem").c_str(), nullptr);
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
        SSL_SESSION* first = nullptr;
        bool resumed = true;
        EXPECT_EQ(Body(TlsGet(ctx.get(), httpsPort_, &first, &resumed)), "<html>status</html>\r\n");
        EXPECT_FALSE(resumed);
        ASSERT_NE(first, nullptr);
        // Clients at once, each resuming its session answer after answer.
        std::atomic<int> good{0}, resumedCount{0};
        std::vector<std::thread> clients;
        constexpr int kClients = 6;
        for (int t = 1; t < kClients; ++t) SSL_SESSION_up_ref(first);  // one reference each
        for (int t = 0; t < kClients; ++t) {
            clients.emplace_back([&] {
                SSL_SESSION* session = first;
                for (int i = 0; i < 5; ++i) {
                    bool r = false;
                    if (Body(TlsGet(ctx.get(), httpsPort_, &session, &r)) ==
                        "<html>status</html>\r\n")
                        ++good;
                    if (r) ++resumedCount;
                }
                if (session) SSL_SESSION_free(session);
            });
        }
        for (std::thread& t : clients) t.join();
        EXPECT_EQ(good.load(), 30);
        EXPECT_EQ(resumedCount.load(), 30);
    }
    // The stalled ones were held by no thread and end at their deadline.
    ASSERT_TRUE(StepLoop(1500));
    for (auto& c : stalled) {
        EXPECT_EQ(c->ReadAll(5000), "");
        EXPECT_TRUE(c->Closed());
    }
    EXPECT_NE(LogText().find("The TLS handshake with 127.0.0.1 did not finish in time"),
              std::string::npos)
        << LogText();
    EXPECT_EQ(Body(Exchange(port_, kStatusGet)), "<html>status</html>\r\n");
}

// A TLS 1.2 client that asks for a renegotiation is refused with the
// no_renegotiation alert.
TEST_F(HttpsTest, ClientRenegotiationIsRefused) {
    ConfigureHttps(pki_->Path("good.pem"), pki_->Path("good.key"));
    StartServer();
    ASSERT_TRUE(WaitForHttps()) << LogText();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          &SSL_CTX_free);
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_load_verify_locations(ctx.get(), pki_->Path("ca.pem").c_str(), nullptr);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    Client c(httpsPort_);
    ASSERT_TRUE(c.Connected());
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
    SSL_set_fd(ssl.get(), c.Fd());
    ASSERT_EQ(SSL_connect(ssl.get()), 1);
    ASSERT_EQ(SSL_get_secure_renegotiation_support(ssl.get()), 1);
    ASSERT_EQ(SSL_renegotiate(ssl.get()), 1);
    ERR_clear_error();
    EXPECT_NE(SSL_do_handshake(ssl.get()), 1);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), SSL_R_NO_RENEGOTIATION);
}

// A TLS client on one connection, for the kept connections: requests one
// after another, each answer read by its Content-Length, every wait bounded.
class TlsClient {
public:
    TlsClient(SSL_CTX* ctx, unsigned port) : client_(port), ssl_(SSL_new(ctx), &SSL_free) {
        SSL_set_fd(ssl_.get(), client_.Fd());
        connected_ = client_.Connected() && SSL_connect(ssl_.get()) == 1;
    }
    bool Connected() const { return connected_; }
    bool Send(const std::string& text) {
        return SSL_write(ssl_.get(), text.data(), static_cast<int>(text.size())) ==
               static_cast<int>(text.size());
    }
    // One whole answer, or what came before the connection ended (then
    // Ended() is true) or before limitMs passed.
    std::string ReadAnswer(int limitMs = 5000) {
        for (;;) {
            const size_t head = buffer_.find("\r\n\r\n");
            if (head != std::string::npos) {
                const std::string length = HeaderValue(buffer_.substr(0, head + 2), "Content-Length");
                const size_t whole = head + 4 + std::strtoul(length.c_str(), nullptr, 10);
                if (!length.empty() && buffer_.size() >= whole) {
                    std::string answer = buffer_.substr(0, whole);
                    buffer_.erase(0, whole);
                    return answer;
                }
            }
            if (!Fill(limitMs)) return std::exchange(buffer_, std::string());
        }
    }
    // True when the server ends the connection within limitMs (and sends
    // nothing more before it).
    bool EndsWithin(int limitMs) {
        while (Fill(limitMs)) {
        }
        return ended_ && buffer_.empty();
    }
    bool Ended() const { return ended_; }

private:
    bool Fill(int limitMs) {
        if (ended_) return false;
        if (SSL_pending(ssl_.get()) == 0) {
            pollfd p{client_.Fd(), POLLIN, 0};
            if (::poll(&p, 1, limitMs) <= 0) return false;
        }
        char buf[16384];
        const int n = SSL_read(ssl_.get(), buf, sizeof buf);
        if (n <= 0) {
            const int e = SSL_get_error(ssl_.get(), n);
            if (e == SSL_ERROR_WANT_READ) return true;  // a record without data (a ticket)
            ended_ = true;
            return false;
        }
        buffer_.append(buf, static_cast<size_t>(n));
        return true;
    }
    Client client_;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
    std::string buffer_;
    bool connected_ = false;
    bool ended_ = false;
};

class KeepAliveTest : public HttpsTest {
protected:
    void SetUp() override {
        HttpsTest::SetUp();
        ctx_.reset(SSL_CTX_new(TLS_client_method()));
        SSL_CTX_load_verify_locations(ctx_.get(), pki_->Path("ca.pem").c_str(), nullptr);
        SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    }
    void Start(WebServerSeams seams = Quick()) {
        ConfigureHttps(pki_->Path("good.pem"), pki_->Path("good.key"));
        StartServer(seams);
        ASSERT_TRUE(WaitForHttps()) << LogText();
    }
    std::unique_ptr<TlsClient> Connect() {
        return std::make_unique<TlsClient>(ctx_.get(), httpsPort_);
    }
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, &SSL_CTX_free};
};

const std::string kStatusGet11 = "GET /PerfStatus.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr uint32_t kRefusalHoldMs = 300;  // Quick()'s refusalCloseDelayMs

// A client that asks for it gets 100 answers on one connection, the last
// with "Connection: close"; then the connection ends. Requests sent
// together are answered one after another, in order.
TEST_F(KeepAliveTest, OneConnectionServesAHundredAnswersThenCloses) {
    Start();
    auto c = Connect();
    ASSERT_TRUE(c->Connected());
    // Two requests in one record, then the rest one by one.
    ASSERT_TRUE(c->Send(kStatusGet11 + kStatusGet11));
    for (unsigned i = 1; i <= 100; ++i) {
        SCOPED_TRACE(i);
        if (i > 2) {
            ASSERT_TRUE(c->Send(kStatusGet11));
        }
        const std::string answer = c->ReadAnswer();
        ASSERT_EQ(Body(answer), "<html>status</html>\r\n") << answer;
        if (i < 100) {
            ASSERT_EQ(HeaderValue(answer, "Connection"), "keep-alive") << answer;
            ASSERT_EQ(HeaderValue(answer, "Keep-Alive"),
                      "timeout=15, max=" + std::to_string(100 - i));
        } else {
            EXPECT_EQ(HeaderValue(answer, "Connection"), "close") << answer;
        }
    }
    EXPECT_TRUE(c->EndsWithin(5000));
    // The loop went on serving the plain port meanwhile.
    EXPECT_EQ(Body(Exchange(port_, kStatusGet)), "<html>status</html>\r\n");
}

// Which answers keep the connection: the client's request decides, and
// answers that end the transmission (errors, refusals) close it whatever it
// asked. The plain port answers once per connection, whatever the request.
struct KeepCase {
    const char* name;
    std::string request;
    const char* status;      // the start of the answer
    const char* connection;  // its Connection header
};

class KeepAliveCasesTest : public KeepAliveTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(KeepAliveCasesTest, TheAnswerSaysWhetherTheConnectionStays) {
    const KeepCase& k = GetParam();
    Start();
    auto c = Connect();
    ASSERT_TRUE(c->Connected());
    ASSERT_TRUE(c->Send(k.request));
    const std::string answer = c->ReadAnswer();
    EXPECT_EQ(answer.rfind(k.status, 0), 0u) << answer;
    EXPECT_EQ(HeaderValue(answer, "Connection"), k.connection) << answer;
    if (std::string(k.connection) == "keep-alive") {
        ASSERT_TRUE(c->Send(kStatusGet11));
        EXPECT_EQ(Body(c->ReadAnswer()), "<html>status</html>\r\n");
    } else {
        ASSERT_TRUE(StepLoop(kRefusalHoldMs));  // the 501 and 403 hold
        EXPECT_TRUE(c->EndsWithin(5000));
    }
    // The plain port: one answer, then the close, without a Connection header.
    Client plain(port_);
    ASSERT_TRUE(plain.Send(k.request));
    ASSERT_TRUE(StepLoop(kRefusalHoldMs));
    const std::string once = plain.ReadAll(5000);
    EXPECT_EQ(once.rfind(k.status, 0), 0u) << once;
    EXPECT_TRUE(plain.Closed());
    EXPECT_EQ(HeaderValue(once, "Connection"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, KeepAliveCasesTest,
    ::testing::Values(
        KeepCase{"Http11", kStatusGet11, "HTTP/1.0 200 0K\r\n", "keep-alive"},
        KeepCase{"Http11Close",
                 "GET /PerfStatus.htm HTTP/1.1\r\nHost: a\r\nConnection: Close\r\n\r\n",
                 "HTTP/1.0 200 0K\r\n", "close"},
        KeepCase{"Http11KeepAliveAndClose",
                 "GET /PerfStatus.htm HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n",
                 "HTTP/1.0 200 0K\r\n", "close"},
        KeepCase{"Http10", kStatusGet, "HTTP/1.0 200 0K\r\n", "close"},
        KeepCase{"Http10KeepAlive",
                 "GET /PerfStatus.htm HTTP/1.0\r\nconnection:  Keep-Alive\r\n\r\n",
                 "HTTP/1.0 200 0K\r\n", "keep-alive"},
        KeepCase{"Image", "GET /images/Line1.jpg HTTP/1.1\r\n\r\n", "HTTP/1.0 200 0K\r\n",
                 "keep-alive"},
        KeepCase{"NotFound", "GET /NoSuchPage.htm HTTP/1.1\r\n\r\n", "HTTP/1.0 404", "close"},
        KeepCase{"Head", "HEAD /PerfStatus.htm HTTP/1.1\r\n\r\n", "HTTP/1.0 501", "close"}),
    [](const ::testing::TestParamInfo<KeepCase>& i) { return std::string(i.param.name); });

// 15 s without a request ends a kept connection (with close_notify); the
// receive wait of a request (2 s here) is not the idle limit, and each
// request starts the idle time again.
TEST_F(KeepAliveTest, FifteenSecondsIdleEndTheConnection) {
    Start();
    auto c = Connect();
    ASSERT_TRUE(c->Connected());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(c->Send(kStatusGet11));
        EXPECT_EQ(HeaderValue(c->ReadAnswer(), "Connection"), "keep-alive");
        ASSERT_TRUE(StepLoop());
        ASSERT_TRUE(StepLoop(14000));
        EXPECT_FALSE(c->EndsWithin(50)) << "ended before its idle limit";
    }
    ASSERT_TRUE(StepLoop(1000));
    EXPECT_TRUE(c->EndsWithin(5000));
    // A request begun and not finished is under the request's own limits.
    auto slow = Connect();
    ASSERT_TRUE(slow->Send(kStatusGet11));
    slow->ReadAnswer();
    ASSERT_TRUE(StepLoop());
    ASSERT_TRUE(slow->Send("GET /PerfStatus.htm HTTP/1.1\r\n"));
    ASSERT_TRUE(StepLoop());
    ASSERT_TRUE(StepLoop(2000));  // Quick()'s receive wait
    EXPECT_TRUE(slow->EndsWithin(5000));
}

// Kept connections count against the limit of their address like any
// other: a new connection closes one waiting idle first, then one still
// sending its request; none of them is answered "Server too busy".
TEST_F(KeepAliveTest, KeptConnectionsStayWithinTheAddressLimit) {
    WebServerSeams seams = Quick();
    seams.maxConnectionsPerAddress = 2;
    Start(seams);
    auto served = [&](TlsClient& c) {
        return c.Send(kStatusGet11) &&
               HeaderValue(c.ReadAnswer(), "Connection") == "keep-alive";
    };
    auto slow = Connect();
    ASSERT_TRUE(served(*slow));
    auto idle = Connect();
    ASSERT_TRUE(served(*idle));
    ASSERT_TRUE(slow->Send("GET /PerfStatus.htm HTTP/1.1\r\n"));  // half its next request
    ASSERT_TRUE(StepLoop());
    auto third = Connect();
    ASSERT_TRUE(third->Connected());
    EXPECT_TRUE(idle->EndsWithin(5000)) << "the idle one made room, though younger";
    ASSERT_TRUE(served(*third));
    EXPECT_FALSE(slow->EndsWithin(50));
    // With no idle one left, the oldest one still sending goes.
    ASSERT_TRUE(third->Send("GET /PerfStatus.htm HTTP/1.1\r\n"));
    ASSERT_TRUE(StepLoop());
    auto fourth = Connect();
    ASSERT_TRUE(served(*fourth));
    EXPECT_TRUE(slow->EndsWithin(5000));
    EXPECT_FALSE(third->EndsWithin(50));
    EXPECT_EQ(LogText().find("Server too busy"), std::string::npos);
}
#endif  // TWRV_TLS_MODULE

// What the HTTPS port offers, probed with openssl s_client for a certificate
// of each key type: under TLS 1.2 only ECDHE with AEAD ciphers; no CBC, no
// static RSA, no finite-field DHE; TLS 1.3 as OpenSSL serves it; nothing
// older than TLS 1.2.
struct Probe {
    const char* options;  // s_client's protocol and cipher options
    const char* agreed;   // the suite it must agree on; nullptr: refused
};

struct SuitePolicy {
    const char* name;
    const char* pair;  // the certificate and key of the test PKI
    std::vector<Probe> probes;
};

class HttpsSuitesTest : public HttpsTest, public ::testing::WithParamInterface<SuitePolicy> {};

TEST_P(HttpsSuitesTest, OnlyForwardSecretAeadSuitesAreOffered) {
    const SuitePolicy& p = GetParam();
    ConfigureHttps(pki_->Path(std::string(p.pair) + ".pem"),
                   pki_->Path(std::string(p.pair) + ".key"));
    StartServer();
    ASSERT_TRUE(WaitForHttps()) << LogText();
    std::vector<Probe> probes = p.probes;
    probes.push_back({"-tls1_3", "TLS_AES_256_GCM_SHA384"});
    probes.push_back({"-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256",
                      "TLS_CHACHA20_POLY1305_SHA256"});
    probes.push_back({"-tls1_1 -cipher DEFAULT@SECLEVEL=0", nullptr});
    probes.push_back({"-tls1 -cipher DEFAULT@SECLEVEL=0", nullptr});
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.options);
        const std::string out =
            Output("timeout -k 2 10 openssl s_client -brief -CAfile '" + pki_->Path("ca.pem") +
                   "' -connect 127.0.0.1:" + std::to_string(httpsPort_) + " " + probe.options +
                   " </dev/null 2>&1");
        if (probe.agreed) {
            EXPECT_NE(out.find("CONNECTION ESTABLISHED"), std::string::npos) << out;
            EXPECT_NE(out.find(std::string("Ciphersuite: ") + probe.agreed + "\n"),
                      std::string::npos)
                << out;
        } else {
            EXPECT_EQ(out.find("CONNECTION ESTABLISHED"), std::string::npos) << out;
        }
    }
    EXPECT_EQ(Body(Curl("/PerfStatus.htm")), "<html>status</html>\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, HttpsSuitesTest,
    ::testing::Values(
        SuitePolicy{"Rsa",
                    "rsa",
                    {{"-tls1_2 -cipher AES128-SHA", nullptr},
                     {"-tls1_2 -cipher AES128-GCM-SHA256", nullptr},
                     {"-tls1_2 -cipher AES256-SHA256", nullptr},
                     {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA", nullptr},
                     {"-tls1_2 -cipher ECDHE-RSA-AES256-SHA384", nullptr},
                     {"-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256", nullptr},
                     {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
                     {"-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
                     {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305",
                      "ECDHE-RSA-CHACHA20-POLY1305"}}},
        SuitePolicy{"Ecdsa",
                    "good",
                    {{"-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA", nullptr},
                     {"-tls1_2 -cipher ECDHE-ECDSA-AES256-SHA384", nullptr},
                     {"-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256",
                      "ECDHE-ECDSA-AES128-GCM-SHA256"},
                     {"-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384",
                      "ECDHE-ECDSA-AES256-GCM-SHA384"},
                     {"-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305",
                      "ECDHE-ECDSA-CHACHA20-POLY1305"}}}),
    [](const ::testing::TestParamInfo<SuitePolicy>& i) { return std::string(i.param.name); });

// The key exchange: X25519 first, then P-256, whatever order the client
// (and the system's OpenSSL configuration, which puts P-384 first on
// Debian) prefers; P-384 still serves a client that offers nothing better.
TEST_F(HttpsTest, KeyExchangePrefersX25519ThenP256) {
    ConfigureHttps(pki_->Path("good.pem"), pki_->Path("good.key"));
    StartServer();
    ASSERT_TRUE(WaitForHttps()) << LogText();
    const struct {
        const char* options;
        const char* key;  // s_client's "Server Temp Key"
    } probes[] = {
        {"-tls1_3 -groups P-384:P-521:P-256:X25519", "X25519"},
        {"-tls1_2 -groups P-384:P-521:P-256:X25519", "X25519"},
        {"-tls1_3", "X25519"},
        {"-tls1_3 -groups P-521:P-384:P-256", "ECDH, prime256v1"},
        {"-tls1_2 -groups P-384:P-256", "ECDH, prime256v1"},
        {"-tls1_3 -groups P-384", "ECDH, secp384r1"},
    };
    for (const auto& probe : probes) {
        SCOPED_TRACE(probe.options);
        const std::string out =
            Output("timeout -k 2 10 openssl s_client -brief -CAfile '" + pki_->Path("ca.pem") +
                   "' -connect 127.0.0.1:" + std::to_string(httpsPort_) + " " + probe.options +
                   " </dev/null 2>&1");
        EXPECT_NE(out.find("CONNECTION ESTABLISHED"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("Server Temp Key: ") + probe.key), std::string::npos)
            << out;
    }
}

struct BadSetting {
    const char* name;
    const char* certificate;  // a file of the test PKI, or "-" for none
    const char* key;
    const char* logPart;
};

class HttpsSettingsTest : public HttpsTest, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(HttpsSettingsTest, PlainPortServesAndTheReasonIsLogged) {
    const BadSetting& b = GetParam();
    auto file = [&](const char* name) -> std::string {
        if (std::string(name) == "-") return "";
        if (std::string(name) == "garbage") {
            WriteText(root_ + "/garbage.pem", "not a certificate\n");
            return root_ + "/garbage.pem";
        }
        return std::string(name).find('/') == std::string::npos ? pki_->Path(name) : name;
    };
    ConfigureHttps(file(b.certificate), file(b.key));
    StartServer();
    ASSERT_TRUE(WebServerListening());
    EXPECT_TRUE(WaitForLog("HTTPS is not served: ")) << LogText();
    EXPECT_NE(LogText().find(b.logPart), std::string::npos) << LogText();
    EXPECT_EQ(Body(Exchange(port_, kStatusGet)), "<html>status</html>\r\n");
    Client c(httpsPort_);
    EXPECT_FALSE(c.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Unusable, HttpsSettingsTest,
    ::testing::Values(
        BadSetting{"NoFiles", "-", "-",
                   "the settings \"WebServerCertificateFile\" and \"WebServerKeyFile\" must name"},
        BadSetting{"MissingCertificate", "/nonexistent/web.pem", "good.key",
                   "the certificate file /nonexistent/web.pem cannot be used"},
        BadSetting{"NotACertificate", "garbage", "good.key", "cannot be used"},
        BadSetting{"MissingKey", "good.pem", "/nonexistent/web.key",
                   "the key file /nonexistent/web.key cannot be used"},
        BadSetting{"KeyOfAnotherCertificate", "good.pem", "other.key", "key values mismatch"},
        BadSetting{"Expired", "expired.pem", "expired.key", "expired on Jan  2 00:00:00 2020 GMT"}),
    [](const ::testing::TestParamInfo<BadSetting>& i) { return std::string(i.param.name); });

TEST_F(HttpsTest, PortOutOfRangeIsRefused) {
    ConfigureHttps(pki_->Path("good.pem"), pki_->Path("good.key"));
    SetNumber("WebServerHTTPSPort", 70000);
    StartServer();
    ASSERT_TRUE(WebServerListening());
    EXPECT_TRUE(WaitForLog("HTTPS is not served: the setting \"WebServerHTTPSPort\" is 70000"))
        << LogText();
    EXPECT_EQ(Body(Exchange(port_, kStatusGet)), "<html>status</html>\r\n");
}

}  // namespace
}  // namespace twrv::web
