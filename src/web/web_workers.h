// The page workers of the web server's event loop: a small pool of threads
// that build the pages of whole requests.
//
// The loop submits a request (a plain connection's socket goes along, so
// that the worker can send the answer itself) and takes the finished ones
// back after the pool's eventfd woke it. What a caller may rely on:
// - one wake-up per batch: a worker writes the eventfd only when the list
//   of finished requests was empty, so the loop takes the whole list;
// - Busy() counts a request from its Submit (the caller adds it to
//   PoolShared::inProgress) until its answer is built and perhaps sent, not
//   until the loop collects it;
// - a worker never waits for a client: its send must not block, and
//   whatever the socket did not take is left to the loop (Finished::sent);
// - the pool's end joins the idle workers and leaves one still inside a
//   builder to finish on its own: it owns its share of PoolShared;
// - the pool starts with one worker, grows with its queue up to its threads
//   and shrinks back to none when the requests stop (ElasticThreads).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "web/web_request.h"
#include "web/web_run_types.h"
#include "web/web_threads.h"

namespace twrv::web::loop {

using platform::UniqueFd;

// A page request in the pool's queue. A plain connection's socket goes with
// it, so that the worker can send the answer itself; it comes back with the
// answer. (The loop never closes a socket a worker holds.)
struct PoolJob {
    WebRequestJob job;
    UniqueFd socket;
};

struct Finished {
    uint64_t connectionId = 0;
    bool console = false;
    WebAnswer answer;
    UniqueFd socket;      // the socket the job took along
    size_t sent = 0;      // bytes of head and body the worker sent
    bool writeShut = false;  // and the sending side it shut after them
};

// The worker's send of a page: head and body in one gathered send that
// must not wait. Whatever the socket does not take at once (a slow reader,
// Shared by the loop and the workers; a worker still building when the
// loop has given up on it keeps it (and the wake descriptor) alive.
struct PoolShared {
    std::shared_ptr<WebServerRun> run;
    UniqueFd wake;
    std::mutex lock;
    std::condition_variable work;
    std::deque<PoolJob> jobs;
    std::vector<Finished> finished;
    bool stopping = false;
    ElasticThreads threads;  // the workers, guarded by lock
    // Requests handed to the pool whose worker has not finished: a worker
    // counts its request out as soon as its answer is built (and perhaps
    // sent), not when the loop collects it, so a client that has its answer
    // and comes back at once is not counted twice meanwhile.
    std::atomic<int> inProgress{0};
};

class WorkerPool {
public:
    // Starts one worker to see that threads can start; up to threads run as
    // requests queue up.
    WorkerPool(std::shared_ptr<PoolShared> shared, unsigned threads,
               uint32_t idleEndMs = kIdleThreadEndMs);
    // Drops the requests still queued, joins the idle workers and detaches
    // the busy ones.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    bool Started() const { return started_; }
    void Submit(WebRequestJob job, UniqueFd socket);
    // Moves the finished requests into out (emptied first); the two
    // vectors trade places, so neither allocates again once grown.
    void TakeFinished(std::vector<Finished>& out) {
        out.clear();
        std::lock_guard<std::mutex> lock(shared_->lock);
        out.swap(shared_->finished);
    }
    // Requests in the workers' hands.
    int Busy() const { return shared_->inProgress.load(std::memory_order_relaxed); }

private:
    std::shared_ptr<PoolShared> shared_;
    bool started_ = false;
};

}  // namespace twrv::web::loop
