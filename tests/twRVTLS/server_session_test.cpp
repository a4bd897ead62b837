// The non-blocking server session: curl fetches a page from a one-connection
// poll loop in the test, a plain-text request and a silent or half-sent
// handshake never block the loop, and an expired certificate is refused
// when the context is made.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "test_pki.h"
#include "twRVTLS/twRVTLS.h"

namespace tls = twrv::tls;

namespace {

// A borrowed pointer to the shared PKI, set before the first test and null again after the last.
// ServerContext dereferences it without a check, so it may only run inside a test, not in a static
// initializer.
const twrv::testing::TestPki* g_pki = nullptr;

class PkiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string why;
        // The address is stored even when making the PKI failed; the ASSERT below then fails the
        // global set-up, and gtest runs no tests.
        g_pki = &twrv::testing::SharedTestPki(&why);
        ASSERT_TRUE(why.empty()) << why;
        // The socket writes of a session raise SIGPIPE on a closed peer; the
        // web loop blocks it on its thread, the test ignores it.
        signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        g_pki = nullptr;
    }
};
// Initializing this constant registers the environment before main starts the tests. gtest takes
// ownership of the object, so nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PkiEnvironment);

// Owns one descriptor, with -1 meaning none. Copying is deleted because two owners would close the
// same number twice, perhaps after it had been reused.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// A loopback listener on a free port.
int Listen(unsigned* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The zeroed address leaves the port at 0, which asks the kernel for a free one; getsockname
    // then reads back the number it chose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return fd;
}

int Connect(unsigned port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The kernel completes the connection in the listener's backlog, so this returns before
    // accept4 is called and one thread can play both ends.
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
}

std::shared_ptr<tls::Context> ServerContext() {
    std::shared_ptr<tls::Context> ctx;
    std::string detail;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // Callers check the returned pointer themselves.
    EXPECT_EQ(tls::Context::Server({g_pki->Path("good.pem"), g_pki->Path("good.key")}, &ctx,
                                   &detail),
              0)
        << detail;
    return ctx;
}

// Waits (bounded) for what the session asked for.
bool WaitFor(int fd, tls::ServerSession::Step step, int limitMs = 5000) {
    // Each step other than kWantWrite waits for input. poll also reports a hang-up or an error as
    // ready, so true may mean that the next session call will find the connection gone.
    pollfd p{fd, static_cast<short>(step == tls::ServerSession::kWantWrite ? POLLOUT : POLLIN), 0};
    return ::poll(&p, 1, limitMs) == 1;
}

// Serves one connection: handshake, the request's header block, one
// answer. Returns the request (or "FAILED: reason").
std::string ServeOne(int listener, const std::shared_ptr<tls::Context>& ctx,
                     const std::string& answer) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return "FAILED: no client";
    // SOCK_NONBLOCK is set on the accepted socket itself, as Linux does not pass the listener's
    // flags on. conn is declared before the session, so the session is destroyed first and the
    // descriptor closed after it.
    Fd conn(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    std::unique_ptr<tls::ServerSession> s;
    if (tls::ServerSession::Start(conn.fd, ctx, &s) != 0) return "FAILED: start";
    tls::ServerSession::Step step;
    // Each wait has its own 5 second limit, so the limit covers one stalled step and not the
    // handshake as a whole.
    while ((step = s->Handshake()) == tls::ServerSession::kWantRead ||
           step == tls::ServerSession::kWantWrite) {
        if (!WaitFor(conn.fd, step)) return "FAILED: handshake stalled";
    }
    if (step != tls::ServerSession::kDone) return "FAILED: " + s->Detail();
    std::string request;
    char buf[4096];
    // The search covers everything gathered so far, so a blank line split between two reads is
    // still found.
    while (request.find("\r\n\r\n") == std::string::npos) {
        std::size_t n = 0;
        step = s->Read(buf, sizeof buf, &n);
        if (step == tls::ServerSession::kDone) request.append(buf, n);
        else if (step == tls::ServerSession::kClosed || step == tls::ServerSession::kFailed)
            return "FAILED: read " + s->Detail();
        else if (!WaitFor(conn.fd, step)) return "FAILED: read stalled";
    }
    std::size_t sent = 0;
    while (sent < answer.size()) {
        std::size_t n = 0;
        // A write may take only part of the answer: sent grows by n on kDone alone, and after a
        // wait the same remaining bytes are offered again.
        step = s->Write(answer.data() + sent, answer.size() - sent, &n);
        if (step == tls::ServerSession::kDone) sent += n;
        else if (step == tls::ServerSession::kFailed) return "FAILED: write " + s->Detail();
        else if (!WaitFor(conn.fd, step)) return "FAILED: write stalled";
    }
    s->Shutdown();
    return request;
}

