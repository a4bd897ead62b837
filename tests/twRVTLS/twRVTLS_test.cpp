// The TLS layer on loopback connections of the TCP library: both ends are
// this library (the server end runs in a thread), with a throw-away CA.
// Verification outcomes, the handshake's time limit, a peer that speaks no
// TLS, data both ways and the end of a session.
#include "twRVTLS/twRVTLS.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "test_pki.h"
#include "twRVIP/twRVIP.h"

namespace ip = twrv::ip;
namespace tls = twrv::tls;

namespace {

const twrv::testing::TestPki* g_pki = nullptr;

class TlsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string why;
        // Stored before the check, so the pointer is set even on failure; the failed ASSERT then
        // keeps gtest from running the tests.
        g_pki = &twrv::testing::SharedTestPki(&why);
        ASSERT_TRUE(why.empty()) << why;
    }
    void TearDown() override {
        g_pki = nullptr;
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new TlsEnvironment);

// A connected loopback pair of the TCP library.
struct Pair {
    uint32_t listener = 0, client = 0, server = 0;
    // The order matters: the listener has to listen before the client connects, and the connection
    // then waits in its queue until Accept, so one thread is enough. A constructor cannot use
    // ASSERT, so a failure here is recorded and the test goes on.
    Pair() {
        uint32_t port = 0;
        EXPECT_EQ(twRVIP_OpenListener(&listener, 0, 1, &port, 0, "127.0.0.1"), ip::kOk);
        EXPECT_EQ(twRVIP_Listen(&listener), ip::kOk);
        EXPECT_EQ(twRVIP_Connect(&client, "127.0.0.1", port, 1, "", 2), ip::kOk);
        std::string address;
        EXPECT_EQ(twRVIP_Accept(&listener, &server, address, 1), ip::kOk);
    }
    ~Pair() {
        for (uint32_t* h : {&client, &server, &listener}) {
            // A handle still 0 was never opened, as when an earlier step of the constructor
            // failed.
            if (*h) twRVIP_Close(h);
        }
    }
};

std::shared_ptr<tls::Context> ServerContext(const std::string& name) {
    std::shared_ptr<tls::Context> ctx;
    std::string detail;
    // One base name selects both files: "good" gives good.pem and good.key.
    EXPECT_EQ(tls::Context::Server({g_pki->Path(name + ".pem"), g_pki->Path(name + ".key")}, &ctx,
                                   &detail),
              ip::kOk)
        << detail;
    return ctx;
}

std::shared_ptr<tls::Context> ClientContext(bool verify, const std::string& caFile) {
    std::shared_ptr<tls::Context> ctx;
    std::string detail;
    EXPECT_EQ(tls::Context::Client({verify, caFile}, &ctx, &detail), ip::kOk) << detail;
    return ctx;
}

// The server end's handshake in a thread; the result arrives in the future.
struct ServerEnd {
    std::unique_ptr<tls::Connection> conn;
    // Declared after conn and so destroyed first: the destructor of a future from std::async waits
    // for the task, which keeps conn alive while the thread may still write it.
    std::future<int> result;
    ServerEnd(uint32_t handle, std::shared_ptr<tls::Context> ctx) {
        // The task keeps this object's address, so a ServerEnd must stay where it was built. The
        // tests declare it after their Pair, so the thread has ended before the handles are
        // closed.
        result = std::async(std::launch::async, [this, handle, ctx] {
            std::string detail;
            return tls::Connection::Accept(handle, ctx, 3000, &conn, &detail);
        });
    }
};

struct VerifyCase {
    const char* name;
    const char* serverCert;
    bool verify;
    bool trustTestCa;
    const char* peerName;
    int expected;
    // Text the detail must contain; an empty string is found in any detail, so the successful
    // cases check nothing here.
    const char* detailPart;
};

