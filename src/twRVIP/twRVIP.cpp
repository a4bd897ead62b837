// The TCP library on POSIX sockets.
//
// Every socket is non-blocking; each operation waits with poll(2) for as
// long as its limit allows, so no call can hang on a silent peer. The handle
// table holds shared_ptrs: an operation takes its own reference under the
// table lock and works without it, so a close from another thread only
// removes the entry, wakes the sleeper (shutdown(2), plus an eventfd for
// listeners) and leaves the final close(2) to whoever drops the last
// reference. A descriptor number is therefore never recycled while a call
// still uses it.
#include "twRVIP/twRVIP.h"
#include "platform/unique_fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace twrv::ip {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Each thread keeps the errno of its own last failure, so LastErrno() called after a failed
// operation is not disturbed by other threads. Success does not reset it, so it means something
// only right after an error.
thread_local int t_lastErrno = 0;
// Atomic because SetSendStallLimitMs may change it while other threads are sending.
// twRVIP_SendText loads it again after each partial send, so a new limit reaches a running send at
// its next progress.
std::atomic<uint32_t> g_sendStallMs{kDefaultSendStallMs};

using platform::UniqueFd;

// A deadline on the steady clock; Remaining() is what poll(2) may wait.
class Deadline {
public:
    explicit Deadline(int64_t ms) : end_(SteadyClock::now() + std::chrono::milliseconds(ms)) {}
    // Rounds down to whole milliseconds and caps at INT_MAX, because poll(2) takes an int and
    // reads a negative value as "wait for ever". With 0.4 ms left it gives 0, and poll then only
    // checks the descriptor.
    int Remaining() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end_ - SteadyClock::now())
                              .count();
        if (left <= 0) return 0;
        return static_cast<int>(std::min<int64_t>(left, INT_MAX));
    }
    bool Passed() const { return SteadyClock::now() >= end_; }

private:
    SteadyClock::time_point end_;
};

// One socket, a connection or a listener, shared by the handle table and the calls working on it.
// The descriptors close with the last reference; until then the shut flag tells the calls still
// running that they must stop.
struct Endpoint {
    enum class Kind { kConnection, kListener };

    Kind kind = Kind::kConnection;
    UniqueFd fd;
    UniqueFd wake;                  // listeners: eventfd written by shut-down
    std::atomic<bool> shut{false};  // closed or shut down by some thread
    std::atomic<bool> listening{false};
    // Kept from twRVIP_OpenListener until twRVIP_Listen hands it to listen(2).
    int backlog = SOMAXCONN;
    int purpose = 0;

    // Wakes every thread waiting on this endpoint; later waits end at once.
    void Shut() {
        // Set before the wake-ups, so that a thread coming back from poll finds the flag on its
        // next pass and leaves instead of waiting again.
        shut = true;
        if (wake) {
            // The count written here is not read back by the accept loop, so the eventfd stays
            // readable. One write therefore releases all the waiting threads and also those that
            // start to wait later.
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wake.Get(), &one, sizeof one);
        }
        ::shutdown(fd.Get(), SHUT_RDWR);
    }
};

using EndpointPtr = std::shared_ptr<Endpoint>;

// Maps the numbers callers hold to shared endpoints. Zero is reserved as the null handle. The
// mutex guards only the map and the counter, not the socket work done on an endpoint.
class HandleTable {
public:
    uint32_t Add(EndpointPtr ep) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A counter, not a free list: a just-closed handle is not seen again
        // until the counter has gone round all 2^32 values.
        for (;;) {
            const uint32_t h = next_++;
            // Handle 4294967295 is followed by 1: the counter wraps to 0, which is skipped because
            // 0 means no handle.
            if (next_ == 0) next_ = 1;
            // After a wrap a number may still belong to a long-lived endpoint; it is passed over,
            // not replaced.
            if (h == 0 || map_.count(h)) continue;
            // ep is moved only once a free number is found, so the passes that skip a number leave
            // it intact.
            map_.emplace(h, std::move(ep));
            return h;
        }
    }
    EndpointPtr Get(uint32_t h) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = map_.find(h);
        return it == map_.end() ? nullptr : it->second;
    }
    // Hands the table's reference to the caller. When two threads close the same handle, one gets
    // the endpoint and the other gets null, so it is closed only once.
    EndpointPtr Remove(uint32_t h) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = map_.find(h);
        if (it == map_.end()) return nullptr;
        EndpointPtr ep = std::move(it->second);
        map_.erase(it);
        return ep;
    }
    std::size_t Size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return map_.size();
    }

