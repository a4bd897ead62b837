// The TCP library against real sockets on 127.0.0.1: the results callers
// test for (-1, -4, -11, -25), waking a blocked call from another thread,
// file sends, half and graceful closes, and handle hygiene.
#include "twRVIP/twRVIP.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace ip = twrv::ip;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A listening endpoint on a free loopback port.
class Listener {
public:
    Listener() {
        EXPECT_EQ(twRVIP_OpenListener(&handle, 0, 1, &port, 0, "127.0.0.1"), ip::kOk);
        EXPECT_EQ(twRVIP_Listen(&handle), ip::kOk);
    }
    ~Listener() {
        if (handle) twRVIP_Close(&handle);
    }
    uint32_t handle = 0;
    uint32_t port = 0;
};

// A connected pair: client from connect, server from accept.
struct Pair {
    uint32_t client = 0;
    uint32_t server = 0;
    std::string clientAddress;
    ~Pair() {
        if (client) twRVIP_Close(&client);
        if (server) twRVIP_Close(&server);
    }
};

void Connect(Listener& l, Pair& p, const char* host = "127.0.0.1") {
    ASSERT_EQ(twRVIP_Connect(&p.client, host, l.port, 1, "", 2), ip::kOk);
    ASSERT_EQ(twRVIP_Accept(&l.handle, &p.server, p.clientAddress, 1), ip::kOk);
    ASSERT_NE(p.client, 0u);
    ASSERT_NE(p.server, 0u);
}

// Reads until `want` bytes arrived or the stream ends.
std::string ReadAll(uint32_t& h, std::size_t want, int* lastResult = nullptr) {
    std::string all, part;
    int rc = ip::kOk;
    while (all.size() < want) {
        rc = twRVIP_Receive(&h, part, 65536, 5);
        if (rc != ip::kOk) break;
        all += part;
    }
    if (lastResult) *lastResult = rc;
    return all;
}

std::string Pattern(std::size_t size, std::size_t start = 0) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((start + i) % 251);
    return s;
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/twrv-ip-XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

TEST(TcpLibrary, ConnectsByAddressOrNameAndCarriesTextBothWays) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Listener l;
        Pair p;
        Connect(l, p, host);
        EXPECT_EQ(p.clientAddress, "127.0.0.1");
        std::string peer;
        ASSERT_EQ(twRVIP_PeerAddress(&p.server, peer), ip::kOk);
        EXPECT_EQ(peer, "127.0.0.1");

        ASSERT_EQ(twRVIP_SendText(&p.client, "hello world", ip::kSendWaitAll), ip::kOk);
        // At most buffer size - 1 bytes, terminated.
        char buf[6];
        std::size_t got = 99;
        ASSERT_EQ(twRVIP_ReceiveWithLength(&p.server, buf, &got, 2), ip::kOk);
        EXPECT_EQ(got, 5u);
        EXPECT_STREQ(buf, "hello");
        std::string rest;
        ASSERT_EQ(twRVIP_Receive(&p.server, rest, 999, 2), ip::kOk);
        EXPECT_EQ(rest, " world");

        ASSERT_EQ(twRVIP_SendText(&p.server, "220 ready\r\n", ip::kSendTryOnce), ip::kOk);
        ASSERT_EQ(twRVIP_Receive(&p.client, rest, 999, 2), ip::kOk);
        EXPECT_EQ(rest, "220 ready\r\n");
    }
}

