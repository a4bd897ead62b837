// The page workers: the queue, the build and the worker's own send of the
// answer, and the hand-back through the pool's eventfd.
#include "web/web_workers.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <system_error>

#include "twRVLog/twRVLog.h"
#include "web/web_threads.h"

namespace twrv::web::loop {
namespace {

// an error to log) is left to the loop, so no worker waits for a client.
void SendFromWorker(Finished& done) {
    const WebAnswer& a = done.answer;
    if (!done.socket || a.file || a.head.empty()) return;
    iovec iov[2] = {{const_cast<char*>(a.head.data()), a.head.size()},
                    {const_cast<char*>(a.body.data()), a.body.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = a.body.empty() ? 1 : 2;
    ssize_t n;
    do {
        n = ::sendmsg(done.socket.Get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return;
    done.sent = static_cast<size_t>(n);
    // All of it: the FIN follows at once when the loop would send it next
    // (no hold), so the client can end the connection sooner.
    if (done.sent == a.head.size() + a.body.size() &&
        (a.endTransmission || (a.holdMs == 0 && a.graceful))) {
        ::shutdown(done.socket.Get(), SHUT_WR);
        done.writeShut = true;
    }
}

void WorkerBody(std::shared_ptr<PoolShared> pool) {
    const WebServerConfig& config = pool->run->config;
    for (;;) {
        PoolJob next;
        {
            std::unique_lock<std::mutex> lock(pool->lock);
            if (!pool->threads.WaitForWork(
                    lock, pool->work, [&] { return pool->stopping || !pool->jobs.empty(); }))
                return;  // idle for long enough; what it held goes back
            if (pool->jobs.empty()) return;  // stopping, nothing left
            next = std::move(pool->jobs.front());
            pool->jobs.pop_front();
        }
        WebRequestJob& job = next.job;
        Finished done;
        done.connectionId = job.connectionId;
        done.console = static_cast<bool>(job.console);
        done.socket = std::move(next.socket);
        if (done.console) {
            ServeConsoleMessage(config, job);
        } else {
            ProcessWebClientMessage(config, job, done.answer);
            SendFromWorker(done);
        }
        bool wake;
        {
            std::lock_guard<std::mutex> lock(pool->lock);
            // One wake-up per batch: the loop takes every finished request
            // when it wakes, so only the first of a batch needs to wake it.
            wake = pool->finished.empty();
            pool->finished.push_back(std::move(done));
        }
        pool->inProgress.fetch_sub(1, std::memory_order_relaxed);
        if (wake) WriteWake(pool->wake.Get());
    }
}

}  // namespace

WorkerPool::WorkerPool(std::shared_ptr<PoolShared> shared, unsigned threads, uint32_t idleEndMs)
    : shared_(std::move(shared)) {
    std::lock_guard<std::mutex> lock(shared_->lock);
    shared_->threads = ElasticThreads(threads, idleEndMs);
    started_ = shared_->threads.Start([pool = shared_] { WorkerBody(pool); });
}

void WorkerPool::Submit(WebRequestJob job, UniqueFd socket) {
    std::vector<std::thread> ended;
    bool running = true;
    {
        std::lock_guard<std::mutex> lock(shared_->lock);
        shared_->jobs.push_back(PoolJob{std::move(job), std::move(socket)});
        running = shared_->threads.GrowFor(shared_->jobs.size(),
                                           [pool = shared_] { WorkerBody(pool); });
        ended = shared_->threads.TakeEnded();
    }
    shared_->work.notify_one();
    JoinAll(ended);
    // The request waits for the next one to start a worker, or for its
    // deadline.
    if (!running)
        twRVLog_WriteSummarised(1, kWebModule, "WorkerPool", "s",
                                "Unable to respond to client query. Worker thread could not be "
                                "created");
}

WorkerPool::~WorkerPool() {
    std::vector<std::thread> all;
    {
        std::lock_guard<std::mutex> lock(shared_->lock);
        shared_->stopping = true;
        // Requests nobody will answer any more.
        shared_->inProgress.fetch_sub(static_cast<int>(shared_->jobs.size()),
                                      std::memory_order_relaxed);
        shared_->jobs.clear();
        all = shared_->threads.TakeAll();
    }
    shared_->work.notify_all();
    // Idle workers end at once; one still building after the shut-down
    // wait is left to finish on its own (it owns its share of the pool).
    for (std::thread& t : all) {
        if (Busy() == 0) t.join();
        else t.detach();
    }
}

}  // namespace twrv::web::loop