private:
    std::mutex mutex_;
    std::unordered_map<uint32_t, EndpointPtr> map_;
    uint32_t next_ = 1;
};

HandleTable& Table() {
    // Built on first use; the language makes that initialisation safe when several threads arrive
    // together.
    static HandleTable table;
    return table;
}

// A null slot, a zero handle, an unknown handle and a listener's handle all give null, so the
// callers answer all four with one check. The kind test keeps data calls away from listening
// sockets.
EndpointPtr GetConnection(const uint32_t* slot) {
    if (!slot || *slot == 0) return nullptr;
    EndpointPtr ep = Table().Get(*slot);
    if (!ep || ep->kind != Endpoint::Kind::kConnection) return nullptr;
    return ep;
}

EndpointPtr GetListener(uint32_t handle) {
    if (handle == 0) return nullptr;
    EndpointPtr ep = Table().Get(handle);
    if (!ep || ep->kind != Endpoint::Kind::kListener) return nullptr;
    return ep;
}

// Also records err for LastErrno(), so a caller gets the library's code and can still ask for the
// system's reason. Values without a code of their own become kSocketError.
int SocketErrorCode(int err) {
    t_lastErrno = err;
    switch (err) {
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN: return kConnectionClosed;
    case ECONNRESET: return kConnectionReset;
    case ECONNREFUSED: return kConnectRefused;
    case ETIMEDOUT: return kConnectTimedOut;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return kNoResources;
    case EADDRINUSE: return kAddressInUse;
    default: return kSocketError;
    }
}

// Waits for events on fd (and, when given, for the wake descriptor).
// 1 ready, 0 time-out, -1 woken, or a negative error from SocketErrorCode.
int WaitReady(int fd, short events, int wakeFd, const Deadline* deadline, bool forever) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        // Worked out again on each pass, so a signal that interrupts poll does not restart the
        // full wait. deadline may be null only when forever is true.
        const int timeout = forever ? -1 : deadline->Remaining();
        const int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            return SocketErrorCode(errno);
        }
        if (n == 0) return 0;
        // Tested before the socket, so a shut-down wins over a connection that became ready at the
        // same moment.
        if (wakeFd >= 0 && (fds[1].revents & POLLIN)) return -1;
        // POLLERR and POLLHUP arrive without being asked for and count as ready too; the caller's
        // next system call on the descriptor then reports the actual condition.
        if (fds[0].revents) return 1;
    }
}

// Keeps SIGPIPE blocked on this thread for the guard's life and discards a
// SIGPIPE raised meanwhile, unless one was already pending before.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // Noted before blocking: a SIGPIPE already pending belongs to someone else and must
        // survive the guard.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSet_, &old_);
    }
    ~SigpipeGuard() {
        // The signal has to be consumed before the old mask returns. Unblocking it while it is
        // pending would deliver it, and its default action ends the process.
        if (!wasPending_) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                // A zero time-out makes sigtimedwait take the pending signal or return at once, so
                // the destructor cannot block.
                const timespec zero{0, 0};
                sigtimedwait(&pipeSet_, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t pipeSet_;
    sigset_t old_;
    bool wasPending_ = false;
};

// Widened before multiplying: 3,000,000 seconds is 3,000,000,000 ms, more than a 32-bit int holds.
// Zero and negative limits become 0, which means no waiting.
int64_t SecondsToMs(int seconds) { return seconds <= 0 ? 0 : int64_t{seconds} * 1000; }

// inet_pton accepts only the full four-part form, so other text, including a host name, gives
// false; null does too.
bool ParseDotted(const char* text, in_addr* out) {
    return text && ::inet_pton(AF_INET, text, out) == 1;
}

std::string DottedText(const in_addr& a) {
    char buf[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &a, buf, sizeof buf)) return std::string();
    return std::string(buf);
}