std::string Output(const std::string& command) {
    std::string out;
    // The exit status of the command is dropped, and a failed popen gives an empty string, so
    // callers can judge by the output only.
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

TEST(ServerSessionTest, CurlFetchesAPageThroughTheNonBlockingSession) {
    unsigned port = 0;
    Fd listener(Listen(&port));
    ASSERT_GE(listener.fd, 0);
    const auto ctx = ServerContext();
    ASSERT_TRUE(ctx);
    const std::string body(100000, 'x');  // more than one TLS record and socket buffer
    // The server needs its own thread because Output blocks this one until curl ends. The lambda
    // holds references to locals, which stay alive until served.get() has returned.
    auto served = std::async(std::launch::async, [&] {
        return ServeOne(listener.fd, ctx,
                        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body);
    });
    const std::string fetched =
        Output("curl -s --max-time 10 --tlsv1.2 --cacert '" + g_pki->Path("ca.pem") +
            "' https://127.0.0.1:" + std::to_string(port) + "/status");
    const std::string request = served.get();
    EXPECT_EQ(request.rfind("GET /status HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_EQ(fetched, body);
}

TEST(ServerSessionTest, PlainTextAndUnfinishedHandshakesNeverBlock) {
    unsigned port = 0;
    Fd listener(Listen(&port));
    ASSERT_GE(listener.fd, 0);
    const auto ctx = ServerContext();
    ASSERT_TRUE(ctx);
    struct Case {
        const char* name;
        // The binary cases are built with an explicit length; without it the zero byte in
        // HalfAHello would end the string early.
        std::string sent;  // what the client writes, and then it waits
        // Expected from the first Handshake call and from the second one alike.
        tls::ServerSession::Step step;
    } const cases[] = {
        {"PlainHttp", "GET /status HTTP/1.1\r\nHost: x\r\n\r\n", tls::ServerSession::kFailed},
        {"ConsoleMessage", "CSL0001", tls::ServerSession::kFailed},
        {"Silent", "", tls::ServerSession::kWantRead},
        {"HalfAHello", std::string("\x16\x03\x01\x02\x00\x01", 6), tls::ServerSession::kWantRead},
        {"NotText", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8),
         tls::ServerSession::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fd client(Connect(port));
        ASSERT_GE(client.fd, 0);
        if (!c.sent.empty()) {
            ASSERT_EQ(::send(client.fd, c.sent.data(), c.sent.size(), 0),
                      static_cast<ssize_t>(c.sent.size()));
        }
        Fd conn(::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        ASSERT_GE(conn.fd, 0);
        // The bytes must have arrived before the handshake is tried, or a case that should fail
        // could answer kWantRead. The silent client sends nothing, so waiting for it would only
        // run into the time limit.
        if (!c.sent.empty()) {
            ASSERT_TRUE(WaitFor(conn.fd, tls::ServerSession::kWantRead));
        }
        std::unique_ptr<tls::ServerSession> s;
        ASSERT_EQ(tls::ServerSession::Start(conn.fd, ctx, &s), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(s->Handshake(), c.step) << s->Detail();
        EXPECT_EQ(s->Handshake(), c.step) << "the answer holds on a second call";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        // True for "GET ..." and "CSL0001"; false for the silent client and for the two cases
        // whose first byte is 0x16 or 0x01.
        EXPECT_EQ(s->PlainText(), c.sent.size() > 0 && c.sent[0] != '\x16' && c.sent[0] != '\x01');
        if (c.step == tls::ServerSession::kFailed) {
            EXPECT_FALSE(s->Detail().empty());
        }
    }
    // A client that leaves before its handshake.
    {
        Fd conn;
        {
            // The inner scope closes the client while conn stays open. The end of the stream makes
            // conn readable, which is why the wait below succeeds although no byte was sent.
            Fd client(Connect(port));
            conn.fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        }
        ASSERT_TRUE(WaitFor(conn.fd, tls::ServerSession::kWantRead));
        std::unique_ptr<tls::ServerSession> s;
        ASSERT_EQ(tls::ServerSession::Start(conn.fd, ctx, &s), 0);
        EXPECT_EQ(s->Handshake(), tls::ServerSession::kClosed);
    }
}

TEST(ServerSessionTest, ExpiredCertificateIsRefusedWithItsDate) {
    std::shared_ptr<tls::Context> ctx;
    std::string detail;
    EXPECT_EQ(tls::Context::Server({g_pki->Path("expired.pem"), g_pki->Path("expired.key")}, &ctx,
                                   &detail),
              tls::kSetupFailed);
    // A refused pair must leave the caller's pointer empty, so no server can start with it.
    EXPECT_FALSE(ctx);
    EXPECT_NE(detail.find("expired.pem expired on Jan  2 00:00:00 2020 GMT"), std::string::npos)
        << detail;
}

}  // namespace
