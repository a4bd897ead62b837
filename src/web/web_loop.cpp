// The event loop of the web server and its worker pool.
//
// Every connection is a small state machine driven by epoll readiness and
// one deadline at a time:
//   reading  - the request arrives (each wait for data at most
//              receiveWaitMs, the whole request within requestLimitMs, at
//              most kMaxMessageBytes);
//   working  - a whole page request is in a worker's hands (no events);
//   writing  - the answer goes out (head and body in one gathered send,
//              an image's file after its head with sendfile), the whole
//              answer within requestLimitMs however slowly the peer reads;
//   holding  - the 501 and 403 refusals keep the connection a while;
//   draining - the graceful close: the sending side is shut, input is read
//              off until the peer's end of file or the close limit.
// Deadlines sit in one ordered set, so the loop sleeps in epoll_wait until
// the next event or deadline and not a moment longer: an idle server with
// no connection does not wake at all.
#include "web/web_loop.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "console/console.h"
#include "platform/unique_fd.h"
#include "state/monitor_state.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"
#include "twRVTLS/twRVTLS.h"
#include "web/client_limits.h"
#include "web/web_params.h"
#include "web/web_request.h"

namespace twrv::web {
namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using platform::UniqueFd;

constexpr const char* kFn = "EmbeddedWebServer";
constexpr const char* kWorkerFn = "ProcessWebClientMessage";

constexpr const char* kServerShutdown = "The Server is being shutdown. The thread will close";
constexpr const char* kTooLarge =
    "Unable to retrieve inbound HTTP/IP request. The request is larger than the server accepts";
constexpr const char* kTooLargeText = "The request is larger than the server accepts.";
constexpr const char* kTooSlow =
    "Unable to retrieve inbound HTTP/IP request. The request did not arrive within the time "
    "allowed";
constexpr const char* kTooBusyText =
    "The request cannot be processed at this time. The amount of traffic exceeds the Web "
    "server's maximum capacity at the current time. Please retry the request again.<BR>If it "
    "continues to fail, please contact your System Administrator";

// epoll data of the two fixed descriptors; connections count from kFirstId.
constexpr uint64_t kWakeId = 0;
constexpr uint64_t kListenerId = 1;
constexpr uint64_t kTlsListenerId = 2;
constexpr uint64_t kFirstId = 3;
// An image's file goes into TLS in pieces of this size.
constexpr size_t kTlsFileChunk = 64 * 1024;
// A TLS worker's read buffer: one record's plain text at most.
constexpr size_t kTlsReadChunk = 16 * 1024;
// Pause of the listener after an accept error other than the known ones
// (out of descriptors, say), so that a queued connection cannot spin the loop.
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(1000);
// Connections accepted in one turn of the loop before it looks at the others.
constexpr int kAcceptBatch = 64;
// Reads of discarded input per readiness event of a closing connection.
constexpr int kDrainReadsPerEvent = 16;
// Bytes given to one sendfile call.
constexpr size_t kSendFileChunk = size_t{1} << 20;
// The most workers the pool starts, whatever the admission limit.
constexpr unsigned kMaxPoolThreads = 4;
// The most TLS workers (handshakes and records of the HTTPS port).
constexpr unsigned kMaxTlsThreads = 4;

void Activity(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    ReportRunTimeActivity(console::kCompWebServer, "sss", a, b, c);
}

// The processors this process may run on (its affinity mask, which taskset
// and cgroup cpusets narrow), at least one.
unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void WriteWake(int fd) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

// ---- The loop's wake-up, reachable from ShutDownWebListener -------------------

std::mutex g_wakeLock;
int g_wakeFd = -1;

// ---- The worker pool ---------------------------------------------------------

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
    // Requests handed to the pool whose worker has not finished: a worker
    // counts its request out as soon as its answer is built (and perhaps
    // sent), not when the loop collects it, so a client that has its answer
    // and comes back at once is not counted twice meanwhile.
    std::atomic<int> inProgress{0};
};