// The IPv4 addresses for host: the address itself when dotted, else the
// resolver's answer in its order.
int Resolve(const char* host, std::vector<in_addr>& out) {
    in_addr a{};
    if (ParseDotted(host, &a)) {
        out.push_back(a);
        return kOk;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver may list the same address once for each type, and
    // twRVIP_Connect would then try it several times.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0) {
        // errno carries the reason only for EAI_SYSTEM; for the other resolver codes it may hold
        // an unrelated old value, so 0 is stored.
        t_lastErrno = rc == EAI_SYSTEM ? errno : 0;
        return rc == EAI_MEMORY ? kNoResources : kHostNotFound;
    }
    // Frees the resolver's list on all ways out, including a push_back that throws.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, &::freeaddrinfo);
    for (const addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
            out.push_back(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr);
        }
    }
    return out.empty() ? kHostNotFound : kOk;
}

// One connect attempt to addr within the deadline.
int ConnectOne(const in_addr& addr, unsigned port, const in_addr* local, const Deadline& deadline,
               UniqueFd& out) {
    // The socket belongs to this local until the connect has succeeded. Each early return closes
    // it and leaves out untouched, so the next address starts with a fresh socket.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return SocketErrorCode(errno);
    if (local) {
        // The port stays 0, so only the source address is fixed and the kernel picks the local
        // port.
        sockaddr_in la{};
        la.sin_family = AF_INET;
        la.sin_addr = *local;
        if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&la), sizeof la) != 0) {
            return SocketErrorCode(errno);
        }
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr = addr;
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // A connect interrupted by a signal goes on in the background just like EINPROGRESS, so
        // both wait for the outcome; it must not be issued a second time.
        if (errno != EINPROGRESS && errno != EINTR) return SocketErrorCode(errno);
        const int w = WaitReady(fd.Get(), POLLOUT, -1, &deadline, false);
        if (w == 0) return kConnectTimedOut;
        if (w < 0) return w;
        // POLLOUT reports only that the attempt has ended, well or badly. SO_ERROR holds the
        // result, 0 meaning connected.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            return SocketErrorCode(errno);
        }
        if (err != 0) return SocketErrorCode(err);
    }
    // Outbound connections carry short request/answer dialogues; without
    // this, a command written right after another waits for a delayed ACK.
    const int one = 1;
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    out = std::move(fd);
    return kOk;
}

// Returns with the first bytes that arrive and does not try to fill buf. max must be at least 1,
// because recv with a zero length returns 0, which would be taken for the peer's end of file; both
// callers ensure this.
int ReceiveInto(const EndpointPtr& ep, char* buf, std::size_t max, int64_t waitMs,
                std::size_t* got) {
    *got = 0;
    const Deadline deadline(waitMs);
    for (;;) {
        // Checked on each pass: a close from another thread shuts the socket down, which ends the
        // poll below, and this line then turns the wake-up into kBadHandle.
        if (ep->shut) return kBadHandle;
        const ssize_t n = ::recv(ep->fd.Get(), buf, max, MSG_DONTWAIT);
        if (n > 0) {
            *got = static_cast<std::size_t>(n);
            return kOk;
        }
        if (n == 0) return kConnectionClosed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return SocketErrorCode(errno);
        // The deadline is looked at only after a recv that found nothing, so data already queued
        // is delivered even with a wait of 0.
        if (deadline.Passed()) return kTimedOut;
        const int w = WaitReady(ep->fd.Get(), POLLIN, -1, &deadline, false);
        if (w == 0) return kTimedOut;
        if (w < 0) return w;
    }
}

}  // namespace

const char* ErrorText(int code) {
    switch (code) {
    case kOk: return "no error";
    case kShutDown: return "the listening endpoint was shut down";
    case kBadHandle: return "invalid or closed handle";
    case kBadArgument: return "invalid argument";
    case kTryAgain: return "the send would block; try again";
    case kHostNotFound: return "host name not found";
    case kConnectRefused: return "connection refused";
    case kConnectTimedOut: return "connect timed out";
    case kConnectionClosed: return "connection closed by the peer";
    case kConnectionReset: return "connection reset by the peer";
    case kSocketError: return "socket error";
    case kTimedOut: return "timed out waiting for data";
    case kAddressInUse: return "address already in use";
    case kNotListening: return "the endpoint is not listening";
    case kFileError: return "the file cannot be read";
    case kNoResources: return "out of descriptors or memory";
    case kSendTimedOut: return "the peer took no data within the send limit";
    case kInvalidInbound: return "invalid inbound connection";
    default: return "unknown error";
    }
}

