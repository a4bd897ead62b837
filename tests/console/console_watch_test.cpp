// The console program's watch of a monitor, on real loopback sockets: the
// retry timer (moved by a manual clock), what each kind of push causes, and
// several watches side by side with one monitor that never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "console/console_message.h"
#include "console/console_watch.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "twRVIP/twRVIP.h"

namespace twrv::console {
namespace {

std::string Message(int code, std::string_view body) {
    std::string m;
    EXPECT_EQ(GenerateOutboundConsoleMessage(m, code, body), 1);
    return m;
}

// Connects to a watch's port from a loopback address and sends the pieces.
void Push(unsigned port, const std::vector<std::string>& pieces, const char* from = "127.0.0.1") {
    uint32_t conn = 0;
    ASSERT_EQ(twRVIP_Connect(&conn, "127.0.0.1", port, 1, from, 5), 0);
    for (const auto& p : pieces) EXPECT_EQ(twRVIP_SendText(&conn, p, ip::kSendWaitAll), 0);
    twRVIP_Close(&conn);
}

// What a watch asked of its program, recorded from any thread.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<bool> answers;  // results of the next registrations (then: true)
    std::vector<int> registrations;
    std::vector<std::string> shown;
    int leaves = 0;
    int waits = 0;
    std::thread::id thread;

    WatchHooks Hooks() {
        WatchHooks h;
        h.registerPort = [this](unsigned, int number) {
            std::lock_guard<std::mutex> lock(mutex);
            registrations.push_back(number);
            if (answers.empty()) return true;
            const bool ok = answers.front();
            answers.pop_front();
            return ok;
        };
        h.leave = [this](unsigned) {
            std::lock_guard<std::mutex> lock(mutex);
            ++leaves;
        };
        h.show = [this](const std::string& m) {
            std::lock_guard<std::mutex> lock(mutex);
            shown.push_back(m);
            cv.notify_all();
        };
        h.waiting = [this](uint32_t) {
            std::lock_guard<std::mutex> lock(mutex);
            ++waits;
        };
        h.threadStart = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            thread = std::this_thread::get_id();
        };
        return h;
    }
    bool WaitShown(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return shown.size() >= n; });
    }
};

class WatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<platform::ManualClock>();
        // Near the wrap of the 32-bit tick, so the timer is compared by
        // difference.
        clock_->SetTick(0xFFFFF000u);
        platform::SetClock(clock_);
    }
    void TearDown() override { platform::SetClock(nullptr); }
    std::unique_ptr<MonitorWatch> OpenWatch(Recorder& r) {
        auto w = std::make_unique<MonitorWatch>("127.0.0.1", r.Hooks());
        EXPECT_EQ(w->Open(0, "127.0.0.1"), 0);
        EXPECT_NE(w->Port(), 0u);
        return w;
    }
    std::shared_ptr<platform::ManualClock> clock_;
};

TEST_F(WatchTest, UnreachableMonitorIsRetriedOnItsTimer) {
    Recorder r;
    r.answers = {false, false, true};
    auto w = OpenWatch(r);
    struct Round {
        uint32_t advanceMs;
        size_t registrations;
        bool registered;
    };
    const Round rounds[] = {
        {0, 1, false},      // the first try, at once
        {0, 1, false},      // not again before the timer runs out
        {4999, 1, false},
        {1, 2, false},      // due: the second try fails as well
        {5000, 3, true},    // the third one is taken
        {60000, 3, true},   // a registered watch does not try again
    };
    for (const auto& round : rounds) {
        clock_->Advance(round.advanceMs);
        EXPECT_TRUE(w->Step(0));
        EXPECT_EQ(r.registrations.size(), round.registrations) << "after " << round.advanceMs;
        EXPECT_EQ(w->Registered(), round.registered) << "after " << round.advanceMs;
    }
    EXPECT_EQ(r.registrations, (std::vector<int>{5, 5, 5}));
    EXPECT_EQ(r.waits, 1) << "an outage is said once";
}

