// The TLS steps and the TLS workers' queue.
#include "web/web_tls_steps.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <system_error>

#include "twRVLog/twRVLog.h"
#include "web/web_run_types.h"

namespace twrv::web::loop {
namespace {

void RunTlsStepOn(TlsStep& s, std::vector<char>& buffer) {
    using tls::ServerSession;
    if (!s.session) {
        if (ServerSession::Start(s.fd, s.context, &s.made) != 0) {
            s.outcome = ServerSession::kClosed;  // no session: the connection is closed
            return;
        }
        s.session = s.made.get();
    }
    if (s.kind == TlsStep::kWrite) {
        // The answer's last piece and close_notify leave in one segment
        // (the socket has TCP_NODELAY): one wakeup of the client less,
        // about 5 % less CPU per answer on both sides.
        const bool cork = s.closeNotify;
        const int on = 1, off = 0;
        if (cork) ::setsockopt(s.fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
        while (s.written < s.size) {
            size_t n = 0;
            s.outcome = s.session->Write(s.data + s.written, s.size - s.written, &n);
            if (s.outcome != ServerSession::kDone) break;
            s.written += n;
        }
        if (s.outcome == ServerSession::kDone && s.closeNotify) {
            s.session->Shutdown();
            s.made.reset();
        }
        if (cork) ::setsockopt(s.fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
        return;
    }
    if (s.handshaking) {
        s.outcome = s.session->Handshake();
        if (s.outcome != ServerSession::kDone) return;
        s.handshakeDone = true;
    }
    // The request usually travels with the client's last handshake flight.
    while (s.bytes.size() < s.room) {
        size_t n = 0;
        s.outcome = s.session->Read(buffer.data(),
                                    std::min(buffer.size(), s.room - s.bytes.size()), &n);
        if (s.outcome != ServerSession::kDone) break;
        s.bytes.append(buffer.data(), n);
    }
}

}  // namespace

void RunTlsStep(TlsStep& s, std::vector<char>& buffer, SigpipeBlock& sigpipe) {
    RunTlsStepOn(s, buffer);
    // A write to a peer that has gone raised SIGPIPE (blocked) on this thread.
    if (s.outcome == tls::ServerSession::kClosed || s.outcome == tls::ServerSession::kFailed)
        sigpipe.Discard();
}

TlsPool::TlsPool(int wakeFd, unsigned threads, uint32_t idleEndMs)
    : wake_(wakeFd), threads_(threads, idleEndMs) {
    std::lock_guard<std::mutex> lock(lock_);
    started_ = threads_.Start([this] { Body(); });
}

TlsPool::~TlsPool() {
    std::vector<std::thread> all;
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
        all = threads_.TakeAll();
    }
    work_.notify_all();
    JoinAll(all);
}

void TlsPool::Submit(std::unique_ptr<TlsStep> step) {
    std::vector<std::thread> ended;
    bool running = true;
    {
        std::lock_guard<std::mutex> lock(lock_);
        queue_.push_back(std::move(step));
        running = threads_.GrowFor(queue_.size(), [this] { Body(); });
        ended = threads_.TakeEnded();
    }
    work_.notify_one();
    JoinAll(ended);
    // The step waits for the next one to start a worker, or for its
    // connection's deadline.
    if (!running)
        twRVLog_WriteSummarised(1, kWebModule, "TlsPool", "s",
                                "Unable to serve an HTTPS connection. TLS worker thread could not "
                                "be created");
}

void TlsPool::Body() {
    SigpipeBlock sigpipe;  // the session's writes are write(2)
    pthread_setname_np(pthread_self(), "twrv-tls");  // for top -H and perf
    std::vector<char> buffer(kTlsReadChunk);
    for (;;) {
        std::unique_ptr<TlsStep> step;
        {
            std::unique_lock<std::mutex> lock(lock_);
            if (!threads_.WaitForWork(lock, work_, [&] { return stopping_ || !queue_.empty(); }))
                return;  // idle for long enough; what it held goes back
            if (stopping_) return;  // queued steps are dropped with their connections
            step = std::move(queue_.front());
            queue_.pop_front();
        }
        RunTlsStep(*step, buffer, sigpipe);
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            wake = finished_.empty();
            finished_.push_back(std::move(step));
        }
        if (wake) WriteWake(wake_);
    }
}

}  // namespace twrv::web::loop
