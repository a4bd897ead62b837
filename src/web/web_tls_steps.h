// The TLS steps of the HTTPS connections and the TLS workers that run them.
//
// A step is one non-blocking turn of a connection's TLS session: start the
// session if it has none, drive the handshake, read what the socket holds of
// the request, or write a piece of the answer. What a caller may rely on:
// - a step never waits on a client: what the socket cannot give or take now
//   comes back as kWantRead or kWantWrite;
// - the loop hands the session, the socket and the buffers named in the
//   step to the pool and must not touch them until the step is back;
// - a finished step is announced by one write to the wake descriptor per
//   batch (when the finished list was empty), like the page workers';
// - the pool's end finishes the steps in the workers' hands and joins them;
//   queued steps are dropped with their connections.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "twRVTLS/twRVTLS.h"
#include "web/web_threads.h"

namespace twrv::web::loop {

// A TLS worker's read buffer: one record's plain text at most.
inline constexpr size_t kTlsReadChunk = 16 * 1024;

// One turn of a connection's TLS session, done by a TLS worker: the
// handshake as far as the socket allows and then the request's bytes, or
// one piece of the answer. Every call is non-blocking, so a step never waits
// on a client; the loop keeps the readiness and the deadlines, and does not
// touch the session, the socket or the buffers named here until the step
// is back.
struct TlsStep {
    enum Kind { kRead, kWrite };
    uint64_t connectionId = 0;
    Kind kind = kRead;
    tls::ServerSession* session = nullptr;  // null: the first step starts it
    int fd = -1;                             // the connection's socket
    std::shared_ptr<tls::Context> context;
    // The session when the step owns it: one the step started, or the
    // connection's for its last write, which ends it here, so that the SSL
    // object is freed off the loop. What is left is handed back to the
    // connection.
    std::unique_ptr<tls::ServerSession> made;
    bool handshaking = false;      // in: the handshake runs first
    size_t room = 0;               // read: the most bytes to take
    const char* data = nullptr;    // write: the bytes
    size_t size = 0;
    bool closeNotify = false;      // write: then close_notify (the answer's last piece)
    // out
    tls::ServerSession::Step outcome = tls::ServerSession::kDone;
    bool handshakeDone = false;    // the handshake finished in this step
    std::string bytes;             // read: decrypted bytes
    size_t written = 0;            // write: bytes taken
};

// Runs one step on the calling thread; buffer is the worker's read buffer
// (any size above zero), sigpipe the thread's block, whose pending SIGPIPE
// is discarded after a failed step.
void RunTlsStep(TlsStep& s, std::vector<char>& buffer, SigpipeBlock& sigpipe);

// The TLS workers: a pool of their own, so that a crowd of TLS clients'
// handshakes neither wait behind pages nor take the page workers (the bound
// of requests in progress is about pages). One queue for all of them: a
// step goes to whichever worker is free first, which keeps the wait on a
// connection's path short (a queue per worker, to keep a session on one
// worker's caches, measured no faster). The queue holds at most one step
// per connection. The pool grows with its queue up to its threads and
// shrinks back to none when the steps stop (ElasticThreads). A step
// is short and never waits, so the pool is joined at the end without a
// limit.
class TlsPool {
public:
    // Starts one worker to see that threads can start (up to threads run as
    // steps queue up); the workers write wakeFd after their steps.
    TlsPool(int wakeFd, unsigned threads, uint32_t idleEndMs = kIdleThreadEndMs);
    ~TlsPool();
    TlsPool(const TlsPool&) = delete;
    TlsPool& operator=(const TlsPool&) = delete;

    bool Started() const { return started_; }
    void Submit(std::unique_ptr<TlsStep> step);
    std::vector<std::unique_ptr<TlsStep>> TakeFinished() {
        std::vector<std::unique_ptr<TlsStep>> out;
        std::lock_guard<std::mutex> lock(lock_);
        out.swap(finished_);
        return out;
    }

private:
    void Body();

    int wake_;
    std::mutex lock_;
    std::condition_variable work_;
    std::deque<std::unique_ptr<TlsStep>> queue_;
    std::vector<std::unique_ptr<TlsStep>> finished_;
    bool stopping_ = false;
    bool started_ = false;
    ElasticThreads threads_;
};

}  // namespace twrv::web::loop
