// The console protocol with real sockets on 127.0.0.1: the wire format, the
// request decoder, the registry's pushes and the activity feed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/console_message.h"
#include "console/console_requests.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/system_names.h"
#include "state/monitor_state.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"
#include "log_lines.h"
#include "test_root.h"
#include "console/console_limits.h"

namespace twrv::console {
namespace {

// A file that cannot be opened reads as an empty string rather than failing, so a check for
// missing log text also passes when no log was written at all.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whatever the file held before is replaced. The stream is closed on return, so the code under
// test can read the text right after the call.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Gives the tests a constant system name. The registration answer and the banner join the two
// values as "Debian GNU/Linux 12 (bookworm) [6.1.0-test]", so they can be compared literally on
// any machine.
class FixedSystem : public platform::SystemInfoSource {
public:
    std::optional<std::string> OsReleaseText() override {
        return std::string("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    }
    std::string KernelRelease() override { return "6.1.0-test"; }
};

// A console's own listening port (any free one unless given): collects
// every message pushed to it.
class ConsoleSink {
public:
    // Listens before the thread starts, so a push sent right after construction waits in the
    // system's queue even if Run has not reached its first accept. With port 0 the system picks
    // the port, and Port() tells which one.
    explicit ConsoleSink(const char* address = "127.0.0.1", unsigned port = 0) {
        EXPECT_EQ(twRVIP_OpenListener(&listener_, port, 1, &port_, 0, address), 0);
        EXPECT_EQ(twRVIP_Listen(&listener_), 0);
        // Stop works with this copy, because the thread in Run passes listener_ by address to the
        // accept call at the same moment.
        handle_ = listener_;
        thread_ = std::thread([this] { Run(); });
    }
    ~ConsoleSink() { Stop(); }
    // The order matters: the shutdown makes the waiting accept return kShutDown, the join sees the
    // thread end, and only then is the socket closed, so Run never works on a closed listener. A
    // second call, such as the destructor's after an explicit one, finds no joinable thread and
    // returns.
    void Stop() {
        if (!thread_.joinable()) return;
        twRVIP_ShutdownListener(handle_);
        thread_.join();
        twRVIP_Close(&listener_);
    }
    unsigned Port() const { return port_; }
    // Waits (bounded) until n messages arrived; all of them.
    std::vector<std::string> WaitFor(size_t n, int limitMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The result of the wait is ignored on purpose. After a timeout the caller gets what has
        // arrived so far, and after a burst it may get more than n, so the tests check the size
        // themselves. A short limit is also used to show that nothing more comes.
        cv_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return got_.size() >= n; });
        return got_;
    }

private:
    // Takes one connection at a time and stores everything read from it as one entry, so entries
    // stand in the order in which connections were accepted. Errors other than the shutdown only
    // lead to another accept.
    void Run() {
        for (;;) {
            uint32_t conn = 0;
            std::string peer;
            const int r = twRVIP_Accept(&listener_, &conn, peer, 1);
            if (r == ip::kShutDown) return;
            if (r != 0) continue;
            std::string all, chunk;
            while (twRVIP_Receive(&conn, chunk, 65536, 5) == 0) all += chunk;
            twRVIP_Close(&conn);
            std::lock_guard<std::mutex> lock(mutex_);
            // A connection that closes without sending still adds an entry, an empty string. The
            // size of got_ therefore counts connections, not just messages with text.
            got_.push_back(all);
            cv_.notify_all();
        }
    }
    uint32_t listener_ = 0;
    uint32_t handle_ = 0;
    uint32_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> got_;
};

// A loopback "web port": each accepted connection is served as the web
// server's worker serves a complete console message.
class WebPort {
public:
    // There is no accept thread here: Exchange takes both ends of the connection itself, one
    // request at a time.
    WebPort() {
        EXPECT_EQ(twRVIP_OpenListener(&listener_, 0, 1, &port_, 0, "127.0.0.1"), 0);
        EXPECT_EQ(twRVIP_Listen(&listener_), 0);
    }
    ~WebPort() { twRVIP_Close(&listener_); }
    // Sends one request from a local address (127.0.0.x) and reads the
    // whole answer.
    std::string Exchange(const std::string& request, const char* from = "127.0.0.1") {
        uint32_t client = 0;
        // Connecting before accepting on the same thread works because the listener is already
        // listening, and the system completes the connection in its queue. The local address given
        // here is what the serving side sees as its peer.
        EXPECT_EQ(twRVIP_Connect(&client, "127.0.0.1", port_, 1, from, 5), 0);
        uint32_t served = 0;
        std::string peer;
        EXPECT_EQ(twRVIP_Accept(&listener_, &served, peer, 1), 0);
        EXPECT_EQ(peer, from);
        EXPECT_EQ(twRVIP_SendText(&client, request, ip::kSendWaitAll), 0);
        // Serving runs on a second thread so that this one can drain the answer meanwhile. On a
        // single thread, an answer larger than the socket buffers would block the sender with
        // nobody reading. The lambda holds references to locals, so the join below must come
        // before the return.
        std::thread worker([&] {
            ServeConsoleRequest(&served, request, peer, 1,
                                [&](const std::string&) { return admit.load(); }, policy);
        });
        std::string all, chunk;
        while (twRVIP_Receive(&client, chunk, 65536, 5) == 0) all += chunk;
        twRVIP_Close(&client);
        worker.join();
        return all;
    }
    // Read on the worker thread by the admission callback. Once it is false, later exchanges are
    // refused whatever the address.
    std::atomic<bool> admit{true};
    // True lets file requests through; Decode sets the same policy from its fileRequests argument.
    ConsoleRequestPolicy policy{true};

private:
    uint32_t listener_ = 0, port_ = 0;
};

class ConsoleFixture : public ::testing::Test {
protected:
    // Builds a private directory tree, log, settings, clock and empty registry for one test. The
    // settings are filled in after ResetMonitorState, so that they are laid over the reset state
    // and not the other way round.
    void SetUp() override {
        // Must be a writable array, since mkdtemp replaces the X characters in place with the name
        // it chose.
        char tmpl[] = "/tmp/twrv_console_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TWRV_ROOT", root_.c_str(), 1);
        for (const char* d : {"/etc/twrv", "/home", "/outside"})
            ASSERT_TRUE(platform::MakeDirs(root_ + d));
        log::SetSyslogEnabled(false);
        twRVLog_SetLevel(5);
        twRVLog_SetFile((root_ + "/test.log").c_str());
        state::ResetMonitorState();
        state::Settings().home = root_ + "/home";
        // Shows up as the first body field of the pushed messages, which the tests compare in
        // full.
        state::Settings().computerName = "testhost";
        state::Settings().enableWebReports = 1;
        state::Settings().enableConsoleSupport = 1;
        clock_ = std::make_shared<platform::ManualClock>();
        // Time stands still unless a test moves it, so the rate limits and the once-a-minute log
        // lines depend on Advance and not on how fast the test runs.
        clock_->SetNow(1700000000);
        clock_->SetUptime(90061);  // 1 day, 1 hour, 1 minute, 1 second
        platform::SetClock(clock_);
        platform::SetSystemInfoSource(std::make_shared<FixedSystem>());
        // The registry is shared by the whole process, so it is cleared at both ends of a test;
        // otherwise consoles of one test would receive the pushes of the next.
        ResetConsoleRegistry();
    }
    void TearDown() override {
        ResetConsoleRegistry();
        platform::SetSystemInfoSource(nullptr);
        platform::SetClock(nullptr);
        state::ResetMonitorState();
        // Takes the log and the console cache along with the tree, so nothing on disk carries over
        // to another test.
        ASSERT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0);
        ::twrv::testing::RestoreBinaryRoot();
    }
    std::string LogText() const { return ReadText(root_ + "/test.log"); }