TEST_F(WatchTest, PushesAreShownAndStartAndStopMoveTheRegistration) {
    Recorder r;
    auto w = OpenWatch(r);
    ASSERT_TRUE(w->Step(0));
    ASSERT_TRUE(w->Registered());

    // An alert arriving in two pieces is shown whole.
    const std::string alert = Message(8, "host##Monitor##12:00##Disk##C: is full");
    uint32_t conn = 0;
    ASSERT_EQ(twRVIP_Connect(&conn, "127.0.0.1", w->Port(), 1, "", 5), 0);
    ASSERT_EQ(twRVIP_SendText(&conn, alert.substr(0, 9), ip::kSendWaitAll), 0);
    std::thread split([&] { w->Step(2000); });
    EXPECT_EQ(twRVIP_SendText(&conn, alert.substr(9), ip::kSendWaitAll), 0);
    split.join();
    twRVIP_Close(&conn);
    ASSERT_EQ(r.shown.size(), 1u);
    EXPECT_EQ(r.shown[0], alert);

    // Another address, and the monitor's probe (connect and close), show
    // nothing.
    Push(w->Port(), {alert}, "127.0.0.2");
    EXPECT_TRUE(w->Step(2000));
    Push(w->Port(), {});
    EXPECT_TRUE(w->Step(2000));
    EXPECT_EQ(r.shown.size(), 1u);

    // A start announcement registers again as 26.
    Push(w->Port(), {Message(21, "host##Monitor")});
    EXPECT_TRUE(w->Step(2000));
    EXPECT_EQ(r.shown.size(), 2u);
    EXPECT_EQ(r.registrations, (std::vector<int>{5, 26}));

    // A stop notice puts the watch back on its timer.
    Push(w->Port(), {Message(15, "host##Monitor")});
    EXPECT_TRUE(w->Step(2000));
    EXPECT_EQ(r.shown.size(), 3u);
    EXPECT_FALSE(w->Registered());
    EXPECT_TRUE(w->Step(0));
    EXPECT_EQ(r.registrations.size(), 2u);
    clock_->Advance(kWatchRetryMs);
    EXPECT_TRUE(w->Step(0));
    EXPECT_EQ(r.registrations, (std::vector<int>{5, 26, 5}));
    EXPECT_TRUE(w->Registered());

    w->Shutdown();
    EXPECT_FALSE(w->Step(0));
}

TEST_F(WatchTest, WatchesRunSideBySideAndLeaveOnStop) {
    // Monitor A accepts the registration and never answers (its hook waits
    // until the test lets it go); monitor B is up.
    platform::Event stop, release, aWaiting;
    Recorder a, b;
    WatchHooks aHooks = a.Hooks();
    aHooks.registerPort = [&](unsigned, int) {
        aWaiting.Set();
        release.Wait(10000);
        return false;
    };
    std::vector<std::unique_ptr<MonitorWatch>> watches;
    watches.push_back(std::make_unique<MonitorWatch>("127.0.0.1", std::move(aHooks)));
    watches.push_back(std::make_unique<MonitorWatch>("127.0.0.1", b.Hooks()));
    for (auto& w : watches) ASSERT_EQ(w->Open(0, "127.0.0.1"), 0);

    std::atomic<bool> ran{false};
    std::thread runner([&] { ran = RunWatches(watches, stop); });
    ASSERT_TRUE(aWaiting.Wait(10000));
    Push(watches[1]->Port(), {Message(8, "host##Monitor##12:00##Load##high")});
    EXPECT_TRUE(b.WaitShown(1)) << "B's push is shown while A's registration waits";

    stop.Set();
    release.Set();
    runner.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(b.leaves, 1);
    EXPECT_EQ(a.leaves, 0) << "a monitor never registered with is not left";
    EXPECT_NE(a.thread, b.thread);
    EXPECT_NE(b.thread, std::this_thread::get_id());
    EXPECT_NE(b.thread, std::thread::id());
}

}  // namespace
}  // namespace twrv::console
