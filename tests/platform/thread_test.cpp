// Detached threads with a chosen stack size: the callable runs once on its
// own thread with the stack asked for, keeps its move-only state, and an
// exception it throws stays in the thread.
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/thread.h"

namespace twrv::platform {
namespace {

// Carries what a detached thread saw back to the test that started it. Such a thread cannot be
// joined, so the test waits in WaitForRuns and then reads the fields under the lock. Test and
// callable share ownership, which keeps the object alive if the test gives up first.
struct Seen {
    std::mutex lock;
    std::condition_variable done;
    int runs = 0;
    std::size_t stack = 0;
    std::thread::id thread;
    int value = 0;

    // The predicate is checked before sleeping, so a run that finished earlier is not missed.
    // Returns false after 10 seconds.
    bool WaitForRuns(int n) {
        std::unique_lock<std::mutex> guard(lock);
        return done.wait_for(guard, std::chrono::seconds(10), [&] { return runs >= n; });
    }
};

// Measures the calling thread, so it must run inside the callable. A failed query gives 0, which
// fails the lower bounds below.
std::size_t OwnStackSize() {
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

TEST(DetachedThread, RunsOnceWithItsStackAndOwnsItsState) {
    auto seen = std::make_shared<Seen>();
    auto owned = std::make_unique<int>(42);
    // The unique_ptr makes this lambda move-only, so a std::function could not hold it.
    ASSERT_TRUE(StartDetachedThread(std::size_t{1} << 20, [seen, v = std::move(owned)] {
        std::lock_guard<std::mutex> guard(seen->lock);
        seen->stack = OwnStackSize();
        seen->thread = std::this_thread::get_id();
        seen->value = *v;
        ++seen->runs;
        seen->done.notify_all();
    }));
    ASSERT_TRUE(seen->WaitForRuns(1));
    std::lock_guard<std::mutex> guard(seen->lock);
    EXPECT_EQ(seen->value, 42);
    EXPECT_NE(seen->thread, std::this_thread::get_id());
    EXPECT_GE(seen->stack, std::size_t{1} << 20);
    // The upper bound shows that the requested 1 MiB was used and not a larger default.
    EXPECT_LT(seen->stack, std::size_t{2} << 20);
}

TEST(DetachedThread, ExceptionStaysInTheThreadAndTinyStacksAreRoundedUp) {
    auto seen = std::make_shared<Seen>();
    ASSERT_TRUE(StartDetachedThread(1, [seen] {
        {
            std::lock_guard<std::mutex> guard(seen->lock);
            seen->stack = OwnStackSize();
            ++seen->runs;
            seen->done.notify_all();
        }
        // An exception leaving a thread's top function calls std::terminate, so an escape would
        // end the whole test program. The run is counted before the throw, so the waiting test
        // still wakes.
        throw std::runtime_error("stays here");
    }));
    ASSERT_TRUE(seen->WaitForRuns(1));
    std::lock_guard<std::mutex> guard(seen->lock);
    EXPECT_GE(seen->stack, static_cast<std::size_t>(PTHREAD_STACK_MIN));
}

}  // namespace
}  // namespace twrv::platform