    // What one decoded message produced. The result is 1 when there is an answer to send, refusals
    // included, and 0 when the message is dropped. The code starts at -1, which no answer uses, so
    // a dropped message can be told from one answered with 0.
    struct Decoded {
        int result = 0;
        std::string answer;
        int code = -1;
        std::string path;
        int request = 0;
    };
    // Runs the decoder directly, without a socket. The address is passed in just as a connection's
    // peer address would be, so a test can pose as any client.
    static Decoded Decode(std::string_view message, const std::string& from = "127.0.0.1",
                          bool fileRequests = true) {
        Decoded d;
        d.result = ProcessConsoleMessage(message, from, d.answer, d.code, d.path, d.request,
                                         ConsoleRequestPolicy{fileRequests});
        return d;
    }
    static int AnswerCode(const std::string& answer) {
        // The split leaves out the CSL mark: field 0 is the length and field 1 the code.
        // "CSL##34##14##Access denied##N/A##0" gives 14, and text with fewer than two fields gives
        // -1.
        const auto fields = SplitConsoleFields(answer);
        return fields.size() < 2 ? -1 : std::atoi(std::string(fields[1]).c_str());
    }
    // Frames a body with its computed length. The tests use it for requests and for expected
    // answers alike, while the literal strings in ConsoleMessageTest pin down the format itself.
    static std::string Message(int code, std::string_view body) {
        std::string m;
        EXPECT_EQ(GenerateOutboundConsoleMessage(m, code, body), 1);
        return m;
    }
    // Starts the feed as the web server does at its start.
    static void Start() {
        // Only the operation matters here; the address, port and text arguments are left empty
        // because it concerns all consoles.
        ManageConsoleClient(kOpStartedToAll, nullptr, 0, nullptr, nullptr, nullptr);
    }