void WorkerBody(std::shared_ptr<PoolShared> pool) {
    const WebServerConfig& config = pool->run->config;
    for (;;) {
        PoolJob next;
        {
            std::unique_lock<std::mutex> lock(pool->lock);
            pool->work.wait(lock, [&] { return pool->stopping || !pool->jobs.empty(); });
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

class WorkerPool {
public:
    WorkerPool(std::shared_ptr<PoolShared> shared, unsigned threads) : shared_(std::move(shared)) {
        for (unsigned i = 0; i < threads; ++i) {
            try {
                threads_.emplace_back(WorkerBody, shared_);
            } catch (const std::system_error&) {
                break;  // fewer workers; the first one is checked by the caller
            }
        }
    }
    ~WorkerPool() {
        {
            std::lock_guard<std::mutex> lock(shared_->lock);
            shared_->stopping = true;
            // Requests nobody will answer any more.
            shared_->inProgress.fetch_sub(static_cast<int>(shared_->jobs.size()),
                                          std::memory_order_relaxed);
            shared_->jobs.clear();
        }
        shared_->work.notify_all();
        // Idle workers end at once; one still building after the shut-down
        // wait is left to finish on its own (it owns its share of the pool).
        for (std::thread& t : threads_) {
            if (Busy() == 0) t.join();
            else t.detach();
        }
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    bool Started() const { return !threads_.empty(); }
    void Submit(WebRequestJob job, UniqueFd socket) {
        {
            std::lock_guard<std::mutex> lock(shared_->lock);
            shared_->jobs.push_back(PoolJob{std::move(job), std::move(socket)});
        }
        shared_->work.notify_one();
    }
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
    std::vector<std::thread> threads_;
};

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

// ---- TLS steps ----------------------------------------------------------------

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

void RunTlsStep(TlsStep& s, std::vector<char>& buffer, SigpipeBlock& sigpipe) {
    RunTlsStepOn(s, buffer);
    // A write to a peer that has gone raised SIGPIPE (blocked) on this thread.
    if (s.outcome == tls::ServerSession::kClosed || s.outcome == tls::ServerSession::kFailed)
        sigpipe.Discard();
}

// The TLS workers: a few long-lived threads for the TLS steps only, so that
// handshakes neither wait behind pages nor take the page workers (the bound
// of requests in progress is about pages). One queue for all of them: a
// step goes to whichever worker is free first, which keeps the wait on a
// connection's path short (a queue per worker, to keep a session on one
// worker's caches, measured no faster). The queue holds at most one step
// per connection. A step is short and never waits, so the pool is joined at
// the end without a limit.
class TlsPool {
public:
    TlsPool(int wakeFd, unsigned threads) : wake_(wakeFd) {
        for (unsigned i = 0; i < threads; ++i) {
            try {
                threads_.emplace_back([this] { Body(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~TlsPool() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    TlsPool(const TlsPool&) = delete;
    TlsPool& operator=(const TlsPool&) = delete;

    bool Started() const { return !threads_.empty(); }
    void Submit(std::unique_ptr<TlsStep> step) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            queue_.push_back(std::move(step));
        }
        work_.notify_one();
    }
    std::vector<std::unique_ptr<TlsStep>> TakeFinished() {
        std::vector<std::unique_ptr<TlsStep>> out;
        std::lock_guard<std::mutex> lock(lock_);
        out.swap(finished_);
        return out;
    }

private:
    void Body() {
        SigpipeBlock sigpipe;  // the session's writes are write(2)
        pthread_setname_np(pthread_self(), "twrv-tls");  // for top -H and perf
        std::vector<char> buffer(kTlsReadChunk);
        for (;;) {
            std::unique_ptr<TlsStep> step;
            {
                std::unique_lock<std::mutex> lock(lock_);
                work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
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

    int wake_;
    std::mutex lock_;
    std::condition_variable work_;
    std::deque<std::unique_ptr<TlsStep>> queue_;
    std::vector<std::unique_ptr<TlsStep>> finished_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// ---- Connections -------------------------------------------------------------

enum class State { kReading, kWorking, kWriting, kHolding, kDraining };

struct Connection {
    uint64_t id = 0;
    UniqueFd fd;               // empty while a worker holds the socket
    int sock = -1;             // its number, for epoll while a worker holds it
    std::string address;
    bool admitted = false;
    State state = State::kReading;
    uint32_t watched = 0;      // the epoll events asked for (0: not registered)
    TimePoint acceptedAt;
    TimePoint deadline{};      // in the loop's deadline set when hasDeadline
    bool hasDeadline = false;
    std::string in;            // the request so far
    bool invalidLogged = false; // a console length that can never be whole, logged
    WebAnswer answer;
    size_t textSent = 0;       // of head and body
    bool writeShut = false;    // the sending side is shut already
    off_t fileOffset = 0;
    std::list<uint64_t>::iterator byAddress;
    // HTTPS: the session (declared after fd, so it goes first), whether its
    // handshake is still running, and the piece of an image being sent.
    std::unique_ptr<tls::ServerSession> tls;  // started by the first TLS step
    bool overTls = false;
    bool handshaking = false;
    std::string tlsChunk;
    size_t tlsChunkSent = 0;
    // A TLS step of this connection is in a TLS worker's hands: the loop
    // leaves its session, socket and buffers alone (and does not close it)
    // until the step is back; a deadline that passes meanwhile is acted on
    // then.
    bool tlsBusy = false;
    bool expiredWhileBusy = false;
};

// Adds the Secure attribute to each cookie of an answer's header block, for
// answers that go out over HTTPS.
void MarkCookiesSecure(std::string& head) {
    constexpr std::string_view kCookie = "\r\nSet-Cookie: ";
    size_t at = 0;
    while ((at = head.find(kCookie, at)) != std::string::npos) {
        const size_t end = head.find("\r\n", at + 2);
        if (end == std::string::npos) break;
        head.insert(end, "; Secure");
        at = end + 8;
    }
}

// Tells a browser to use HTTPS only for this host for a year (RFC 6797),
// for answers that go out over HTTPS: the header goes at the end of the
// header block, before the empty line. A head that is no HTTP answer is
// left as it is.
void AddStrictTransportSecurity(std::string& head) {
    constexpr std::string_view kHeader = "Strict-Transport-Security: max-age=31536000\r\n";
    if (head.rfind("HTTP/", 0) != 0) return;
    const size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) return;
    head.insert(end + 2, kHeader);
}

int SocketResult(int err) {
    switch (err) {
        case EPIPE: return ip::kConnectionClosed;
        case ECONNRESET: return ip::kConnectionReset;
        default: return ip::kSocketError;
    }
}

class EventLoop {
public:
    EventLoop(std::shared_ptr<WebServerRun> run, const ListenerHooks& hooks)
        : run_(std::move(run)), hooks_(hooks), seams_(Seams()) {}
    void Run();

private:
    // epoll
    void Watch(Connection& c, uint32_t events);
    bool WatchListener();
    void UnwatchListener();
    // timing
    void SetDeadline(Connection& c, TimePoint t);
    void ClearDeadline(Connection& c);
    int NextTimeoutMs(TimePoint now) const;
    void ExpireDeadlines(TimePoint now);
    // the listener
    void AcceptAll(TimePoint now);
    void Admit(uint32_t handle, const std::string& address, TimePoint now, bool overTls = false);
    // HTTPS
    void OpenTlsListener();
    void CloseTlsListener();
    void AcceptTls(TimePoint now);
    void SubmitTlsStep(Connection& c, std::unique_ptr<TlsStep> step);
    void TlsReadDone(Connection& c, TlsStep& s);
    void TlsHandshakeStopped(Connection& c, tls::ServerSession::Step outcome);
    void WriteAnswerTls(Connection& c);
    void TlsWriteDone(Connection& c, TlsStep& s);
    void CollectTlsSteps();
    bool MakeRoom(const std::string& address);
    void ReopenIfDue(TimePoint now);
    void BeginStop(TimePoint now);
    // one connection
    void OnEvent(uint64_t id, uint32_t events);
    void ReadRequest(Connection& c);
    bool TakeRequestBytes(Connection& c, const char* data, size_t n);
    void AwaitRequestBytes(Connection& c);
    void RequestComplete(Connection& c, MessageState st);
    void StartAnswer(Connection& c, WebAnswer answer, size_t sent = 0, bool writeShut = false);
    void WriteAnswer(Connection& c);
    void FinishAnswer(Connection& c);
    void BeginClose(Connection& c);
    void Drain(Connection& c);
    void Close(Connection& c);
    void Abort(Connection& c);
    void Expire(Connection& c, TimePoint now);
    void CollectFinished();
    void PublishCounts();
    Connection* Find(uint64_t id);

    std::shared_ptr<WebServerRun> run_;
    const ListenerHooks& hooks_;
    const WebServerSeams& seams_;
    UniqueFd epoll_;
    std::shared_ptr<PoolShared> poolShared_;
    std::unique_ptr<WorkerPool> pool_;
    std::unique_ptr<TlsPool> tlsPool_;  // while HTTPS is served
    SigpipeBlock* sigpipe_ = nullptr;

    std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
    std::unordered_map<std::string, std::list<uint64_t>> byAddress_;
    std::set<std::pair<TimePoint, uint64_t>> deadlines_;
    uint64_t nextId_ = kFirstId;
    int consoleHeld_ = 0;
    size_t maxConnections_ = 0;
    size_t perAddress_ = 0;
    std::vector<char> readBuffer_;
    std::vector<Finished> finished_;  // CollectFinished's, kept for its capacity

    int listenerFd_ = -1;           // watched listener, -1 when none
    std::shared_ptr<tls::Context> tlsContext_;
    uint32_t tlsListener_ = 0;      // the HTTPS listener (0: none)
    bool reopenPending_ = false;
    TimePoint reopenAt_{};
    bool reopenFailed_ = false;     // logged once until the open succeeds
    bool listenerPaused_ = false;
    TimePoint listenerResumeAt_{};
    bool stopping_ = false;
    TimePoint stopEnd_{};
};

Connection* EventLoop::Find(uint64_t id) {
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second.get();
}

void EventLoop::PublishCounts() {
    run_->connections = static_cast<int>(connections_.size()) + consoleHeld_;
    run_->inProgress = pool_ ? pool_->Busy() : 0;
}

void EventLoop::Watch(Connection& c, uint32_t events) {
    if (events == c.watched) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = c.id;
    if (events == 0) ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, c.sock, nullptr);
    else ::epoll_ctl(epoll_.Get(), c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.sock, &ev);
    c.watched = events;
}

bool EventLoop::WatchListener() {
    const int fd = twRVIP_ListenerDescriptor(hooks_.current());
    if (fd < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerId;
    if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    listenerFd_ = fd;
    return true;
}

void EventLoop::UnwatchListener() {
    if (listenerFd_ >= 0) ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, listenerFd_, nullptr);
    listenerFd_ = -1;
}

void EventLoop::SetDeadline(Connection& c, TimePoint t) {
    if (c.hasDeadline) {
        if (c.deadline == t) return;
        deadlines_.erase({c.deadline, c.id});
    }
    c.deadline = t;
    c.hasDeadline = true;
    deadlines_.insert({t, c.id});
}

void EventLoop::ClearDeadline(Connection& c) {
    if (c.hasDeadline) deadlines_.erase({c.deadline, c.id});
    c.hasDeadline = false;
}

int EventLoop::NextTimeoutMs(TimePoint now) const {
    bool any = false;
    TimePoint next{};
    auto consider = [&](bool on, TimePoint t) {
        if (!on) return;
        if (!any || t < next) next = t;
        any = true;
    };
    consider(!deadlines_.empty(), deadlines_.empty() ? TimePoint{} : deadlines_.begin()->first);
    consider(reopenPending_, reopenAt_);
    consider(listenerPaused_, listenerResumeAt_);
    consider(stopping_, stopEnd_);
    if (!any) return -1;  // nothing due: sleep until an event
    if (next <= now) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::min<int64_t>(ms, INT_MAX));
}

// ---- The listener --------------------------------------------------------------

void EventLoop::AcceptAll(TimePoint now) {
    for (int i = 0; i < kAcceptBatch && listenerFd_ >= 0; ++i) {
        uint32_t listener = hooks_.current();
        uint32_t connection = 0;
        std::string address;
        int r = seams_.acceptFault ? seams_.acceptFault() : 0;
        if (r == 0) r = twRVIP_Accept(&listener, &connection, address, 0);
        if (r == ip::kTimedOut) return;
        // The stop event is only tested here, never waited on.
        if (state::StopEvent().IsSet()) {
            if (connection) twRVIP_Close(&connection);
            BeginStop(now);
            return;
        }
        if (r == ip::kOk) {
            Admit(connection, address, now);
            continue;
        }
        if (r == ip::kInvalidInbound) {
            Activity("Inbound client connection was invalid from ", address);
            twRVLog_Write(2, 0, nullptr, kWebModule, kFn, "s",
                          "Invalid inbound connection detected. The Web Server is re-initialising");
            UnwatchListener();
            hooks_.close();
            reopenPending_ = true;
            reopenAt_ = now + std::chrono::milliseconds(seams_.reinitPauseMs);
            return;
        }
        if (r == ip::kShutDown) {
            BeginStop(now);
            return;
        }
        twRVLog_Write(1, 0, nullptr, kWebModule, kFn, "si",
                      "An error occurred whilst waiting for a Client connection. Error: ", r);
        UnwatchListener();
        listenerPaused_ = true;
        listenerResumeAt_ = now + kAcceptErrorPause;
        return;
    }
}

// Frees a place for a connection from address: the oldest connection still
// being read of that address when it holds its whole share, otherwise of
// the address holding the most. False when nothing can be closed.
bool EventLoop::MakeRoom(const std::string& address) {
    const auto own = byAddress_.find(address);
    const bool overShare = own != byAddress_.end() && own->second.size() >= perAddress_;
    if (!overShare && connections_.size() < maxConnections_) return true;
    const std::list<uint64_t>* from = overShare ? &own->second : nullptr;
    if (!from) {
        size_t most = 0;
        for (const auto& [addr, ids] : byAddress_)
            if (ids.size() > most) most = ids.size(), from = &ids;
    }
    if (!from) return false;
    for (const uint64_t id : *from) {
        Connection* c = Find(id);
        if (c && c->state == State::kReading && !c->tlsBusy) {
            Activity("Inbound client connection from ", c->address,
                     " was closed to make room for another");
            Close(*c);
            return true;
        }
    }
    return false;
}

void EventLoop::Admit(uint32_t handle, const std::string& address, TimePoint now, bool overTls) {
    UniqueFd fd(twRVIP_TakeDescriptor(&handle));
    if (!fd) return;
    if (!MakeRoom(address)) return;  // every place is in use by requests in progress
    auto c = std::make_unique<Connection>();
    if (overTls) {
        // TLS writes a handshake flight as several records: without this,
        // Nagle's algorithm holds the last of them until the peer's delayed
        // ACK (40 ms a handshake).
        const int one = 1;
        ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        c->overTls = true;
        c->handshaking = true;
    }
    c->id = nextId_++;
    c->fd = std::move(fd);
    c->sock = c->fd.Get();
    c->address = address;
    // The access list right after accept; images are still served to a
    // refused client, so the answer is applied when the request is known.
    c->admitted = CheckWebAccessFromClient(0, address.c_str()) == 1;
    c->acceptedAt = now;
    std::list<uint64_t>& ids = byAddress_[address];
    ids.push_back(c->id);
    c->byAddress = std::prev(ids.end());
    Connection& conn = *c;
    connections_.emplace(conn.id, std::move(c));
    Watch(conn, EPOLLIN);
    SetDeadline(conn, std::min(now + std::chrono::milliseconds(seams_.receiveWaitMs),
                               now + std::chrono::milliseconds(seams_.requestLimitMs)));
    PublishCounts();
    // A client sends its request right after its connect, so by the time
    // the loop accepts, the request has often arrived: read it now rather
    // than after another turn of the loop. (An HTTPS connection starts
    // with its handshake at the first readiness event.)
    if (!conn.tls) ReadRequest(conn);
}

void EventLoop::ReopenIfDue(TimePoint now) {
    if (!reopenPending_ || now < reopenAt_ || stopping_) return;
    reopenPending_ = false;
    const char* failedAt = "";
    const int r = hooks_.reopen(failedAt);
    if (r == 0 && WatchListener()) {
        if (reopenFailed_)
            twRVLog_Write(3, 0, nullptr, kWebModule, kFn, "sl",
                          "The web server is listening again on port ", run_->config.port);
        reopenFailed_ = false;
        return;
    }
    if (hooks_.stopRequested()) return;  // the open lost to a stop
    // One line for the whole time the port cannot be opened, then a retry
    // every pause: neither a log flood nor a spinning loop.
    if (!reopenFailed_)
        twRVLog_Write(1, 0, nullptr, kWebModule, kFn, "sisls", "The web server cannot re-open its port. Error ", r,
                      failedAt, run_->config.port, ". The open is retried until it succeeds");
    reopenFailed_ = true;
    reopenPending_ = true;
    reopenAt_ = now + std::chrono::milliseconds(std::max<uint32_t>(seams_.reinitPauseMs, 1));
}

void EventLoop::BeginStop(TimePoint now) {
    if (stopping_) return;
    if (state::StopEvent().IsSet()) {
        twRVLog_Write(3, 0, nullptr, kWebModule, kFn, "s", kServerShutdown);
    } else {
        Activity("The server is being shut down");
        twRVLog_Write(3, 0, nullptr, kWebModule, kFn, "s", "The Web server has been told to shutdown");
    }
    Activity("Shutdown request received");
    UnwatchListener();
    CloseTlsListener();
    hooks_.close();
    reopenPending_ = false;
    listenerPaused_ = false;
    stopping_ = true;
    stopEnd_ = now + std::chrono::milliseconds(seams_.workerWaitMs);
}

// ---- The HTTPS listener --------------------------------------------------------

// Opens the second port when HTTPS is configured. Whatever is wrong with it
// is logged and leaves the plain port serving as before.
void EventLoop::OpenTlsListener() {
    const WebServerConfig& cfg = run_->config;
    if (cfg.httpsPort == 0) return;
    constexpr const char* kNotServed = "HTTPS is not served: ";
    if (cfg.httpsPort < 1 || cfg.httpsPort > 65535 || cfg.httpsPort == cfg.port) {
        twRVLog_Write(1, 0, nullptr, kWebModule, kFn, "sslsl", kNotServed,
                      "the setting \"WebServerHTTPSPort\" is ", cfg.httpsPort,
                      ", not a port from 1 to 65535 other than the web server's port ", cfg.port);
        return;
    }
    if (cfg.certificateFile.empty() || cfg.keyFile.empty()) {
        twRVLog_Write(1, 0, nullptr, kWebModule, kFn, "ss", kNotServed,
                      "the settings \"WebServerCertificateFile\" and \"WebServerKeyFile\" must "
                      "name the certificate and key files");
        return;
    }
    std::string detail;
    int r = tls::Context::Server({cfg.certificateFile, cfg.keyFile}, &tlsContext_, &detail);
    if (r != 0) {
        twRVLog_Write(1, 0, nullptr, kWebModule, kFn, "ss", kNotServed,
                      detail.empty() ? tls::ErrorText(r) : detail);
        tlsContext_.reset();
        return;
    }
    tlsPool_ = std::make_unique<TlsPool>(poolShared_->wake.Get(),
                                         std::min(UsableProcessors(), kMaxTlsThreads));
    if (!tlsPool_->Started()) {
        twRVLog_Write(1, 0, nullptr, kWebModule, kFn, "ss", kNotServed,
                      "no TLS worker thread could be created");
        tlsPool_.reset();
        tlsContext_.reset();
        return;
    }
    const std::string& bind = seams_.bindAddress;
    r = twRVIP_OpenListener(&tlsListener_, static_cast<unsigned>(cfg.httpsPort), 1, nullptr, 0,
                            bind.empty() ? nullptr : bind.c_str());
    if (r == 0) r = twRVIP_Listen(&tlsListener_);
    const int fd = r == 0 ? twRVIP_ListenerDescriptor(tlsListener_) : -1;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kTlsListenerId;
    if (r != 0 || fd < 0 || ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
        twRVLog_Write(1, 0, nullptr, kWebModule, kFn, "sslsi", kNotServed, "the port ",
                      cfg.httpsPort, " cannot be opened. Error ", r != 0 ? r : ip::kSocketError);
        CloseTlsListener();
        tlsPool_.reset();
        tlsContext_.reset();
        return;
    }
    twRVLog_Write(3, 0, nullptr, kWebModule, kFn, "sl",
                  "The web server is listening for HTTPS requests on port ", cfg.httpsPort);
}

void EventLoop::CloseTlsListener() {
    if (tlsListener_ == 0) return;
    const int fd = twRVIP_ListenerDescriptor(tlsListener_);
    if (fd >= 0) ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
    twRVIP_Close(&tlsListener_);
    tlsListener_ = 0;
}

void EventLoop::AcceptTls(TimePoint now) {
    for (int i = 0; i < kAcceptBatch && tlsListener_ != 0; ++i) {
        uint32_t connection = 0;
        std::string address;
        const int r = twRVIP_Accept(&tlsListener_, &connection, address, 0);
        if (r == ip::kTimedOut) return;
        if (r == ip::kOk) {
            Admit(connection, address, now, true);
            continue;
        }
        if (connection) twRVIP_Close(&connection);
        twRVLog_Write(1, 0, nullptr, kWebModule, kFn, "sis",
                      "An error occurred whilst waiting for an HTTPS client connection. Error: ", r,
                      ". HTTPS is no longer served until the web server restarts");
        CloseTlsListener();
        return;
    }
}

void EventLoop::SubmitTlsStep(Connection& c, std::unique_ptr<TlsStep> step) {
    step->connectionId = c.id;
    step->session = step->made ? step->made.get() : c.tls.get();
    step->fd = c.fd.Get();
    if (!step->session) step->context = tlsContext_;
    c.tlsBusy = true;
    Watch(c, 0);
    tlsPool_->Submit(std::move(step));
}

// A handshake step that did not finish the handshake: wait for the socket
// (under the deadline set at accept), or log and close.
void EventLoop::TlsHandshakeStopped(Connection& c, tls::ServerSession::Step outcome) {
    switch (outcome) {
        case tls::ServerSession::kDone:
        case tls::ServerSession::kWantRead: Watch(c, EPOLLIN); return;
        case tls::ServerSession::kWantWrite: Watch(c, EPOLLOUT); return;
        case tls::ServerSession::kClosed: Close(c); return;
        case tls::ServerSession::kFailed: break;
    }
    if (c.tls->PlainText()) {
        ClientLog(c.address, 1, kWebModule, kWorkerFn, "sss", "A plain-text request from ",
                  c.address, " arrived on the HTTPS port; the connection is closed unanswered");
    } else {
        ClientLog(c.address, 2, kWebModule, kWorkerFn, "ssss", "The TLS handshake with ",
                  c.address, " failed: ", c.tls->Detail());
    }
    Close(c);
}

void EventLoop::TlsReadDone(Connection& c, TlsStep& s) {
    if (!c.tls) {
        Close(c);  // no session could be started
        return;
    }
    if (c.handshaking) {
        if (!s.handshakeDone) {
            TlsHandshakeStopped(c, s.outcome);
            return;
        }
        c.handshaking = false;
    }
    if (!s.bytes.empty() && TakeRequestBytes(c, s.bytes.data(), s.bytes.size())) return;
    switch (s.outcome) {
        case tls::ServerSession::kDone:
        case tls::ServerSession::kWantRead: Watch(c, EPOLLIN); break;
        case tls::ServerSession::kWantWrite: Watch(c, EPOLLOUT); break;
        case tls::ServerSession::kClosed:  // the peer ended before its request was whole
        case tls::ServerSession::kFailed: Close(c); return;
    }
    AwaitRequestBytes(c);
}

void EventLoop::CollectTlsSteps() {
    if (!tlsPool_) return;
    for (std::unique_ptr<TlsStep>& s : tlsPool_->TakeFinished()) {
        Connection* c = Find(s->connectionId);
        if (!c) continue;  // cannot happen: a busy connection is never closed
        c->tlsBusy = false;
        if (s->made) c->tls = std::move(s->made);
        if (c->expiredWhileBusy) {
            c->expiredWhileBusy = false;
            Expire(*c, Clock::now());
            continue;
        }
        if (s->kind == TlsStep::kRead) TlsReadDone(*c, *s);
        else TlsWriteDone(*c, *s);
    }
}

// ---- One connection ------------------------------------------------------------

void EventLoop::OnEvent(uint64_t id, uint32_t events) {
    Connection* c = Find(id);
    if (!c) return;
    switch (c->state) {
        case State::kReading: ReadRequest(*c); break;
        case State::kWriting: WriteAnswer(*c); break;
        case State::kDraining: Drain(*c); break;
        case State::kWorking:
            // A plain connection stays watched for input while its page is
            // built (no epoll change per request). Input now (the peer's
            // end, say) is looked at once the answer is out: its answer may
            // be among the finished ones already, else the watch goes.
            CollectFinished();
            c = Find(id);
            if (c && c->state == State::kWorking) Watch(*c, 0);
            break;
        case State::kHolding:
            (void)events;  // not watched in this state
            break;
    }
}

void EventLoop::ReadRequest(Connection& c) {
    if (c.overTls) {
        // The handshake (under the deadline set at accept) and the reads
        // run in a TLS worker.
        auto step = std::make_unique<TlsStep>();
        step->kind = TlsStep::kRead;
        step->handshaking = c.handshaking;
        step->room = kMaxMessageBytes + 1 - c.in.size();
        SubmitTlsStep(c, std::move(step));
        return;
    }
    for (;;) {
        const size_t room = std::min(readBuffer_.size(), kMaxMessageBytes + 1 - c.in.size());
        const ssize_t n = ::recv(c.fd.Get(), readBuffer_.data(), room, 0);
        if (n == 0) {
            Close(c);  // the peer ended before its request was whole: no answer
            return;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            Close(c);
            return;
        }
        if (TakeRequestBytes(c, readBuffer_.data(), static_cast<size_t>(n))) return;
    }
    AwaitRequestBytes(c);
}

void EventLoop::AwaitRequestBytes(Connection& c) {
    const TimePoint limit = c.acceptedAt + std::chrono::milliseconds(seams_.requestLimitMs);
    SetDeadline(c, std::min(Clock::now() + std::chrono::milliseconds(seams_.receiveWaitMs), limit));
}

// Adds bytes of the request; true when the connection has left the reading
// (answered, handed to a worker or closed).
bool EventLoop::TakeRequestBytes(Connection& c, const char* data, size_t n) {
    c.in.append(data, n);
    if (ExceedsMessageLimit(c.in)) {
        ClientLog(c.address, 1, kWebModule, kWorkerFn, "s", kTooLarge);
        if (IsHttpMessage(c.in)) {
            StartAnswer(c, ErrorAnswer(413, "Request Entity Too Large", kTooLargeText));
        } else {
            Close(c);
        }
        return true;
    }
    MessageState st = CheckMessageComplete(c.in);
    if (st == MessageState::kConsoleInvalid) {
        // It can never be whole: logged once per request, however the
        // bytes trickle in, and read on until the receive limit.
        if (!c.invalidLogged)
            ClientLog(c.address, 1, "twRVConsoleShared", "CheckCompleteConsoleMessage", "s",
                      "Inbound message length is not numeric");
        c.invalidLogged = true;
        st = MessageState::kIncomplete;
    }
    // A refused client's form is never read: its headers are enough
    // for the refusal (or its image).
    if (st == MessageState::kIncomplete && !c.admitted && StartsWithNoCase(c.in, "POST") &&
        HttpHeadersComplete(c.in))
        st = MessageState::kHttpComplete;
    if (st != MessageState::kIncomplete) {
        RequestComplete(c, st);
        return true;
    }
    if (stopping_ || state::StopEvent().IsSet()) {
        twRVLog_Write(3, 0, nullptr, kWebModule, kWorkerFn, "s", kServerShutdown);
        Close(c);
        return true;
    }
    return false;
}

void EventLoop::RequestComplete(Connection& c, MessageState st) {
    if (c.tls && st == MessageState::kConsoleComplete) {
        // The console handler speaks on the bare socket: plain port only.
        ClientLog(c.address, 1, kWebModule, kWorkerFn, "sss", "A console message from ", c.address,
                  " arrived on the HTTPS port; console messages are served on the plain port only");
        Close(c);
        return;
    }
    WebRequestJob job;
    job.connectionId = c.id;
    job.address = c.address;
    job.admitted = c.admitted;
    job.message = std::move(c.in);
    c.in = std::string();
    if (st == MessageState::kHttpComplete) {
        WebAnswer answer;
        if (PrepareWebRequest(run_->config, job, answer) == RequestStep::kAnswered) {
            StartAnswer(c, std::move(answer));
            return;
        }
    }
    // Strictly greater: up to "MaxWebServerThreads" + 1 requests in progress.
    if (pool_->Busy() > run_->config.maxThreads) {
        Activity("Inbound client connection received from ", c.address,
                 " could not be supported. No web server resources available to respond");
        LogServerBusy(kFn, c.address);
        WebAnswer busy = ErrorAnswer(500, "Server too busy", kTooBusyText);
        busy.closeLimitSeconds = 0;
        StartAnswer(c, std::move(busy));
        return;
    }
    poolShared_->inProgress.fetch_add(1, std::memory_order_relaxed);
    UniqueFd socket;
    if (st == MessageState::kConsoleComplete) {
        // The console handler talks on the connection itself: it leaves
        // the loop with the request.
        Watch(c, 0);
        job.console = std::move(c.fd);
        ++consoleHeld_;
        Close(c);
    } else {
        c.state = State::kWorking;
        ClearDeadline(c);
        // A plain socket goes with the request (the worker sends the answer
        // when the socket takes it at once); an HTTPS one stays here.
        if (c.tls) Watch(c, 0);
        else socket = std::move(c.fd);
    }
    pool_->Submit(std::move(job), std::move(socket));
    PublishCounts();
}

void EventLoop::StartAnswer(Connection& c, WebAnswer answer, size_t sent, bool writeShut) {
    c.answer = std::move(answer);
    c.textSent = sent;
    c.writeShut = writeShut;
    c.fileOffset = 0;
    if (c.tls) {
        // One buffer, so that head and body share TLS records.
        MarkCookiesSecure(c.answer.head);
        AddStrictTransportSecurity(c.answer.head);
        c.answer.head += c.answer.body;
        c.answer.body = std::string();
    }
    if (c.answer.empty() ||
        (!c.answer.file && sent > 0 && sent == c.answer.head.size() + c.answer.body.size())) {
        FinishAnswer(c);  // nothing (left) to write
        return;
    }
    c.state = State::kWriting;
    // The whole answer within the request limit, however slowly it is read.
    SetDeadline(c, Clock::now() + std::chrono::milliseconds(seams_.requestLimitMs));
    WriteAnswer(c);
}

void EventLoop::WriteAnswerTls(Connection& c) {
    WebAnswer& a = c.answer;
    for (;;) {
        const char* data = nullptr;
        size_t size = 0;
        if (c.textSent < a.head.size()) {
            data = a.head.data() + c.textSent;
            size = a.head.size() - c.textSent;
        } else if (c.tlsChunkSent < c.tlsChunk.size()) {
            data = c.tlsChunk.data() + c.tlsChunkSent;
            size = c.tlsChunk.size() - c.tlsChunkSent;
        } else if (a.file && static_cast<uint64_t>(c.fileOffset) < a.fileBytes) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(
                a.fileBytes - static_cast<uint64_t>(c.fileOffset), kTlsFileChunk));
            c.tlsChunk.resize(want);
            const ssize_t n = ::pread(a.file.Get(), c.tlsChunk.data(), want, c.fileOffset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The file got shorter than its length: the answer cannot be whole.
                LogAnswerNotSent(a, c.address, ip::kFileError);
                Close(c);
                return;
            }
            c.tlsChunk.resize(static_cast<size_t>(n));
            c.tlsChunkSent = 0;
            c.fileOffset += n;
            continue;
        } else {
            break;
        }
        // Encrypting and sending is a TLS worker's step. After the last
        // piece of an answer that ends the session it sends close_notify
        // too, as FinishAnswer or BeginClose would next.
        const bool last = c.textSent < a.head.size()
                              ? !a.file || a.fileBytes == 0
                              : static_cast<uint64_t>(c.fileOffset) >= a.fileBytes;
        auto step = std::make_unique<TlsStep>();
        step->kind = TlsStep::kWrite;
        step->data = data;
        step->size = size;
        step->closeNotify = last && (a.endTransmission || (a.holdMs == 0 && a.graceful));
        if (step->closeNotify) step->made = std::move(c.tls);  // see TlsStep::made
        SubmitTlsStep(c, std::move(step));
        return;
    }
    c.tlsChunk = std::string();
    c.tlsChunkSent = 0;
    FinishAnswer(c);
}

void EventLoop::TlsWriteDone(Connection& c, TlsStep& s) {
    (c.textSent < c.answer.head.size() ? c.textSent : c.tlsChunkSent) += s.written;
    switch (s.outcome) {
        case tls::ServerSession::kDone: WriteAnswerTls(c); return;
        case tls::ServerSession::kWantWrite: Watch(c, EPOLLOUT); return;
        case tls::ServerSession::kWantRead: Watch(c, EPOLLIN); return;
        case tls::ServerSession::kClosed:
        case tls::ServerSession::kFailed: break;
    }
    LogAnswerNotSent(c.answer, c.address, ip::kConnectionClosed);
    Close(c);
}

void EventLoop::WriteAnswer(Connection& c) {
    if (c.tls) {
        WriteAnswerTls(c);
        return;
    }
    WebAnswer& a = c.answer;
    const size_t text = a.head.size() + a.body.size();
    while (c.textSent < text) {
        iovec iov[2];
        int count = 0;
        if (c.textSent < a.head.size()) {
            iov[count++] = {a.head.data() + c.textSent, a.head.size() - c.textSent};
            if (!a.body.empty()) iov[count++] = {a.body.data(), a.body.size()};
        } else {
            const size_t at = c.textSent - a.head.size();
            iov[count++] = {a.body.data() + at, a.body.size() - at};
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(count);
        const int more = a.file && a.fileBytes > 0 ? MSG_MORE : 0;
        const ssize_t n = ::sendmsg(c.fd.Get(), &msg, MSG_NOSIGNAL | more);
        if (n > 0) {
            c.textSent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Watch(c, EPOLLOUT);
            return;
        }
        LogAnswerNotSent(a, c.address, SocketResult(errno));
        Close(c);
        return;
    }
    while (a.file && static_cast<uint64_t>(c.fileOffset) < a.fileBytes) {
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(a.fileBytes - static_cast<uint64_t>(c.fileOffset), kSendFileChunk));
        const ssize_t n = ::sendfile(c.fd.Get(), a.file.Get(), &c.fileOffset, want);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Watch(c, EPOLLOUT);
            return;
        }
        const int err = errno;
        if (n < 0 && err == EPIPE && sigpipe_) sigpipe_->Discard();
        // The file got shorter than its length: the answer cannot be whole.
        LogAnswerNotSent(a, c.address, n == 0 ? ip::kFileError : SocketResult(err));
        Close(c);
        return;
    }
    FinishAnswer(c);
}

void EventLoop::FinishAnswer(Connection& c) {
    c.answer.file.Reset();
    if (c.answer.endTransmission && !c.writeShut) {
        if (c.tls) c.tls->Shutdown();
        ::shutdown(c.fd.Get(), SHUT_WR);
        c.writeShut = true;
    }
    if (c.answer.holdMs > 0) {
        c.state = State::kHolding;
        Watch(c, 0);
        SetDeadline(c, Clock::now() + std::chrono::milliseconds(c.answer.holdMs));
        c.answer.holdMs = 0;
        return;
    }
    BeginClose(c);
}

void EventLoop::BeginClose(Connection& c) {
    if (!c.answer.graceful) {
        Close(c);
        return;
    }
    // The graceful close: the answer and a FIN go out, then what the peer
    // still sends is read off, so that the close does not reset the
    // connection under the answer.
    if (!c.writeShut) {
        if (c.tls) c.tls->Shutdown();
        ::shutdown(c.fd.Get(), SHUT_WR);
        c.writeShut = true;
    }
    c.state = State::kDraining;
    c.answer.head = std::string();  // the memory goes now, not at the close
    c.answer.body = std::string();
    const long seconds = c.answer.closeLimitSeconds >= 0 ? c.answer.closeLimitSeconds
                                                         : run_->config.shutdownTimeout;
    const uint64_t id = c.id;
    Drain(c);
    Connection* still = Find(id);
    if (!still) return;
    if (seconds <= 0) {
        Close(*still);
        return;
    }
    Watch(*still, EPOLLIN);
    SetDeadline(*still, Clock::now() + std::chrono::seconds(seconds));
}

void EventLoop::Drain(Connection& c) {
    for (int i = 0; i < kDrainReadsPerEvent; ++i) {
        const ssize_t n = ::recv(c.fd.Get(), readBuffer_.data(), readBuffer_.size(), 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        Close(c);  // end of file or an error: done
        return;
    }
}

void EventLoop::Close(Connection& c) {
    ClearDeadline(c);
    // Closing the socket takes it out of the epoll set by itself. A socket
    // a worker holds stays open (its number is not free for reuse) until
    // the answer comes back: it leaves the set here and the connection ends
    // now for the peer; the worker's send then fails, unseen.
    if (c.state == State::kWorking && !c.fd) {
        if (c.watched) Watch(c, 0);
        ::shutdown(c.sock, SHUT_RDWR);
    }
    c.watched = 0;
    const auto addr = byAddress_.find(c.address);
    if (addr != byAddress_.end()) {
        addr->second.erase(c.byAddress);
        if (addr->second.empty()) byAddress_.erase(addr);
    }
    connections_.erase(c.id);  // closes the socket, if it is still ours
    PublishCounts();
}

// Closes with a reset: what is still queued for the peer is dropped, so
// that a reader too slow for its deadline gets no more of the answer and the
// kernel's buffers go at once.
void EventLoop::Abort(Connection& c) {
    const linger reset{1, 0};
    ::setsockopt(c.fd.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    Close(c);
}

void EventLoop::ExpireDeadlines(TimePoint now) {
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        Connection* c = Find(deadlines_.begin()->second);
        if (!c) {
            deadlines_.erase(deadlines_.begin());
            continue;
        }
        ClearDeadline(*c);
        if (c->tlsBusy) c->expiredWhileBusy = true;  // acted on when the step is back
        else Expire(*c, now);
    }
}

void EventLoop::Expire(Connection& c, TimePoint now) {
    switch (c.state) {
        case State::kReading:
            if (c.handshaking)
                ClientLog(c.address, 2, kWebModule, kWorkerFn, "sss", "The TLS handshake with ",
                          c.address, " did not finish in time; the connection is closed");
            else if (now >= c.acceptedAt + std::chrono::milliseconds(seams_.requestLimitMs) &&
                     !c.in.empty())
                ClientLog(c.address, 1, kWebModule, kWorkerFn, "s", kTooSlow);
            Close(c);  // the receive timed out: no answer
            break;
        case State::kWriting:
            LogAnswerNotSent(c.answer, c.address, ip::kSendTimedOut);
            Abort(c);
            break;
        case State::kHolding:
            BeginClose(c);
            break;
        case State::kDraining:
        case State::kWorking:
            Close(c);
            break;
    }
}

void EventLoop::CollectFinished() {
    pool_->TakeFinished(finished_);
    for (Finished& f : finished_) {
        if (f.console) {
            --consoleHeld_;
            continue;
        }
        Connection* c = Find(f.connectionId);
        // A socket whose connection has gone closes with f.
        if (!c || c->state != State::kWorking) continue;
        if (f.socket) c->fd = std::move(f.socket);
        StartAnswer(*c, std::move(f.answer), f.sent, f.writeShut);
    }
    finished_.clear();
    PublishCounts();
}

void EventLoop::Run() {
    SigpipeBlock sigpipe;
    sigpipe_ = &sigpipe;
    readBuffer_.resize(kReceiveChunk);

    // Connections need descriptors: take what the hard limit allows (a
    // small soft limit is the common default), keep some for files and logs.
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        const rlim_t want = std::min<rlim_t>(rl.rlim_max, 16384);
        if (rl.rlim_cur < want) {
            rl.rlim_cur = want;
            ::setrlimit(RLIMIT_NOFILE, &rl);
            ::getrlimit(RLIMIT_NOFILE, &rl);
        }
    }
    const size_t fdRoom = rl.rlim_cur > 256 ? static_cast<size_t>(rl.rlim_cur) - 128 : 64;
    maxConnections_ = std::max<size_t>(1, std::min<size_t>(seams_.maxConnections, fdRoom));
    perAddress_ = seams_.maxConnectionsPerAddress
                      ? std::min<size_t>(seams_.maxConnectionsPerAddress, maxConnections_)
                      : std::max<size_t>(1, maxConnections_ / 2);

    epoll_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    poolShared_ = std::make_shared<PoolShared>();
    poolShared_->run = run_;
    poolShared_->wake = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!epoll_ || !poolShared_->wake) {
        twRVLog_Write(1, 0, nullptr, kWebModule, kFn, "si",
                      "Unable to start the web server's event loop. Error ", errno);
        return;
    }
    {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeId;
        ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, poolShared_->wake.Get(), &ev);
    }
    const unsigned cores = std::max(2u, UsableProcessors());
    const unsigned threads = std::min<unsigned>(
        {static_cast<unsigned>(run_->config.maxThreads) + 1, cores, kMaxPoolThreads});
    pool_ = std::make_unique<WorkerPool>(poolShared_, threads);
    if (!pool_->Started()) {
        twRVLog_Write(1, 0, nullptr, kWebModule, kFn, "s",
                      "Unable to respond to client query. Worker thread could not be created");
        pool_.reset();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(g_wakeLock);
        g_wakeFd = poolShared_->wake.Get();
    }
    if (!WatchListener()) BeginStop(Clock::now());
    else OpenTlsListener();

    std::vector<epoll_event> events(256);
    for (;;) {
        TimePoint now = Clock::now();
        if (!stopping_ && hooks_.stopRequested()) BeginStop(now);
        if (stopping_ && ((connections_.empty() && pool_->Busy() == 0) || now >= stopEnd_)) break;
        const int n = ::epoll_wait(epoll_.Get(), events.data(), static_cast<int>(events.size()),
                                   NextTimeoutMs(now));
        if (n < 0 && errno != EINTR) {
            twRVLog_Write(1, 0, nullptr, kWebModule, kFn, "si",
                          "An error occurred whilst waiting for a Client connection. Error: ",
                          ip::kSocketError);
            break;
        }
        now = Clock::now();
        for (int i = 0; i < n; ++i) {
            const uint64_t id = events[static_cast<size_t>(i)].data.u64;
            if (id == kWakeId) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t r =
                    ::read(poolShared_->wake.Get(), &count, sizeof count);
                CollectFinished();
                CollectTlsSteps();
            } else if (id == kListenerId) {
                if (!stopping_) AcceptAll(now);
            } else if (id == kTlsListenerId) {
                if (!stopping_) AcceptTls(now);
            } else {
                OnEvent(id, events[static_cast<size_t>(i)].events);
            }
        }
        now = Clock::now();
        ExpireDeadlines(now);
        ReopenIfDue(now);
        if (listenerPaused_ && now >= listenerResumeAt_ && !stopping_) {
            listenerPaused_ = false;
            if (!WatchListener()) BeginStop(now);
        }
    }
    {
        std::lock_guard<std::mutex> guard(g_wakeLock);
        g_wakeFd = -1;
    }
    // What is left after the shut-down wait is closed without an answer,
    // once no TLS worker is inside a step of it.
    CloseTlsListener();
    tlsPool_.reset();
    while (!connections_.empty()) Close(*connections_.begin()->second);
    CollectFinished();
    pool_.reset();
    consoleHeld_ = 0;
    PublishCounts();
    run_->inProgress = 0;
    sigpipe_ = nullptr;
}

}  // namespace

void RunEventLoop(const std::shared_ptr<WebServerRun>& run, const ListenerHooks& hooks) {
    try {
        EventLoop loop(run, hooks);
        loop.Run();
    } catch (const std::exception& e) {
        twRVLog_Write(1, 0, nullptr, kWebModule, kFn, "ss",
                      "The web server's event loop failed: ", e.what());
    }
}

void WakeEventLoop() {
    std::lock_guard<std::mutex> guard(g_wakeLock);
    if (g_wakeFd >= 0) WriteWake(g_wakeFd);
}

}  // namespace twrv::web