int LastErrno() { return t_lastErrno; }

void SetSendStallLimitMs(uint32_t ms) { g_sendStallMs = ms; }
uint32_t SendStallLimitMs() { return g_sendStallMs; }

std::size_t OpenHandleCount() { return Table().Size(); }

}  // namespace twrv::ip

using namespace twrv::ip;

int twRVIP_Connect(uint32_t* slot, const char* host, unsigned port, int purpose,
                   const char* localAddress, int limitSeconds) {
    if (!slot || !host || !*host || port == 0 || port > 65535) return kBadArgument;
    *slot = 0;
    try {
        in_addr local{};
        const bool haveLocal = localAddress && *localAddress;
        if (haveLocal && !ParseDotted(localAddress, &local)) return kBadArgument;
        // One deadline serves the whole call and starts before the name lookup. With a limit of 10
        // seconds and two addresses, a first attempt that uses up all 10 leaves the second
        // untried.
        const Deadline deadline(limitSeconds > 0 ? SecondsToMs(limitSeconds)
                                                 : SecondsToMs(kDefaultConnectSeconds));
        std::vector<in_addr> addrs;
        if (const int rc = Resolve(host, addrs); rc != kOk) return rc;
        int rc = kConnectTimedOut;
        for (const in_addr& a : addrs) {
            if (deadline.Passed()) return kConnectTimedOut;
            UniqueFd fd;
            rc = ConnectOne(a, port, haveLocal ? &local : nullptr, deadline, fd);
            // On failure the next address gets its turn; when none connects, the caller sees the
            // code of the last one tried.
            if (rc != kOk) continue;
            auto ep = std::make_shared<Endpoint>();
            ep->fd = std::move(fd);
            ep->purpose = purpose;
            *slot = Table().Add(std::move(ep));
            return kOk;
        }
        return rc;
    } catch (const std::bad_alloc&) {
        return kNoResources;
    }
}

int twRVIP_Close(uint32_t* slot) {
    if (!slot || *slot == 0) return kBadHandle;
    // The entry goes first, so no new call can find the endpoint and the reference count tested
    // below can only fall. If a call finishes in between, the cost is just an unneeded shutdown.
    EndpointPtr ep = Table().Remove(*slot);
    *slot = 0;
    if (!ep) return kBadHandle;
    // Another thread still inside a call on it: wake it. Otherwise the
    // descriptor is simply closed when ep goes.
    if (ep->kind == Endpoint::Kind::kListener || ep.use_count() > 1) ep->Shut();
    ep->shut = true;
    return kOk;
}