    std::string root_;
    std::shared_ptr<platform::ManualClock> clock_;
};

// The stated length covers the whole message, its own digits included, so adding a digit changes
// the number being written. With code 0 and 88 body bytes the rest is 98 bytes: two digits would
// make 100, which needs three, and the result is 101. A length of 100 cannot occur.
TEST(ConsoleMessageTest, OutboundLengthCountsItsOwnDigits) {
    struct Case {
        int code;
        std::string body;
        std::string expected;
    } cases[] = {
        {14, "Access denied##N/A##0", "CSL##34##14##Access denied##N/A##0"},
        {0, "", "CSL##12##0##"},
        {5, "5000", "CSL##16##5##5000"},
        // 9 bytes of frame + 2 digits + 88 = 99; one more byte needs a third digit.
        {0, std::string(87, 'x'), "CSL##99##0##" + std::string(87, 'x')},
        {0, std::string(88, 'x'), "CSL##101##0##" + std::string(88, 'x')},
    };
    for (const Case& c : cases) {
        std::string m;
        ASSERT_EQ(GenerateOutboundConsoleMessage(m, c.code, c.body), 1);
        EXPECT_EQ(m, c.expected);
        EXPECT_EQ(ConsoleMessageLength(m), m.size());
    }
}

TEST(ConsoleMessageTest, CompleteOnlyWhenTheStatedLengthArrived) {
    // The header "CSL##40##16##" is 13 bytes, and 27 more make the stated 40. One byte less must
    // still count as incomplete.
    const std::string whole = "CSL##40##16##" + std::string(27, 'a');
    ASSERT_EQ(whole.size(), 40u);
    EXPECT_EQ(CheckCompleteConsoleMessage(whole.substr(0, 30)), 0);
    EXPECT_EQ(CheckCompleteConsoleMessage(whole.substr(0, 39)), 0);
    EXPECT_EQ(CheckCompleteConsoleMessage(whole), 1);
    // Incomplete means that more bytes may still help, malformed that none can. "CSL##1" may go on
    // with another digit, but in "CSL##12a" the letter spoils the number before its separator has
    // arrived. The mark is matched in either case, and a length field of 50 digits is refused for
    // its size alone.
    struct Case {
        std::string received;
        LengthState state;
    } cases[] = {
        {"CSL#", LengthState::kIncomplete},
        {"CSL##1", LengthState::kIncomplete},  // the field may still be arriving
        {"csl##13##99##", LengthState::kComplete},
        {"CSL##0##5##", LengthState::kMalformed},
        {"CSL##x1##5##", LengthState::kMalformed},
        {"CSL##12a", LengthState::kMalformed},
        {"CSL##" + std::string(50, '9') + "##", LengthState::kMalformed},
        {"CSL##" + std::string(49, '9') + "##", LengthState::kIncomplete},  // never reached
    };
    for (const Case& c : cases) EXPECT_EQ(ConsoleLengthState(c.received), c.state) << c.received;
}

TEST_F(ConsoleFixture, RegistrationIsAnsweredWithSixFields) {
    // The stored value comes back unchanged as the first body field of the registration answer.
    ASSERT_EQ(twRVREG_WriteText(kProductKey, "LastConfigUpdateTime", "December 18, 2026 10:00:00"),
              kRegOk);
    // The body carries only the port; the address of the entry is the one the message came from,
    // as the check of known[0] below shows.
    const Decoded d = Decode("CSL##16##5##5000", "127.0.0.9");
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.answer, Message(0, "December 18, 2026 10:00:00##1######Debian GNU/Linux 12 "
                                   "(bookworm) [6.1.0-test]##4.3"));
    const auto fields = SplitConsoleFields(d.answer);
    ASSERT_EQ(fields.size(), 8u);  // length, code and the six body fields
    // Fields 4 and 5 come from the run "##1######". They are empty but keep their places, so the
    // split must not merge neighbouring separators, or the system name would move forward two
    // fields.
    EXPECT_EQ(fields[4], "");
    EXPECT_EQ(fields[5], "");
    const auto known = KnownConsoles();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].address, "127.0.0.9");
    EXPECT_EQ(known[0].port, 5000u);
    // Registering again: still one entry.
    EXPECT_EQ(Decode(Message(26, "5000"), "127.0.0.9").code, 0);
    EXPECT_EQ(KnownConsoles().size(), 1u);
}

