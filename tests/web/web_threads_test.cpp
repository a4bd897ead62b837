// The elastic threads of the web server's pools: they grow with the queue up
// to their most and shrink back to none when the work stops.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "web/web_threads.h"

namespace twrv::web::loop {
namespace {

// A pool like the web server's, around ElasticThreads.
class Pool {
public:
    Pool(unsigned most, uint32_t idleEndMs) : threads_(most, idleEndMs) {
        std::lock_guard<std::mutex> guard(lock_);
        threads_.Start([this] { Body(); });
    }
    ~Pool() {
        std::vector<std::thread> all;
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
            all = threads_.TakeAll();
        }
        work_.notify_all();
        JoinAll(all);
    }
    void Submit(std::function<void()> job) {
        std::vector<std::thread> ended;
        {
            std::lock_guard<std::mutex> guard(lock_);
            jobs_.push_back(std::move(job));
            threads_.GrowFor(jobs_.size(), [this] { Body(); });
            ended = threads_.TakeEnded();
        }
        work_.notify_one();
        JoinAll(ended);
    }
    unsigned Alive() {
        std::lock_guard<std::mutex> guard(lock_);
        return threads_.Alive();
    }

private:
    void Body() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(lock_);
                if (!threads_.WaitForWork(lock, work_,
                                          [&] { return stopping_ || !jobs_.empty(); }))
                    return;
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex lock_;
    std::condition_variable work_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    ElasticThreads threads_;
};

// Counts that the test waits on, with a bound.
struct Counts {
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    int done = 0;
    bool open = false;

    template <typename Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, std::chrono::seconds(20), pred);
    }
    // A job that holds its thread until the gate opens.
    std::function<void()> GatedJob() {
        return [this] {
            std::unique_lock<std::mutex> l(lock);
            ++started;
            changed.notify_all();
            changed.wait_for(l, std::chrono::seconds(20), [&] { return open; });
            ++done;
            changed.notify_all();
        };
    }
};

bool AliveBecomes(Pool& pool, unsigned n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pool.Alive() != n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(ElasticThreadsTest, GrowsWithTheQueueUpToItsMostAndShrinksBackToNone) {
    Pool pool(3, 0);  // a thread without work ends at once
    Counts c;
    for (int i = 0; i < 5; ++i) pool.Submit(c.GatedJob());
    ASSERT_TRUE(c.WaitFor([&] { return c.started == 3; }));
    EXPECT_EQ(pool.Alive(), 3u);  // never more than the most, however long the queue
    {
        std::lock_guard<std::mutex> l(c.lock);
        c.open = true;
    }
    c.changed.notify_all();
    ASSERT_TRUE(c.WaitFor([&] { return c.done == 5; }));
    ASSERT_TRUE(AliveBecomes(pool, 0));
    // A new burst starts threads again (the ended ones are joined on the
    // way).
    c.open = false;
    c.started = c.done = 0;
    pool.Submit(c.GatedJob());
    pool.Submit(c.GatedJob());
    ASSERT_TRUE(c.WaitFor([&] { return c.started == 2; }));
    EXPECT_GE(pool.Alive(), 2u);
    {
        std::lock_guard<std::mutex> l(c.lock);
        c.open = true;
    }
    c.changed.notify_all();
    ASSERT_TRUE(c.WaitFor([&] { return c.done == 2; }));
}

TEST(ElasticThreadsTest, ThreadsWithinTheIdleTimeStayAndTheEndJoinsThemAll) {
    Counts c;
    {
        Pool pool(2, 60000);
        pool.Submit(c.GatedJob());
        pool.Submit(c.GatedJob());
        ASSERT_TRUE(c.WaitFor([&] { return c.started == 2; }));
        {
            std::lock_guard<std::mutex> l(c.lock);
            c.open = true;
        }
        c.changed.notify_all();
        ASSERT_TRUE(c.WaitFor([&] { return c.done == 2; }));
        EXPECT_EQ(pool.Alive(), 2u);
    }  // the end wakes and joins both
}

}  // namespace
}  // namespace twrv::web::loop
