// The event loop of the web server: epoll over the listeners, the
// connections and the pools' wake-up, the deadlines, the listener's
// re-open and pauses, the HTTPS listener, and the stop.
//
// Deadlines sit in one ordered set, so the loop sleeps in epoll_wait until
// the next event or deadline and not a moment longer: an idle server with
// no connection does not wake at all. Time is the clock seam's tick
// (platform::GetClock()), so tests move it instead of waiting for it.
#include "web/web_loop.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>

#include "console/console.h"
#include "state/monitor_state.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"
#include "web/web_access.h"
#include "web/web_loop_internal.h"

namespace twrv::web {
namespace loop {
namespace {

// ---- The loop's wake-up, reachable from ShutDownWebListener -------------------

std::mutex g_wakeLock;
int g_wakeFd = -1;
// Turns of the running loop, for tests that step it.
std::atomic<uint64_t> g_turns{0};

}  // namespace

void Activity(std::string_view a, std::string_view b, std::string_view c) {
    ReportRunTimeActivity(console::kCompWebServer, "sss", a, b, c);
}

TimePoint EventLoop::Now() {
    // Unsigned difference: the 32-bit tick may wrap between two reads.
    const uint32_t tick = platform::GetClock().TickMs();
    elapsed_ += static_cast<uint32_t>(tick - lastTick_);
    lastTick_ = tick;
    return elapsed_;
}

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
    return static_cast<int>(std::min<uint64_t>(next - now, INT_MAX));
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
            reopenAt_ = now + seams_.reinitPauseMs;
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
        listenerResumeAt_ = now + kAcceptErrorPauseMs;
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
    // A kept HTTPS connection waiting for its next request goes first: it
    // has had its answers.
    Connection* oldest = nullptr;
    for (const uint64_t id : *from) {
        Connection* c = Find(id);
        if (!c || c->state != State::kReading || c->tlsBusy) continue;
        if (c->idle) {
            oldest = c;
            break;
        }
        if (!oldest) oldest = c;
    }
    if (!oldest) return false;
    Activity("Inbound client connection from ", oldest->address,
             " was closed to make room for another");
    Close(*oldest);
    return true;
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
    c->requestStart = now;
    std::list<uint64_t>& ids = byAddress_[address];
    ids.push_back(c->id);
    c->byAddress = std::prev(ids.end());
    Connection& conn = *c;
    connections_.emplace(conn.id, std::move(c));
    Watch(conn, EPOLLIN);
    SetDeadline(conn, std::min(now + seams_.receiveWaitMs,
                               now + seams_.requestLimitMs));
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
    reopenAt_ = now + std::max<uint32_t>(seams_.reinitPauseMs, 1);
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
    // Kept HTTPS connections waiting for a request end now (one whose read
    // is in a TLS worker's hands, when it is back).
    std::vector<uint64_t> idle;
    for (const auto& [id, c] : connections_)
        if (c->idle && !c->tlsBusy) idle.push_back(id);
    for (const uint64_t id : idle)
        if (Connection* c = Find(id)) CloseIdle(*c);
    stopEnd_ = now + seams_.workerWaitMs;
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

void EventLoop::CollectTlsSteps() {
    if (!tlsPool_) return;
    for (std::unique_ptr<TlsStep>& s : tlsPool_->TakeFinished()) {
        Connection* c = Find(s->connectionId);
        if (!c) continue;  // cannot happen: a busy connection is never closed
        c->tlsBusy = false;
        if (s->made) c->tls = std::move(s->made);
        if (c->expiredWhileBusy) {
            c->expiredWhileBusy = false;
            Expire(*c, Now());
            continue;
        }
        if (s->kind == TlsStep::kRead) TlsReadDone(*c, *s);
        else TlsWriteDone(*c, *s);
    }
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
    if (!WatchListener()) BeginStop(Now());
    else OpenTlsListener();

    std::vector<epoll_event> events(256);
    for (;;) {
        TimePoint now = Now();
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
        now = Now();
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
        now = Now();
        ExpireDeadlines(now);
        ReopenIfDue(now);
        if (listenerPaused_ && now >= listenerResumeAt_ && !stopping_) {
            listenerPaused_ = false;
            if (!WatchListener()) BeginStop(now);
        }
        g_turns.fetch_add(1, std::memory_order_release);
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

}  // namespace loop

void RunEventLoop(const std::shared_ptr<WebServerRun>& run, const ListenerHooks& hooks) {
    using loop::kFn;
    try {
        loop::EventLoop loop(run, hooks);
        loop.Run();
    } catch (const std::exception& e) {
        twRVLog_Write(1, 0, nullptr, kWebModule, kFn, "ss",
                      "The web server's event loop failed: ", e.what());
    }
}

void WakeEventLoop() {
    std::lock_guard<std::mutex> guard(loop::g_wakeLock);
    if (loop::g_wakeFd >= 0) loop::WriteWake(loop::g_wakeFd);
}

uint64_t EventLoopTurns() { return loop::g_turns.load(std::memory_order_acquire); }

}  // namespace twrv::web