TEST_F(ConsoleFixture, MalformedRequestsAreLoggedAndDropped) {
    // Being well formed and being supported are separate matters: request 99 is readable, so it
    // gets an answer with code 1, while the messages that cannot be read get none. A port field
    // that is absent is reported as missing, but one that is empty, zero or too large for a port
    // (99999) is reported as not numeric.
    struct Case {
        std::string message;
        int result;
        int code;
        std::string logged;
    } cases[] = {
        {"csl##13##99##", 1, 1, "The inbound message request 99 is not supported"},
        {"CSL##12##5##", 0, -1, "The client's port number is not numeric"},
        {"CSL##10##5", 0, -1, "The client's port number is missing"},
        {"CSL##17##5##99999", 0, -1, "The client's port number is not numeric"},
        {"CSL##", 0, -1, "Inbound message length is missing"},
        {"CSL##ab##5##1", 0, -1, "Inbound message length is not numeric. The request"},
        {"CSL##6", 0, -1, "Inbound message request number is missing"},
        {"CSL##8##", 0, -1, "Inbound message request number is not numeric"},
        {"CSL##11##x##", 0, -1, "Inbound message request number is not numeric"},
        {"CSL##12##16", 0, -1, "The target file name is missing"},
        {"CSL##14##23##0", 0, -1, "The client's port number is not numeric"},
    };
    for (const Case& c : cases) {
        const Decoded d = Decode(c.message);
        EXPECT_EQ(d.result, c.result) << c.message;
        EXPECT_EQ(d.code, c.code) << c.message;
        EXPECT_NE(LogText().find(c.logged), std::string::npos) << c.message;
    }
    // None of the rejected messages may leave an entry behind, not even those whose request number
    // was that of a registration.
    EXPECT_TRUE(KnownConsoles().empty());
    // Leaving the feed as a console nobody knows.
    EXPECT_EQ(Decode("CSL##17##24##5000").code, kMsgRegistrationError);
    EXPECT_NE(LogText().find("Cannot locate client entry for RT request"), std::string::npos);
}

// Names are judged by where they finally lead, not by how they look. A link inside the home
// directory is served when its target lies there too and refused when it points outside, and a
// backslash separates directories like a slash.
TEST_F(ConsoleFixture, GetFileServesOnlyFilesInsideTheHomeDirectory) {
    WriteText(root_ + "/home/notes.txt", "home file");
    ASSERT_TRUE(platform::MakeDirs(root_ + "/home/sub1"));
    WriteText(root_ + "/home/sub1/inner.txt", "inner");
    WriteText(root_ + "/outside/secret.txt", "secret");
    ASSERT_EQ(symlink((root_ + "/outside/secret.txt").c_str(), (root_ + "/home/link").c_str()), 0);
    ASSERT_EQ(symlink("notes.txt", (root_ + "/home/local-link").c_str()), 0);
    struct Case {
        std::string name;
        int code;
    } cases[] = {
        {"notes.txt", kMsgFileFollows},
        {"sub1/inner.txt", kMsgFileFollows},
        {"sub1\\inner.txt", kMsgFileFollows},
        {"local-link", kMsgFileFollows},
        {"../outside/secret.txt", kMsgFileNotFound},
        {"sub1/../../outside/secret.txt", kMsgFileNotFound},
        {root_ + "/outside/secret.txt", kMsgFileNotFound},
        {"C:secret.txt", kMsgFileNotFound},
        {"link", kMsgFileNotFound},
        {"missing.txt", kMsgFileNotFound},
        {"sub1", kMsgFileNotFound},
    };
    for (const Case& c : cases) {
        const std::string body = c.name;
        // Refusals are answered as well, so the result is 1 for all these names, and only the code
        // and the path tell them apart.
        const Decoded d = Decode(Message(16, body));
        ASSERT_EQ(d.result, 1) << c.name;
        EXPECT_EQ(d.code, c.code) << c.name;
        // The path is what the caller opens and sends, so it may be filled in only together with
        // kMsgFileFollows.
        EXPECT_EQ(d.path.empty(), c.code != kMsgFileFollows) << c.name;
    }
    // Each refusal names the path joined with one separator, an absolute
    // name included.
    const auto lines = testing::LogMessages(LogText(), 1, "twRVConsoleHandler",
                                            "ProcessConsoleMessage");
    auto notFound = [&](const std::string& path) {
        return "Inbound GETFILE request cannot be processed because the requested file " + path +
               " was not found on this server";
    };
    // An absolute name is put under the home directory instead of replacing it. Because root_
    // starts with a slash, "/home" and the name meet at a single separator, and "C:secret.txt" is
    // kept as an ordinary file name.
    for (const std::string& path : {root_ + "/home" + root_ + "/outside/secret.txt",
                                    root_ + "/home/missing.txt", root_ + "/home/C:secret.txt"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), notFound(path)), lines.end()) << path;
}