// The stop sequence ends the web server's accept loop from another thread,
// by a shut-down or by closing the endpoint; either way accept gives -1.
TEST(TcpLibrary, WaitingAcceptReturnsMinusOneWhenListenerEndsElsewhere) {
    for (bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "close" : "shut down");
        Listener l;
        std::promise<void> entered;
        auto accepted = std::async(std::launch::async, [&] {
            uint32_t conn = 0;
            std::string address;
            entered.set_value();
            return twRVIP_Accept(&l.handle, &conn, address, 1);
        });
        entered.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block
        const auto t0 = Clock::now();
        uint32_t h = l.handle;
        if (byClose) {
            ASSERT_EQ(twRVIP_Close(&h), ip::kOk);
        } else {
            ASSERT_EQ(twRVIP_ShutdownListener(h), ip::kOk);
        }
        ASSERT_EQ(accepted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(accepted.get(), ip::kShutDown);
        EXPECT_LT(SecondsSince(t0), 2.0);

        // And every later accept, without waiting.
        uint32_t conn = 0;
        std::string address;
        EXPECT_EQ(twRVIP_Accept(&l.handle, &conn, address, 1), ip::kShutDown);
        uint32_t c = 0;
        EXPECT_NE(twRVIP_Connect(&c, "127.0.0.1", l.port, 1, "", 2), ip::kOk);
        if (byClose) l.handle = 0;
    }
}

TEST(TcpLibrary, ReceiveTimesOutWithMinusElevenAndReportsPeerClose) {
    Listener l;
    Pair p;
    Connect(l, p);
    std::string out = "stale";
    EXPECT_EQ(twRVIP_Receive(&p.server, out, 999, 0), ip::kTimedOut);
    EXPECT_EQ(out, "");
    const auto t0 = Clock::now();
    EXPECT_EQ(twRVIP_ReceiveMs(&p.server, out, 999, 100), ip::kTimedOut);
    EXPECT_GE(SecondsSince(t0), 0.09);
    char buf[16];
    std::size_t got = 1;
    EXPECT_EQ(twRVIP_ReceiveWithLength(&p.server, buf, &got, 0), ip::kTimedOut);
    EXPECT_EQ(got, 0u);

    // A time-out leaves the connection usable.
    ASSERT_EQ(twRVIP_SendText(&p.client, "late", 1), ip::kOk);
    EXPECT_EQ(twRVIP_Receive(&p.server, out, 999, 2), ip::kOk);
    EXPECT_EQ(out, "late");

    ASSERT_EQ(twRVIP_Close(&p.client), ip::kOk);
    EXPECT_EQ(twRVIP_Receive(&p.server, out, 999, 2), ip::kConnectionClosed);
}