class TlsVerifyTest : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(TlsVerifyTest, HandshakeOutcome) {
    const VerifyCase& c = GetParam();
    Pair p;
    ServerEnd server(p.server, ServerContext(c.serverCert));
    // Without the test CA the file name is empty, and the "UnknownIssuer" case expects the good
    // certificate to be refused then.
    auto ctx = ClientContext(c.verify, c.trustTestCa ? g_pki->Path("ca.pem") : "");
    std::unique_ptr<tls::Connection> conn;
    std::string detail;
    const int rc = tls::Connection::Connect(p.client, ctx, c.peerName, 3000, &conn, &detail);
    EXPECT_EQ(rc, c.expected) << detail;
    EXPECT_NE(detail.find(c.detailPart), std::string::npos) << detail;
    if (rc != ip::kOk) {
        // The server end sees the refusal rather than hanging.
        twRVIP_Close(&p.client);
        // get() also waits for the thread, whose Accept was given a limit of 3000 ms.
        EXPECT_NE(server.result.get(), ip::kOk);
        return;
    }
    EXPECT_EQ(server.result.get(), ip::kOk);
    EXPECT_TRUE(conn->Protocol() == "TLSv1.3" || conn->Protocol() == "TLSv1.2") << conn->Protocol();
}

// "NameMismatch" and "OptOutAcceptsMismatch" present the same certificate to the same peer name;
// the second turns verification off, trusts no CA and must still connect.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsVerifyTest,
    ::testing::Values(VerifyCase{"TrustedAddress", "good", true, true, "127.0.0.1", ip::kOk, ""},
                      VerifyCase{"TrustedName", "good", true, true, "localhost", ip::kOk, ""},
                      VerifyCase{"NameMismatch", "other", true, true, "127.0.0.1",
                                 tls::kVerifyFailed, "mismatch"},
                      VerifyCase{"UnknownIssuer", "good", true, false, "127.0.0.1",
                                 tls::kVerifyFailed, "local issuer"},
                      VerifyCase{"SelfSigned", "self", true, true, "127.0.0.1", tls::kVerifyFailed,
                                 "self-signed"},
                      VerifyCase{"OptOutAcceptsMismatch", "other", false, false, "127.0.0.1",
                                 ip::kOk, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TlsSetupTest, UnusableFilesAreSetupFailures) {
    std::shared_ptr<tls::Context> ctx;
    std::string detail;
    // The same ctx and detail go through all the failing calls in this test, so each check of
    // detail has to follow its own call directly.
    EXPECT_EQ(tls::Context::Client({true, "/nonexistent/ca.pem"}, &ctx, &detail),
              tls::kSetupFailed);
    EXPECT_NE(detail.find("/nonexistent/ca.pem"), std::string::npos) << detail;
    // A key file that is a certificate, and a key that belongs to another
    // certificate.
    EXPECT_EQ(
        tls::Context::Server({g_pki->Path("good.pem"), g_pki->Path("good.pem")}, &ctx, &detail),
        tls::kSetupFailed);
    EXPECT_EQ(
        tls::Context::Server({g_pki->Path("good.pem"), g_pki->Path("other.key")}, &ctx, &detail),
        tls::kSetupFailed);
    EXPECT_NE(detail.find("mismatch"), std::string::npos) << detail;
    EXPECT_EQ(
        tls::Context::Server({g_pki->Path("missing.pem"), g_pki->Path("good.key")}, &ctx, &detail),
        tls::kSetupFailed);
    // Holds only if none of the four failed calls stored a context.
    EXPECT_EQ(ctx, nullptr);
}

TEST(TlsSetupTest, ClientContextsAreShared) {
    auto a = ClientContext(true, g_pki->Path("ca.pem"));
    auto b = ClientContext(true, g_pki->Path("ca.pem"));
    auto c = ClientContext(false, "");
    // Comparing shared_ptr compares addresses: equal settings must give the very same object, not
    // just an equal one. a is still held when b is made, so this says nothing about a context
    // whose last owner has gone.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(TlsHandshakeTest, PeerThatNeverAnswersTimesOut) {
    Pair p;  // the server end reads nothing and says nothing
    std::unique_ptr<tls::Connection> conn;
    std::string detail;
    const auto start = std::chrono::steady_clock::now();
    // The TCP connection already exists, so the 200 ms cover the TLS handshake alone. The bound of
    // 2 seconds below leaves room for a slow machine.
    EXPECT_EQ(tls::Connection::Connect(p.client, ClientContext(true, ""), "127.0.0.1", 200, &conn,
                                       &detail),
              ip::kTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(conn, nullptr);
}

TEST(TlsHandshakeTest, PlainTextPeersFailBothWays) {
    {
        // A server answering in plain text (an SMTP greeting).
        Pair p;
        // The greeting is sent before the handshake starts, so it is already on its way when the
        // client looks for a TLS answer, and no server thread is needed.
        ASSERT_EQ(twRVIP_SendText(&p.server, "220 plain server ready\r\n", ip::kSendWaitAll),
                  ip::kOk);
        std::unique_ptr<tls::Connection> conn;
        std::string detail;
        EXPECT_EQ(tls::Connection::Connect(p.client, ClientContext(true, ""), "127.0.0.1", 2000,
                                           &conn, &detail),
                  tls::kHandshakeFailed);
        EXPECT_FALSE(detail.empty());
    }
    {
        // A plain HTTP request to a TLS server.
        Pair p;
        // The same in the other direction: the request is sent first, and Accept then meets plain
        // text where a handshake should begin.
        ASSERT_EQ(twRVIP_SendText(&p.client, "GET / HTTP/1.0\r\n\r\n", ip::kSendWaitAll), ip::kOk);
        std::unique_ptr<tls::Connection> conn;
        std::string detail;
        EXPECT_EQ(tls::Connection::Accept(p.server, ServerContext("good"), 2000, &conn, &detail),
                  tls::kHandshakeFailed);
    }
}

TEST(TlsDataTest, BothWaysThenCloseNotify) {
    Pair p;
    ServerEnd server(p.server, ServerContext("good"));
    std::unique_ptr<tls::Connection> conn;
    std::string detail;
    ASSERT_EQ(tls::Connection::Connect(p.client, ClientContext(true, g_pki->Path("ca.pem")),
                                       "127.0.0.1", 3000, &conn, &detail),
              ip::kOk)
        << detail;
    // After get() the server thread is done, and this thread may use server.conn.
    ASSERT_EQ(server.result.get(), ip::kOk);

    // Nothing there yet: a timed-out receive leaves the session usable.
    std::string got;
    EXPECT_EQ(conn->ReceiveMs(got, 100, 20), ip::kTimedOut);

    const std::string big(200000, 'x');
    // Sent from another thread because 200000 bytes may not fit into the socket buffers: a Send
    // waiting for room would never return if the only reader were the same thread.
    auto sent = std::async(std::launch::async, [&] { return server.conn->Send(big); });
    std::string all;
    // A receive may bring only part of the data, so the pieces are joined until the full length is
    // there; the ASSERT ends the test at the first receive that fails or times out.
    while (all.size() < big.size()) {
        ASSERT_EQ(conn->ReceiveMs(got, 65536, 2000), ip::kOk);
        all += got;
    }
    EXPECT_EQ(sent.get(), ip::kOk);
    EXPECT_EQ(all, big);

    // Short enough for the socket buffers, so one thread can send on one end and then receive on
    // the other.
    ASSERT_EQ(conn->Send("hello\r\n"), ip::kOk);
    ASSERT_EQ(server.conn->ReceiveMs(got, 100, 2000), ip::kOk);
    EXPECT_EQ(got, "hello\r\n");

    // Ends the TLS session but not the TCP connection: the peer must report kConnectionClosed
    // while the client's handle can still send.
    conn->Shutdown();
    EXPECT_EQ(server.conn->ReceiveMs(got, 100, 2000), ip::kConnectionClosed);
    // The handle is still the caller's.
    EXPECT_EQ(twRVIP_SendText(&p.client, "x", ip::kSendWaitAll), ip::kOk);
}

TEST(TlsDataTest, ClosedHandleFailsCleanly) {
    Pair p;
    ServerEnd server(p.server, ServerContext("good"));
    std::unique_ptr<tls::Connection> conn;
    std::string detail;
    ASSERT_EQ(tls::Connection::Connect(p.client, ClientContext(false, ""), "127.0.0.1", 3000, &conn,
                                       &detail),
              ip::kOk);
    ASSERT_EQ(server.result.get(), ip::kOk);
    // The handle is closed underneath a live session. Send and ReceiveMs must then report the bad
    // handle, and the Shutdown at the end only has to return.
    twRVIP_Close(&p.client);
    std::string got;
    EXPECT_EQ(conn->Send("x"), ip::kBadHandle);
    EXPECT_EQ(conn->ReceiveMs(got, 10, 10), ip::kBadHandle);
    conn->Shutdown();
}

}  // namespace