TEST_F(ConsoleFixture, AConsoleLeavesAfterThreeFailedPushesInARow) {
    // Opened and closed again just to learn a port number on which nothing listens, so that
    // connecting to it is refused at once.
    auto flaky = std::make_unique<ConsoleSink>();
    const unsigned flakyPort = flaky->Port();
    flaky.reset();
    ConsoleSink live;
    ASSERT_EQ(ManageConsoleClient(kOpRegister, "127.0.0.1", flakyPort, nullptr, nullptr, nullptr),
              1);
    ASSERT_EQ(ManageConsoleClient(kOpRegister, "127.0.0.1", live.Port(), nullptr, nullptr, nullptr),
              1);
    // The alert is expected to return 1 even while one console is unreachable: a failed push
    // counts against that console and not against the whole call. The lambda returns nothing
    // because ASSERT_EQ needs a void function.
    auto alert = [] {
        ASSERT_EQ(ManageConsoleClient(kOpAlertToAll, nullptr, 0, "18/12/2026 10:00:00",
                                      "Disk Queue", "The queue is long"),
                  1);
    };
    // Two failures, then the console is back: the count starts again.
    alert();
    alert();
    EXPECT_EQ(KnownConsoles().size(), 2u);
    flaky = std::make_unique<ConsoleSink>("127.0.0.1", flakyPort);
    alert();
    // Seeing the message arrive proves that this push succeeded, which is what sets the failure
    // count back to zero.
    EXPECT_EQ(flaky->WaitFor(1).size(), 1u);
    flaky.reset();
    alert();
    alert();
    // Four pushes have failed by now, but never more than two in a row, so the console is still in
    // the table.
    EXPECT_EQ(KnownConsoles().size(), 2u);
    EXPECT_EQ(LogText().find("is removed from the table"), std::string::npos);
    alert();  // the third in a row
    const auto known = KnownConsoles();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].port, live.Port());
    // Every alert reached the live console, in spite of the one before it.
    const auto got = live.WaitFor(6);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], Message(8, "testhost##Tarnwell Ravelin Performance Monitor##18/12/2026 "
                                 "10:00:00##Disk Queue##The queue is long"));
    const std::string log = LogText();
    // Each failed push is one whole line, the connect error's number included.
    const std::string refused = "Unable to send console message to client 127.0.0.1 on port " +
                                std::to_string(flakyPort) +
                                ". Cannot connect to the client. Error " +
                                std::to_string(ip::kConnectRefused);
    // Five of the six alerts found the port closed: two before the console came back and three
    // after. The whole list is compared, so an extra or cut line would fail as well.
    EXPECT_EQ(testing::LogMessages(log, 1, "twRVConsoleHandler", "NotifyConsoleMessage"),
              std::vector<std::string>(5, refused));
    const std::string removed = "Console client 127.0.0.1 on port " + std::to_string(flakyPort) +
                                " is removed from the table";
    EXPECT_NE(log.find(removed), std::string::npos);
    EXPECT_EQ(log.find(removed, log.find(removed) + 1), std::string::npos);  // once
}

TEST_F(ConsoleFixture, ActivityFlowsOnlyToFeedConsolesWhileStarted) {
    ConsoleSink feed, plain;
    ManageConsoleClient(kOpRegister, "127.0.0.1", plain.Port(), nullptr, nullptr, nullptr);
    // Nobody on the feed and not started: dropped.
    EXPECT_EQ(ReportRunTimeActivity(kCompPerformance, "s", "early"), 0);
    ManageConsoleClient(kOpRunTimeOn, "127.0.0.1", feed.Port(), nullptr, nullptr, nullptr);
    ManageConsoleClient(kOpRunTimeOn, "127.0.0.1", feed.Port(), nullptr, nullptr, nullptr);
    EXPECT_EQ(RunTimeConsoleCount(), 1);  // asked twice, counted once
    // A console on the feed is not enough; activity is also dropped until the start operation has
    // run.
    EXPECT_EQ(ReportRunTimeActivity(kCompPerformance, "s", "not started"), 0);
    Start();  // 21 to both, then the three start lines to the feed console
    EXPECT_EQ(plain.WaitFor(1).size(), 1u);
    ASSERT_GE(feed.WaitFor(4).size(), 4u);
    // Each letter of the format names the type of one argument (string, int, long), and the values
    // are joined without spaces, so "Sample ", 7 and 42 give "Sample 742".
    EXPECT_EQ(ReportRunTimeActivity(kCompPerformance, "sil", "Sample ", 7, 42L), 1);
    const auto got = feed.WaitFor(5);
    ASSERT_EQ(got.size(), 5u);
    // 14/11/23 22:13.20 in UTC; the date follows local time.
    const platform::LocalTime t = platform::ToLocal(1700000000);
    char date[32];
    // Builds the expected stamp from the same local time conversion, so the test passes in any
    // time zone. Seconds follow a dot, not a colon.
    std::snprintf(date, sizeof date, "%02d/%02d/%02d %02d:%02d.%02d", t.day, t.month, t.year % 100,
                  t.hour, t.minute, t.second);
    // The two fields after the product name hold a single space each, and the activity line is the
    // last field. That is why other tests read the line with back().
    EXPECT_EQ(got[4], Message(25, std::string("testhost##Tarnwell Ravelin Performance Monitor## ## ##") +
                                      date + "   [Performance Monitor]   Sample 742"));
    // Entry 0 is the start message 21 and entries 1 to 3 are the start lines, so this is the
    // middle one of the three.
    EXPECT_NE(got[2].find("*** The Ravelin Monitor has started/restarted ***"), std::string::npos);
    // Asks for a second message that should never come; the 200 ms limit keeps the wait short, and
    // the one entry is the start message.
    EXPECT_EQ(plain.WaitFor(2, 200).size(), 1u);  // the plain console got no activity

    // Console support off: dropped.
    state::Settings().enableConsoleSupport = 0;
    EXPECT_EQ(ReportRunTimeActivity(kCompPerformance, "s", "off"), 0);
}