int twRVIP_SendText(uint32_t* slot, std::string_view text, int flag, std::size_t* sentOut) {
    std::size_t ignored = 0;
    std::size_t& sent = sentOut ? *sentOut : ignored;
    // Cleared before the handle is checked, so the count is valid on failure too: it is the number
    // of bytes the kernel had accepted by then.
    sent = 0;
    const EndpointPtr ep = GetConnection(slot);
    if (!ep) return kBadHandle;
    Deadline stall(g_sendStallMs.load());
    while (sent < text.size()) {
        if (ep->shut) return kBadHandle;
        const ssize_t n = ::send(ep->fd.Get(), text.data() + sent, text.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            // The limit covers time without progress, not the whole text. With a limit of 5000 ms,
            // a peer that takes a little every 4 seconds does not time out.
            stall = Deadline(g_sendStallMs.load());
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return SocketErrorCode(errno);
        // Only while nothing has gone out, so kTryAgain tells the caller that the whole text may
        // be sent again. After a partial send this mode waits like the other one, since a repeat
        // would duplicate the first bytes.
        if (flag == kSendTryOnce && sent == 0) return kTryAgain;
        const int w = WaitReady(ep->fd.Get(), POLLOUT, -1, &stall, false);
        if (w == 0) return kSendTimedOut;
        if (w < 0) return w;
    }
    return kOk;
}

int twRVIP_ReceiveMs(uint32_t* slot, std::string& out, std::size_t maxBytes, uint32_t waitMs) {
    out.clear();
    if (maxBytes == 0) return kBadArgument;
    const EndpointPtr ep = GetConnection(slot);
    if (!ep) return kBadHandle;
    // The buffer is left uninitialised: only the pages the received bytes
    // land in are touched, not the whole of a large receive limit.
    std::unique_ptr<char[]> buf;
    try {
        buf = std::make_unique_for_overwrite<char[]>(maxBytes);
    } catch (const std::bad_alloc&) {
        return kNoResources;
    }
    std::size_t got = 0;
    const int rc = ReceiveInto(ep, buf.get(), maxBytes, waitMs, &got);
    try {
        // Runs on failure too; got is then 0, and out stays empty.
        out.assign(buf.get(), got);
    } catch (const std::bad_alloc&) {
        return kNoResources;
    }
    return rc;
}

int twRVIP_Receive(uint32_t* slot, std::string& out, std::size_t maxBytes, int waitSeconds) {
    const int64_t ms = SecondsToMs(waitSeconds);
    // Capped before narrowing: 5,000,000 seconds is 5,000,000,000 ms, which would wrap to
    // 705,032,704 in 32 bits.
    return twRVIP_ReceiveMs(slot, out, maxBytes, static_cast<uint32_t>(std::min<int64_t>(ms, UINT32_MAX)));
}

int twRVIP_ReceiveWithLength(uint32_t* slot, std::span<char> buffer, std::size_t* received,
                             int waitSeconds) {
    if (received) *received = 0;
    // Two bytes is the least that holds one byte of data and the terminator.
    if (buffer.size() < 2 || !received) return kBadArgument;
    buffer[0] = '\0';
    const EndpointPtr ep = GetConnection(slot);
    if (!ep) return kBadHandle;
    // One byte is held back for the terminator, so a 100-byte buffer takes at most 99. The data
    // may itself contain zero bytes, which is why the length is reported separately.
    const int rc = ReceiveInto(ep, buffer.data(), buffer.size() - 1, SecondsToMs(waitSeconds),
                               received);
    buffer[*received] = '\0';
    return rc;
}

int twRVIP_SendFile(uint32_t* slot, const char* path, int limitSeconds) {
    const EndpointPtr ep = GetConnection(slot);
    if (!ep) return kBadHandle;
    if (!path || !*path) return kBadArgument;
    UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file) {
        t_lastErrno = errno;
        return kFileError;
    }
    struct stat st{};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        t_lastErrno = errno;
        return kFileError;
    }
    // A limit for the whole file, not restarted by progress as in twRVIP_SendText. It is consulted
    // when the socket can take no more.
    const Deadline deadline(limitSeconds > 0 ? SecondsToMs(limitSeconds)
                                             : SecondsToMs(kDefaultSendFileSeconds));
    // sendfile(2) has no flag like the MSG_NOSIGNAL used for text, so SIGPIPE is held off for the
    // thread while the file goes out.
    const SigpipeGuard noSigpipe;
    off_t offset = 0;
    // The size is fixed here: bytes appended later are not sent, and an empty file succeeds
    // without sending anything.
    const off_t size = st.st_size;
    while (offset < size) {
        if (ep->shut) return kBadHandle;
        // At most 1 MiB a call, so the shut flag is seen between pieces; a file of 2.5 MiB needs
        // at least three calls.
        const std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(size - offset, 1 << 20));
        // sendfile advances offset by what it sent, so the loop resumes at the right place after a
        // partial send without adding n.
        const ssize_t n = ::sendfile(ep->fd.Get(), file.Get(), &offset, chunk);
        if (n > 0) continue;
        if (n == 0) {
            // The file is shorter than it was a moment ago.
            t_lastErrno = 0;
            return kFileError;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return SocketErrorCode(errno);
        const int w = WaitReady(ep->fd.Get(), POLLOUT, -1, &deadline, false);
        if (w == 0) return kSendTimedOut;
        if (w < 0) return w;
    }
    return kOk;
}

