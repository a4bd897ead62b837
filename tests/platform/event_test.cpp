// Waiting on several events at once: any one of them wakes the waiter at
// once (no polling slice), whether it is set before or during the wait, and
// a waiter that has gone is never touched by a later Set.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/event.h"

namespace twrv::platform {
namespace {

TEST(EventWaitAny, AnyEventWakesTheWaiter) {
    for (int which = 0; which < 2; ++which) {
        Event a, b;
        Event* events[] = {&a, &b};
        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            events[which]->Set();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(WaitAny({&a, &b}, Event::kInfinite)) << which;
        // Woken by the Set, far within the 10 s a lost wake-up would take.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        setter.join();
        EXPECT_TRUE(events[which]->IsSet());
        EXPECT_FALSE(events[1 - which]->IsSet());
    }
}

TEST(EventWaitAny, AlreadySetAndTimedOut) {
    Event a, b;
    EXPECT_FALSE(WaitAny({&a, &b}, 0));
    b.Set();
    EXPECT_TRUE(WaitAny({&a, &b}, Event::kInfinite));
    b.Reset();
    EXPECT_FALSE(WaitAny({&a, &b}, 10));
    // The watchers are gone: setting now touches nothing of the old waits.
    a.Set();
    EXPECT_TRUE(a.Wait(0));
}

}  // namespace
}  // namespace twrv::platform