TEST_F(ConsoleFixture, ActivityLineIsCutAtItsLimitWithDots) {
    ConsoleSink feed;
    ManageConsoleClient(kOpRunTimeOn, "127.0.0.1", feed.Port(), nullptr, nullptr, nullptr);
    Start();
    ASSERT_GE(feed.WaitFor(4).size(), 4u);
    // Cutting is not a failure: the line still goes out and the call returns 1. The second string
    // begins beyond the limit, so nothing of it may appear.
    ASSERT_EQ(ReportRunTimeActivity(kCompWebServer, "ss", std::string(2000, 'a'), "dropped"), 1);
    const auto got = feed.WaitFor(5);
    ASSERT_EQ(got.size(), 5u);
    const std::string line = std::string(SplitConsoleFields(got[4]).back());
    // The limit covers the whole line, with the date, the component name and the closing dots, and
    // not just the caller's text.
    EXPECT_EQ(line.size(), kActivityLineMax);
    EXPECT_EQ(line.substr(line.size() - 4), "a...");
    EXPECT_EQ(line.find("dropped"), std::string::npos);
}

TEST_F(ConsoleFixture, ActivityFromOtherThreadsDuringABroadcastIsDropped) {
    ConsoleSink feed;
    ManageConsoleClient(kOpRunTimeOn, "127.0.0.1", feed.Port(), nullptr, nullptr, nullptr);
    Start();
    ASSERT_GE(feed.WaitFor(4).size(), 4u);
    // This thread holds the list lock, as a broadcast does: another thread's
    // line is dropped at once, this thread's own line goes out.
    std::lock_guard<std::recursive_mutex> hold(state::Locks().consoleClientList);
    int other = -1;
    std::thread t([&] { other = ReportRunTimeActivity(kCompAlertNotify, "s", "other thread"); });
    // The join comes while the lock is still held. If reporting waited for the lock instead of
    // giving up, the two threads would wait for each other and the test would hang here.
    t.join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(ReportRunTimeActivity(kCompAlertNotify, "s", "holder"), 1);
    const auto got = feed.WaitFor(5);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_NE(got[4].find("holder"), std::string::npos);
}

TEST_F(ConsoleFixture, CacheKeepsConsolesAcrossAStopAndChecksThemOnLoad) {
    ConsoleSink a, b;
    ManageConsoleClient(kOpRegister, "127.0.0.1", a.Port(), nullptr, nullptr, nullptr);
    ManageConsoleClient(kOpRunTimeOn, "127.0.0.1", b.Port(), nullptr, nullptr, nullptr);
    // Stopping writes the cache first-hand from the registry and leaves the table empty, so the
    // entries found after the load below can only come from the file.
    ASSERT_EQ(ManageConsoleClient(kOpShutDown, nullptr, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(KnownConsoles().empty());
    // One "address,port" line for each console, in the order of registration. Console b was on the
    // feed, but its line carries no mark of that.
    EXPECT_EQ(ReadText(ConsoleCachePath()), "127.0.0.1," + std::to_string(a.Port()) +
                                                "\n127.0.0.1," + std::to_string(b.Port()) + "\n");
    // An administrator's file: a feed console, one that is gone, a bad line.
    auto gone = std::make_unique<ConsoleSink>();
    const unsigned gonePort = gone->Port();
    gone.reset();
    // The third field, "rtactivity", puts a console back on the feed, and a Windows line end after
    // it is accepted. The port where nobody listens, the line without a port and port 0 are
    // skipped, and the load still returns 1.
    WriteText(ConsoleCachePath(), "127.0.0.1," + std::to_string(b.Port()) + ",rtactivity\r\n" +
                                      "127.0.0.1," + std::to_string(gonePort) + "\n" +
                                      "no port here\n127.0.0.1,0\n");
    ASSERT_EQ(ManageConsoleClient(kOpLoadCache, nullptr, 0, nullptr, nullptr, nullptr), 1);
    const auto known = KnownConsoles();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].port, b.Port());
    EXPECT_EQ(known[0].runTime, 1);
}