TEST(TcpLibrary, CloseFromAnotherThreadWakesABlockedReceive) {
    Listener l;
    Pair p;
    Connect(l, p);
    std::promise<void> entered;
    auto received = std::async(std::launch::async, [&] {
        uint32_t h = p.server;
        std::string out;
        entered.set_value();
        return twRVIP_Receive(&h, out, 999, 30);
    });
    entered.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t0 = Clock::now();
    ASSERT_EQ(twRVIP_Close(&p.server), ip::kOk);
    EXPECT_EQ(p.server, 0u);
    ASSERT_EQ(received.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(received.get(), ip::kOk);
    EXPECT_LT(SecondsSince(t0), 2.0);
}

// The web server retries a line answered -4; a retry must never repeat or
// lose bytes, so the stream the peer reads is the chunks sent, in order.
TEST(TcpLibrary, SendThatWouldBlockGivesMinusFourAndLosesNothing) {
    ip::SetSendStallLimitMs(50);
    Listener l;
    Pair p;
    Connect(l, p);
    const std::size_t chunk = 65536;
    std::size_t total = 0;
    int rc = ip::kOk;
    int calls = 0;
    for (; calls < 2000 && rc != ip::kTryAgain; ++calls) {
        std::size_t sent = 0;
        rc = twRVIP_SendText(&p.client, Pattern(chunk, total), ip::kSendTryOnce, &sent);
        total += sent;
        // 0: all went; -16: part went, then the peer took nothing for the limit.
        if (rc == ip::kTryAgain) {
            EXPECT_EQ(sent, 0u);
        } else {
            ASSERT_TRUE(rc == ip::kOk || rc == ip::kSendTimedOut) << rc;
        }
    }
    ASSERT_EQ(rc, ip::kTryAgain) << "after " << calls << " sends";
    ip::SetSendStallLimitMs(ip::kDefaultSendStallMs);

    const std::string got = ReadAll(p.server, total);
    ASSERT_EQ(got.size(), total);
    EXPECT_TRUE(got == Pattern(total)) << "stream differs from what was reported sent";
    ASSERT_EQ(twRVIP_SendText(&p.client, "end", ip::kSendTryOnce), ip::kOk);
    EXPECT_EQ(ReadAll(p.server, 3), "end");
}

TEST(TcpLibrary, SendFileSendsExactlyTheFileBytes) {
    TempDir dir;
    const std::string path = dir.path + "/image.jpg";
    const std::string content = Pattern(300000);
    std::ofstream(path, std::ios::binary) << content;
    Listener l;
    Pair p;
    Connect(l, p);
    ASSERT_EQ(twRVIP_SendFile(&p.server, path.c_str(), 30), ip::kOk);
    ASSERT_EQ(twRVIP_SendFile(&p.server, path.c_str(), 0), ip::kOk);
    const std::string got = ReadAll(p.client, 2 * content.size());
    ASSERT_EQ(got.size(), 2 * content.size());
    EXPECT_TRUE(got == content + content);

    EXPECT_EQ(twRVIP_SendFile(&p.server, (dir.path + "/missing.jpg").c_str(), 30), ip::kFileError);
    EXPECT_EQ(twRVIP_SendFile(&p.server, dir.path.c_str(), 30), ip::kFileError);
}

TEST(TcpLibrary, EndOfTransmissionHalfClosesTheConnection) {
    Listener l;
    Pair p;
    Connect(l, p);
    ASSERT_EQ(twRVIP_SendText(&p.server, "page", 0), ip::kOk);
    ASSERT_EQ(twRVIP_EndOfTransmission(&p.server), ip::kOk);
    int last = 0;
    EXPECT_EQ(ReadAll(p.client, 100, &last), "page");
    EXPECT_EQ(last, ip::kConnectionClosed);
    // The other direction still works.
    ASSERT_EQ(twRVIP_SendText(&p.client, "ack", 1), ip::kOk);
    EXPECT_EQ(ReadAll(p.server, 3), "ack");
}

// The worker closes with an unread request still queued; a plain close
// would reset the connection and could destroy the answer in flight.
TEST(TcpLibrary, GracefulCloseDeliversTheAnswerThenEndOfFile) {
    Listener l;
    Pair p;
    Connect(l, p);
    ASSERT_EQ(twRVIP_SendText(&p.client, "GET / HTTP/1.0\r\n\r\nunread", 1), ip::kOk);
    const std::string answer = Pattern(500000);
    auto closing = std::async(std::launch::async, [&] {
        uint32_t h = p.server;
        int rc = twRVIP_SendText(&h, answer, ip::kSendWaitAll);
        if (rc != ip::kOk) return rc;
        rc = twRVIP_GracefulClose(&h, 5);
        return h == 0 ? rc : -100;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the request stays unread
    int last = 0;
    const std::string got = ReadAll(p.client, answer.size() + 1, &last);
    EXPECT_EQ(last, ip::kConnectionClosed);
    EXPECT_EQ(got.size(), answer.size());
    EXPECT_TRUE(got == answer);
    ASSERT_EQ(twRVIP_Close(&p.client), ip::kOk);
    EXPECT_EQ(closing.get(), ip::kOk);
    p.server = 0;  // closed by the graceful close

    // With a peer that never closes, the limit ends the wait: 0 is at once.
    Pair q;
    Connect(l, q);
    const auto t0 = Clock::now();
    EXPECT_EQ(twRVIP_GracefulClose(&q.server, 0), ip::kOk);
    EXPECT_LT(SecondsSince(t0), 1.0);
    EXPECT_EQ(q.server, 0u);
    EXPECT_EQ(ReadAll(q.client, 1, &last), "");
    EXPECT_EQ(last, ip::kConnectionClosed);
}

TEST(TcpLibrary, BadHandlesAndRefusedOperationsGiveErrorCodes) {
    Listener l;
    Pair p;
    Connect(l, p);
    std::string s;
    uint32_t none = 0;
    uint32_t conn = 0;
    EXPECT_EQ(twRVIP_SendText(&none, "x", 1), ip::kBadHandle);
    EXPECT_EQ(twRVIP_Receive(&none, s, 10, 0), ip::kBadHandle);
    EXPECT_EQ(twRVIP_Close(&none), ip::kBadHandle);
    EXPECT_EQ(twRVIP_SendText(nullptr, "x", 1), ip::kBadHandle);
    // A listener is not a connection, and the other way round.
    EXPECT_EQ(twRVIP_SendText(&l.handle, "x", 1), ip::kBadHandle);
    EXPECT_EQ(twRVIP_Listen(&p.client), ip::kBadHandle);
    EXPECT_EQ(twRVIP_ShutdownListener(p.client), ip::kBadHandle);

    // A closed handle stays dead, and the next handle is a new number.
    uint32_t old = p.client;
    ASSERT_EQ(twRVIP_Close(&p.client), ip::kOk);
    EXPECT_EQ(p.client, 0u);
    EXPECT_EQ(twRVIP_SendText(&old, "x", 1), ip::kBadHandle);
    EXPECT_EQ(twRVIP_Close(&old), ip::kBadHandle);
    ASSERT_EQ(twRVIP_Connect(&p.client, "127.0.0.1", l.port, 1, "", 2), ip::kOk);
    EXPECT_NE(p.client, old);
    uint32_t accepted = 0;
    ASSERT_EQ(twRVIP_Accept(&l.handle, &accepted, s, 1), ip::kOk);
    EXPECT_NE(accepted, old);
    twRVIP_Close(&accepted);

    // Nothing pending: accept without waiting is a time-out.
    EXPECT_EQ(twRVIP_Accept(&l.handle, &conn, s, 0), ip::kTimedOut);

    EXPECT_EQ(twRVIP_Connect(&conn, "127.0.0.1", 0, 1, "", 1), ip::kBadArgument);
    EXPECT_EQ(twRVIP_Connect(&conn, "", 25, 1, "", 1), ip::kBadArgument);
    EXPECT_EQ(twRVIP_Connect(&conn, "127.0.0.1", l.port, 1, "not-an-address", 1),
              ip::kBadArgument);

    // A taken port; a port that nobody listens on; accept before listen.
    uint32_t second = 0;
    EXPECT_EQ(twRVIP_OpenListener(&second, l.port, 0, nullptr, 0, "127.0.0.1"), ip::kAddressInUse);
    EXPECT_EQ(second, 0u);
    uint32_t idle = 0, idlePort = 0;
    ASSERT_EQ(twRVIP_OpenListener(&idle, 0, 1, &idlePort, 0, "127.0.0.1"), ip::kOk);
    EXPECT_EQ(twRVIP_Accept(&idle, &conn, s, 0), ip::kNotListening);
    EXPECT_EQ(twRVIP_Connect(&conn, "127.0.0.1", idlePort, 1, "", 1), ip::kConnectRefused);
    EXPECT_EQ(conn, 0u);
    twRVIP_Close(&idle);
}

// SIGPIPE keeps its default action here: a send that raised it would end
// the test binary.
TEST(TcpLibrary, SendsToAClosedPeerFailWithoutSigpipe) {
    TempDir dir;
    const std::string path = dir.path + "/f.bin";
    std::ofstream(path, std::ios::binary) << Pattern(1 << 20);
    Listener l;
    Pair p;
    Connect(l, p);
    ASSERT_EQ(twRVIP_Close(&p.client), ip::kOk);
    int rc = ip::kOk;
    for (int i = 0; i < 50 && rc == ip::kOk; ++i) rc = twRVIP_SendText(&p.server, Pattern(4096), 1);
    EXPECT_TRUE(rc == ip::kConnectionClosed || rc == ip::kConnectionReset) << rc;
    rc = twRVIP_SendFile(&p.server, path.c_str(), 5);
    EXPECT_TRUE(rc == ip::kConnectionClosed || rc == ip::kConnectionReset) << rc;
}

TEST(TcpLibrary, EveryHandleIsReleased) {
    const std::size_t before = ip::OpenHandleCount();
    {
        Listener l;
        Pair p;
        Connect(l, p);
    }
    EXPECT_EQ(ip::OpenHandleCount(), before);
}

}  // namespace