// Closes only the sending direction: the peer reads end of file, while its answer can still be
// received and the handle stays open.
int twRVIP_EndOfTransmission(uint32_t* slot) {
    const EndpointPtr ep = GetConnection(slot);
    if (!ep) return kBadHandle;
    if (::shutdown(ep->fd.Get(), SHUT_WR) != 0) return SocketErrorCode(errno);
    return kOk;
}

int twRVIP_GracefulClose(uint32_t* slot, int limitSeconds) {
    const EndpointPtr ep = GetConnection(slot);
    if (!ep) return kBadHandle;
    ::shutdown(ep->fd.Get(), SHUT_WR);
    // Read until the peer's end of file, so that no unread input turns the
    // close into a reset that could destroy the answer in flight.
    const Deadline deadline(SecondsToMs(limitSeconds));
    char scratch[4096];
    for (;;) {
        const ssize_t n = ::recv(ep->fd.Get(), scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        // With a limit of 0 or less this ends the loop once the input already queued has been
        // read.
        if (deadline.Passed()) break;
        if (WaitReady(ep->fd.Get(), POLLIN, -1, &deadline, false) <= 0) break;
    }
    // The reference held here makes twRVIP_Close see a second user, so it shuts both directions
    // down; the descriptor itself closes when this function returns. How the reading ended does
    // not affect the result.
    return twRVIP_Close(slot);
}

int twRVIP_PeerAddress(uint32_t* slot, std::string& address) {
    address.clear();
    const EndpointPtr ep = GetConnection(slot);
    if (!ep) return kBadHandle;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(ep->fd.Get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return SocketErrorCode(errno);
    }
    if (sa.sin_family != AF_INET) return kSocketError;
    address = DottedText(sa.sin_addr);
    return kOk;
}

// Creates and binds the socket but does not listen yet: twRVIP_Listen must follow, or
// twRVIP_Accept answers kNotListening. Port 0 is allowed and lets the kernel choose a free one.
int twRVIP_OpenListener(uint32_t* slot, unsigned port, int reuseAddress, uint32_t* boundPort,
                        int backlog, const char* bindAddress) {
    if (!slot || port > 65535) return kBadArgument;
    *slot = 0;
    in_addr bindTo{};
    bindTo.s_addr = htonl(INADDR_ANY);
    if (bindAddress && *bindAddress && !ParseDotted(bindAddress, &bindTo)) return kBadArgument;
    try {
        auto ep = std::make_shared<Endpoint>();
        ep->kind = Endpoint::Kind::kListener;
        ep->backlog = backlog > 0 ? backlog : SOMAXCONN;
        ep->fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!ep->fd) return SocketErrorCode(errno);
        ep->wake = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!ep->wake) return SocketErrorCode(errno);
        if (reuseAddress) {
            const int one = 1;
            ::setsockopt(ep->fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr = bindTo;
        if (::bind(ep->fd.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            return SocketErrorCode(errno);
        }
        socklen_t len = sizeof sa;
        // Reads the address back because with port 0 the number is known only after bind;
        // boundPort receives the real one.
        if (::getsockname(ep->fd.Get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            return SocketErrorCode(errno);
        }
        if (boundPort) *boundPort = ntohs(sa.sin_port);
        *slot = Table().Add(std::move(ep));
        return kOk;
    } catch (const std::bad_alloc&) {
        return kNoResources;
    }
}

int twRVIP_Listen(uint32_t* listenSlot) {
    const EndpointPtr ep = GetListener(listenSlot ? *listenSlot : 0);
    if (!ep) return kBadHandle;
    if (ep->shut) return kShutDown;
    if (::listen(ep->fd.Get(), ep->backlog) != 0) return SocketErrorCode(errno);
    // Set only after listen(2) has succeeded, since twRVIP_Accept relies on it.
    ep->listening = true;
    return kOk;
}

int twRVIP_Accept(uint32_t* listenSlot, uint32_t* connection, std::string& clientAddress,
                  int wait) {
    clientAddress.clear();
    if (!connection) return kBadArgument;
    *connection = 0;
    const EndpointPtr ep = GetListener(listenSlot ? *listenSlot : 0);
    // A listener closed by another thread has left the table: the caller's
    // loop must end, so this is a shut-down, not a bad handle.
    if (!ep) return listenSlot && *listenSlot ? kShutDown : kBadHandle;
    if (!ep->listening) return kNotListening;
    for (;;) {
        if (ep->shut) return kShutDown;
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        UniqueFd fd(::accept4(ep->fd.Get(), reinterpret_cast<sockaddr*>(&sa), &len,
                              SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd) {
            if (len < sizeof sa || sa.sin_family != AF_INET) return kInvalidInbound;
            try {
                auto conn = std::make_shared<Endpoint>();
                conn->fd = std::move(fd);
                // Filled in before the connection enters the table, so a failed allocation here
                // leaves *connection at 0 and conn closes the socket. Dotted text has at most 15
                // characters, well below the cut at 99.
                clientAddress = DottedText(sa.sin_addr).substr(0, 99);
                *connection = Table().Add(std::move(conn));
            } catch (const std::bad_alloc&) {
                return kNoResources;
            }
            return kOk;
        }
        // Saved at once, before later calls can overwrite errno.
        const int err = errno;
        if (ep->shut) return kShutDown;
        switch (err) {
        case EINTR: continue;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            // Leaves the switch, not the loop: the queue is empty, and the code below decides
            // whether to wait.
            break;
        case EINVAL: return kShutDown;  // shutdown(2) on the listening socket
        // Errors of the connection being accepted, not of the listener
        // (accept(2) lists these as to be treated like EAGAIN).
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EPERM:
            t_lastErrno = err;
            // The listener itself is still usable, so an accept loop can carry on after this code.
            return kInvalidInbound;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: {
            // The connection stays queued, so an immediate retry would fail
            // the same way: pause (a shut-down still ends the pause).
            const Deadline pause(100);
            WaitReady(ep->wake.Get(), POLLIN, -1, &pause, false);
            return SocketErrorCode(err);
        }
        default: return SocketErrorCode(err);
        }
        if (!wait) return kTimedOut;
        // Several threads may wait here for one connection. Those that lose the race find the
        // queue empty on the next pass and wait again, because the listening socket is
        // non-blocking.
        const int w = WaitReady(ep->fd.Get(), POLLIN, ep->wake.Get(), nullptr, true);
        if (w == -1) return kShutDown;
        if (w < 0) return w;
    }
}

int twRVIP_ShutdownListener(uint32_t listenHandle) {
    const EndpointPtr ep = GetListener(listenHandle);
    if (!ep) return kBadHandle;
    // The handle stays in the table, and twRVIP_Close must still release it. Taking the handle by
    // value lets another thread stop the accept loop without touching the owner's slot.
    ep->Shut();
    return kOk;
}

int twRVIP_ListenerDescriptor(uint32_t listenHandle) {
    const EndpointPtr ep = GetListener(listenHandle);
    // The endpoint keeps ownership: the caller must not close this number, and it is valid only as
    // long as the listener is open.
    return ep ? ep->fd.Get() : -1;
}

int twRVIP_TakeDescriptor(uint32_t* slot) {
    // Checked before removal, so a listener's handle is refused and stays in the table.
    if (!GetConnection(slot)) return -1;
    EndpointPtr ep = Table().Remove(*slot);
    *slot = 0;
    // No other call holds it: the accept that made it has returned.
    return ep ? ep->fd.Release() : -1;
}

// Takes ownership of fd whatever the result: it is closed on each failure too, so the caller must
// not close it after the call.
int twRVIP_AdoptConnection(int fd, uint32_t* slot) {
    if (!slot) {
        if (fd >= 0) ::close(fd);
        return kBadArgument;
    }
    *slot = 0;
    // Until the move into conn, this local closes the descriptor on any exit, including a failed
    // allocation.
    UniqueFd owned(fd);
    if (!owned) return kBadArgument;
    try {
        auto conn = std::make_shared<Endpoint>();
        conn->fd = std::move(owned);
        *slot = Table().Add(std::move(conn));
        return kOk;
    } catch (const std::bad_alloc&) {
        return kNoResources;
    }
}