TEST_F(ConsoleFixture, ServedOnAConnection) {
    WriteText(root_ + "/home/notes.txt", "home file bytes");
    ConsoleSink feed;
    WebPort web;
    auto exchange = [&](const std::string& request) { return web.Exchange(request); };
    // The file's bytes follow the framed answer directly and are not part of its stated length, so
    // a reader takes the message by its length and the rest as the file.
    EXPECT_EQ(exchange(Message(16, "notes.txt")),
              Message(18, "The requested file is about to be sent") + "home file bytes");
    EXPECT_EQ(exchange(Message(16, "../x")),
              Message(17, "The requested file was not found on this server"));
    EXPECT_EQ(exchange("CSL##12##5##"), "");  // dropped: no answer, closed
    // Joining the feed: the answer, then the banner lines pushed to the port.
    Start();
    EXPECT_EQ(exchange(Message(23, std::to_string(feed.Port()))), Message(0, ""));
    const auto got = feed.WaitFor(8);
    ASSERT_EQ(got.size(), 8u);
    EXPECT_NE(got[3].find("O/S : Debian GNU/Linux 12 (bookworm) [6.1.0-test]"), std::string::npos);
    // The clock's uptime of 90061 seconds is 86400 + 3600 + 60 + 1, one of each unit, so a wrong
    // division in any of them would show.
    EXPECT_NE(got[6].find("Windows Running Time : 1 day(s), 1 hour(s), 1 mins(s), 1 sec(s)"),
              std::string::npos);
    EXPECT_EQ(exchange(Message(24, std::to_string(feed.Port()))),
              Message(0, std::to_string(feed.Port())));
    EXPECT_EQ(RunTimeConsoleCount(), 0);
    // Refused by the access list.
    web.admit = false;
    // The same request would register a console if it were admitted; the refusal is sent in the
    // normal message frame before the connection closes.
    EXPECT_EQ(exchange("CSL##16##5##5000"), "CSL##34##14##Access denied##N/A##0");
    EXPECT_NE(LogText().find("Console access from the client at IP address 127.0.0.1 is forbidden"),
              std::string::npos);
}

