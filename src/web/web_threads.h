// Pieces the web server's event loop shares with its worker threads: the
// processors the process may use (which size both pools), the write that
// wakes the loop through its eventfd, and SIGPIPE kept off the threads that
// write to sockets.
#pragma once

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace twrv::web::loop {

// The processors this process may run on (its affinity mask, which taskset
// and cgroup cpusets narrow), at least one.
unsigned UsableProcessors();

// How long a pool's thread waits for work before it ends.
inline constexpr uint32_t kIdleThreadEndMs = 10000;

// The threads of a pool that grows with its queue and shrinks back when the
// work stops: at most `most`, none while there is nothing to do. A job queued
// while no thread waits for work starts one more; a thread that found no
// work for the idle time ends, and what it held goes with it: the
// allocator's cache of the thread (free blocks that would keep pages of the
// heap resident among the freed ones), the pages its stack touched, the TLS
// library's state for the thread; the service's next release of freed
// memory gives them back to the system. A burst therefore costs its memory
// while it lasts, not for the life of the process, and an idle server holds
// no worker at all.
//
// Every member is called with the pool's lock held; the threads TakeEnded
// returns are joined after the lock is released (an ended thread still has
// its exit to finish, which never takes the pool's lock).
class ElasticThreads {
public:
    ElasticThreads() : ElasticThreads(1, kIdleThreadEndMs) {}
    ElasticThreads(unsigned most, uint32_t idleEndMs)
        : most_(most == 0 ? 1 : most), idleEnd_(idleEndMs) {}

    // Starts one more thread running entry unless the most run already.
    // False when it could not start.
    template <typename Entry>
    bool Start(Entry&& entry) {
        if (alive_ >= most_) return false;
        try {
            threads_.emplace_back(std::forward<Entry>(entry));
        } catch (const std::system_error&) {
            return false;  // the threads that run carry the work
        }
        ++alive_;
        return true;
    }
    // After a job was queued: one more thread when the queue holds more
    // work than there are threads waiting for it. False when no thread runs
    // at all (none could start): the job waits for the next try.
    template <typename Entry>
    bool GrowFor(size_t queued, Entry&& entry) {
        if (queued > idle_) Start(std::forward<Entry>(entry));
        return alive_ > 0;
    }
    // Waits on work until ready() (work or the pool's end) and returns
    // true; false when the calling thread is to end: the idle time passed
    // without work.
    template <typename Ready>
    bool WaitForWork(std::unique_lock<std::mutex>& lock, std::condition_variable& work,
                     Ready ready) {
        ++idle_;
        const bool got = work.wait_for(lock, idleEnd_, ready);
        --idle_;
        if (got) return true;
        --alive_;
        ended_.push_back(std::this_thread::get_id());
        return false;
    }
    // The threads that ended, to be joined by the caller without the lock.
    std::vector<std::thread> TakeEnded() {
        std::vector<std::thread> out;
        if (ended_.empty()) return out;
        for (auto it = threads_.begin(); it != threads_.end();) {
            bool ended = false;
            for (const std::thread::id& id : ended_)
                if (it->get_id() == id) ended = true;
            if (ended) {
                out.push_back(std::move(*it));
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
        ended_.clear();
        return out;
    }
    // Every thread, for the pool's end (which joins or detaches them).
    std::vector<std::thread> TakeAll() {
        ended_.clear();
        return std::exchange(threads_, {});
    }
    unsigned Alive() const { return alive_; }

private:
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> ended_;  // ended, not yet taken
    unsigned most_;
    unsigned alive_ = 0;
    unsigned idle_ = 0;
    std::chrono::milliseconds idleEnd_;
};

// Joins the threads TakeEnded gave.
inline void JoinAll(std::vector<std::thread>& threads) {
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}

// Adds one to the eventfd fd, which wakes the loop waiting on it.
void WriteWake(int fd);

// Keeps SIGPIPE blocked on the loop's thread and the TLS workers: sendfile(2)
// has no MSG_NOSIGNAL, OpenSSL's socket BIO writes with write(2), and a peer
// gone in the middle of an answer must not end the process. A SIGPIPE raised
// meanwhile is discarded where it is raised.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    void Discard() {
        const timespec zero{0, 0};
        while (sigtimedwait(&set_, nullptr, &zero) == SIGPIPE) {
        }
    }

private:
    sigset_t set_{};
    sigset_t old_{};
};

}  // namespace twrv::web::loop