TEST_F(ConsoleFixture, OneAddressRegistersAtMostEightConsoles) {
    WebPort web;
    const std::string refused =
        Message(2, "An error prevented Console client registration. Please try again later");
    // Registers over a real connection from the given loopback address and returns the answer's
    // code, or -1 when the connection closed without an answer.
    auto reg = [&](int request, unsigned port, const char* from) {
        const std::string answer = web.Exchange(Message(request, std::to_string(port)), from);
        return answer.empty() ? -1 : AnswerCode(answer);
    };
    for (unsigned port = 5001; port <= 5008; ++port) EXPECT_EQ(reg(5, port, "127.0.0.2"), 0);
    // The ninth port from one address is refused. The limit counts entries by address, so the
    // renewals further down pass because they add none.
    EXPECT_EQ(web.Exchange(Message(5, "5009"), "127.0.0.2"), refused);
    EXPECT_EQ(reg(23, 5010, "127.0.0.2"), 2);  // joining the feed as a new console too
    EXPECT_EQ(reg(26, 5003, "127.0.0.2"), 0);  // a known console still renews
    EXPECT_EQ(reg(23, 5004, "127.0.0.2"), 0);  // and joins the feed
    EXPECT_EQ(reg(5, 5009, "127.0.0.3"), 0);   // another address has its own share
    EXPECT_EQ(KnownConsoles().size(), 9u);
    // Only port 5004 is on the feed: the attempt with 5010 was refused and left nothing behind.
    EXPECT_EQ(RunTimeConsoleCount(), 1);

    // Refusals are logged once a minute, the next line with the count left out.
    const std::string line = "The registration request is refused from client 127.0.0.2: 8 "
                             "consoles are registered from this address already";
    auto count = [&](const std::string& text) {
        const std::string log = LogText();
        size_t n = 0;
        // Moves on by one character after each hit, so every place where the text starts is
        // counted. The text without the count is also part of the longer line that carries it.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(line), 1u);
    // One millisecond short of a minute after the first refusal, so the line stays unwritten. At
    // exactly 60000 ms the next refusal is logged and reports the two kept back, those for ports
    // 5010 and 5011.
    clock_->Advance(59999);
    EXPECT_EQ(reg(5, 5011, "127.0.0.2"), 2);
    EXPECT_EQ(count(line), 1u);
    clock_->Advance(1);
    EXPECT_EQ(reg(5, 5012, "127.0.0.2"), 2);
    EXPECT_EQ(count(line + " (2 more since the last line)"), 1u);
}

TEST_F(ConsoleFixture, FeedPushesToAConsoleAreLimitedToTwentyASecond) {
    ConsoleSink feed;
    ManageConsoleClient(kOpRunTimeOn, "127.0.0.1", feed.Port(), nullptr, nullptr, nullptr);
    Start();  // the started message and three feed lines, at tick 0
    // Three start lines and these 17 use up the 20 of the first second. The start message is not
    // counted against the rate, which is why 21 messages are expected.
    for (int i = 0; i < 17; ++i) ReportRunTimeActivity(kCompPerformance, "si", "line ", i);
    ASSERT_EQ(feed.WaitFor(21).size(), 21u);
    for (int i = 0; i < 5; ++i) ReportRunTimeActivity(kCompPerformance, "s", "over the rate");
    // Still inside the window opened at tick 0, so the line below is the sixth one dropped after
    // the five above. One more millisecond opens a new window.
    clock_->Advance(999);
    ReportRunTimeActivity(kCompPerformance, "s", "still within the second");
    clock_->Advance(1);
    // The next line that goes says how many were dropped, within the line's limit.
    ReportRunTimeActivity(kCompPerformance, "s", std::string(2000, 'a'));
    // The count starts again after the note.
    ReportRunTimeActivity(kCompPerformance, "s", "next");
    const auto got = feed.WaitFor(23);
    ASSERT_EQ(got.size(), 23u);
    for (const std::string& m : got) EXPECT_EQ(m.find("within the second"), std::string::npos);
    const std::string noted(SplitConsoleFields(got[21]).back());
    // Room for the note is taken from the text, not added to the line: the 2000 letters are cut
    // earlier so that dots and note still end at the limit.
    EXPECT_EQ(noted.size(), kActivityLineMax);
    EXPECT_EQ(noted.substr(noted.size() - 33), "a...   (6 activity lines dropped)");
    EXPECT_NE(got[22].find("]   next"), std::string::npos);
    // The note belongs to one line only, so the following one starts right after the component
    // name and mentions no drops.
    EXPECT_EQ(got[22].find("dropped"), std::string::npos);
}

// The feed's budget is shared: past 50 consoles each gets fewer pushes a
// second, never none, and a console's window follows the share it has now.
TEST(FeedBudget, ConsolesShareTheFeedsConnectionsASecond) {
    struct Case {
        size_t consoles;
        unsigned each;
    };
    // The expected shares match 1000 pushes a second divided by the number of consoles, rounded
    // down and kept between 1 and 20: 1000 / 51 is 19.6 and gives 19, while 5000 consoles still
    // get 1 each.
    for (const Case c : {Case{0, 20}, Case{1, 20}, Case{50, 20}, Case{51, 19}, Case{200, 5},
                         Case{1000, 1}, Case{5000, 1}}) {
        EXPECT_EQ(FeedLimitPerConsole(c.consoles), c.each) << c.consoles;
    }
    PushRate rate;
    int sent = 0;
    for (int i = 0; i < 30; ++i) sent += rate.Take(100, 5) ? 1 : 0;
    EXPECT_EQ(sent, 5);
    // The window opened at tick 100 and lasts 1000 ms, so 1099 still falls in it and 1100 starts
    // the next.
    EXPECT_FALSE(rate.Take(1099, 5));
    EXPECT_TRUE(rate.Take(1100, 5));
    // Fewer consoles later: the larger share counts the same window.
    for (int i = 0; i < 19; ++i) EXPECT_TRUE(rate.Take(1100, 20)) << i;
    EXPECT_FALSE(rate.Take(1100, 20));
}

TEST_F(ConsoleFixture, FileRequestsRefusedByThePolicyAnswerAccessDenied) {
    WriteText(root_ + "/home/AlertLog.txt", "alerts");
    // The file exists, so only the policy can cause the refusal. Three equal requests are each
    // answered, though the clock has not moved and the log gets a single line.
    for (int i = 0; i < 3; ++i) {
        const Decoded d = Decode(Message(16, "AlertLog.txt"), "127.0.0.1", false);
        ASSERT_EQ(d.result, 1);
        EXPECT_EQ(d.code, kMsgAccessDenied);
        EXPECT_EQ(d.answer, "CSL##34##14##Access denied##N/A##0");
        EXPECT_TRUE(d.path.empty());
    }
    const std::string log = LogText();
    const std::string line = "Console file requests are refused while every report needs the "
                             "logon. The request for file AlertLog.txt from 127.0.0.1 is refused";
    ASSERT_NE(log.find(line), std::string::npos);
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);  // once a minute
    // The same request succeeds once the policy allows files, which shows that the earlier
    // refusals left no lasting block on the client.
    EXPECT_EQ(Decode(Message(16, "AlertLog.txt"), "127.0.0.1", true).code, kMsgFileFollows);
}

}  // namespace
}  // namespace twrv::console
