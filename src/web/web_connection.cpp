// The connection state machine of the web server's event loop: reading a
// request within its limits, handing a page request to the workers,
// writing the answer (plain or through TLS steps), the refusal hold, the
// graceful close and what each deadline does (web_connection.h).
#include "web/web_connection.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "state/monitor_state.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"
#include "web/client_limits.h"
#include "web/web_access.h"
#include "web/web_loop_internal.h"
#include "web/web_params.h"

namespace twrv::web::loop {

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

void AddStrictTransportSecurity(std::string& head) {
    constexpr std::string_view kHeader = "Strict-Transport-Security: max-age=31536000\r\n";
    if (head.rfind("HTTP/", 0) != 0) return;
    const size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) return;
    head.insert(end + 2, kHeader);
}

namespace {

std::string_view TrimSpaces(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// The decimal value at the start of text, or -1 when there is none (or it
// is absurdly long).
int64_t LeadingNumber(std::string_view text) {
    int64_t n = -1;
    for (size_t i = 0; i < text.size() && i < 18 && text[i] >= '0' && text[i] <= '9'; ++i)
        n = (n < 0 ? 0 : n * 10) + (text[i] - '0');
    return n;
}

}  // namespace

bool AsksKeepAlive(std::string_view request) {
    const size_t lineEnd = request.find("\r\n");
    if (lineEnd == std::string_view::npos) return false;
    const std::string_view line = TrimSpaces(request.substr(0, lineEnd));
    bool keep;
    if (EndsWithNoCase(line, " HTTP/1.1")) keep = true;
    else if (EndsWithNoCase(line, " HTTP/1.0")) keep = false;
    else return false;
    const size_t headEnd = request.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return false;
    constexpr std::string_view kName = "Connection:";
    for (size_t at = lineEnd + 2; at < headEnd + 2;) {
        const size_t end = request.find("\r\n", at);
        const std::string_view header = request.substr(at, end - at);
        at = end + 2;
        if (!StartsWithNoCase(header, kName)) continue;
        std::string_view options = header.substr(kName.size());
        while (!options.empty()) {
            const size_t comma = options.find(',');
            const std::string_view option = TrimSpaces(options.substr(0, comma));
            if (EqualsNoCase(option, "close")) return false;  // close wins
            if (EqualsNoCase(option, "keep-alive")) keep = true;
            if (comma == std::string_view::npos) break;
            options.remove_prefix(comma + 1);
        }
    }
    return keep;
}

size_t FirstRequestLength(std::string_view received) {
    const size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return 0;
    if (!StartsWithNoCase(received, "POST")) return headEnd + 4;
    const std::string_view head = received.substr(0, headEnd + 2);
    const size_t at = FindNoCase(head, "Content-Length: ");
    if (at == std::string_view::npos) return 0;
    const int64_t body = LeadingNumber(head.substr(at + 16));
    if (body < 0 || static_cast<uint64_t>(body) > kMaxMessageBytes) return 0;
    return headEnd + 4 + static_cast<size_t>(body);
}

bool FrameHttpsAnswer(std::string& head, uint64_t bodyExtra, bool keep, unsigned left) {
    if (head.rfind("HTTP/", 0) != 0) return false;
    const size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const uint64_t body = head.size() - (end + 4) + bodyExtra;
    // The client finds the answer's end by its length only: an answer whose
    // Content-Length says otherwise ends with the connection instead.
    const size_t length = FindNoCase(std::string_view(head).substr(0, end + 2), "\r\nContent-Length:");
    if (keep && length != std::string::npos &&
        LeadingNumber(TrimSpaces(std::string_view(head).substr(length + 17, end - length - 17))) !=
            static_cast<int64_t>(body))
        keep = false;
    std::string add;
    if (keep) {
        if (length == std::string::npos) add = "Content-Length: " + std::to_string(body) + "\r\n";
        add += "Connection: keep-alive\r\nKeep-Alive: timeout=" +
               std::to_string(kKeepAliveIdleMs / 1000) + ", max=" + std::to_string(left) + "\r\n";
    } else {
        add = "Connection: close\r\n";
    }
    head.insert(end + 2, add);
    return keep;
}

int SocketResult(int err) {
    switch (err) {
        case EPIPE: return ip::kConnectionClosed;
        case ECONNRESET: return ip::kConnectionReset;
        default: return ip::kSocketError;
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

// A kept connection's read of its next request, or its answer's write when
// the session goes on after it, runs on the loop itself: after the
// handshake a step is the record cryptography of at most kTlsStepHereBytes,
// less than the hand-over to a TLS worker and back costs.
// Handshakes, images and the writes that end a session stay with the
// workers.
void EventLoop::RunTlsStepHere(Connection& c, TlsStep& step) {
    step.connectionId = c.id;
    step.session = c.tls.get();
    step.fd = c.fd.Get();
    RunTlsStep(step, readBuffer_, *sigpipe_);
    if (step.kind == TlsStep::kRead) TlsReadDone(c, step);
    else TlsWriteDone(c, step);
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
    if (c.idle && stopping_) {
        CloseIdle(c);
        return;
    }
    switch (s.outcome) {
        case tls::ServerSession::kDone:
        case tls::ServerSession::kWantRead: Watch(c, EPOLLIN); break;
        case tls::ServerSession::kWantWrite: Watch(c, EPOLLOUT); break;
        case tls::ServerSession::kClosed:  // the peer ended before its request was whole
        case tls::ServerSession::kFailed: Close(c); return;
    }
    AwaitRequestBytes(c);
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
        if (c.answered > 0 && c.tls) RunTlsStepHere(c, *step);
        else SubmitTlsStep(c, std::move(step));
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
    if (c.idle) return;  // the idle limit set after the last answer holds
    const TimePoint limit = c.requestStart + seams_.requestLimitMs;
    SetDeadline(c, std::min(Now() + seams_.receiveWaitMs, limit));
}

// Adds bytes of the request; true when the connection has left the reading
// (answered, handed to a worker or closed).
bool EventLoop::TakeRequestBytes(Connection& c, const char* data, size_t n) {
    if (c.idle) {
        // The next request of a kept connection: its limits run from now.
        c.idle = false;
        c.requestStart = Now();
    }
    c.in.append(data, n);
    if (c.overTls && IsHttpMessage(c.in)) {
        // One request at a time: what follows it waits for its answer.
        const size_t length = FirstRequestLength(c.in);
        if (length > 0 && length < c.in.size()) {
            c.early.assign(c.in, length, std::string::npos);
            c.in.resize(length);
        }
    }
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
    if (c.tls) c.keepAliveAsked = st == MessageState::kHttpComplete && AsksKeepAlive(c.in);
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
        ++c.answered;
        const WebAnswer& a = c.answer;
        const bool reusable = c.keepAliveAsked && !stopping_ && c.answered < kKeepAliveRequests &&
                              !a.endTransmission && a.holdMs == 0 && a.graceful;
        c.keepOpen = FrameHttpsAnswer(c.answer.head, a.file ? a.fileBytes : 0, reusable,
                                      kKeepAliveRequests - c.answered);
    }
    if (c.answer.empty() ||
        (!c.answer.file && sent > 0 && sent == c.answer.head.size() + c.answer.body.size())) {
        FinishAnswer(c);  // nothing (left) to write
        return;
    }
    c.state = State::kWriting;
    // The whole answer within the request limit, however slowly it is read.
    SetDeadline(c, Now() + seams_.requestLimitMs);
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
        step->closeNotify =
            last && !c.keepOpen && (a.endTransmission || (a.holdMs == 0 && a.graceful));
        if (step->closeNotify) step->made = std::move(c.tls);  // see TlsStep::made
        if (c.keepOpen && !a.file && size <= kTlsStepHereBytes) RunTlsStepHere(c, *step);
        else SubmitTlsStep(c, std::move(step));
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
    if (c.keepOpen) {
        AwaitNextRequest(c);
        return;
    }
    if (c.answer.endTransmission && !c.writeShut) {
        if (c.tls) c.tls->Shutdown();
        ::shutdown(c.fd.Get(), SHUT_WR);
        c.writeShut = true;
    }
    if (c.answer.holdMs > 0) {
        c.state = State::kHolding;
        Watch(c, 0);
        SetDeadline(c, Now() + c.answer.holdMs);
        c.answer.holdMs = 0;
        return;
    }
    BeginClose(c);
}

// A kept HTTPS connection after its answer: reading again, idle until the
// next request's first byte, or at once with a request that came early.
void EventLoop::AwaitNextRequest(Connection& c) {
    c.answer = WebAnswer{};
    c.textSent = 0;
    c.fileOffset = 0;
    c.keepOpen = false;
    c.keepAliveAsked = false;
    c.invalidLogged = false;
    c.state = State::kReading;
    c.idle = true;
    if (stopping_) {
        CloseIdle(c);
        return;
    }
    SetDeadline(c, Now() + kKeepAliveIdleMs);
    if (c.early.empty()) {
        Watch(c, EPOLLIN);
        return;
    }
    const std::string early = std::move(c.early);
    c.early = std::string();
    if (TakeRequestBytes(c, early.data(), early.size())) return;
    // The rest of it may be in the session already, with no readiness to come.
    AwaitRequestBytes(c);
    ReadRequest(c);
}

// Ends a kept connection between requests: close_notify, then the close.
void EventLoop::CloseIdle(Connection& c) {
    if (c.tls) c.tls->Shutdown();
    Close(c);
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
    SetDeadline(*still, Now() + SecondsMs(seconds));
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

void EventLoop::Expire(Connection& c, TimePoint now) {
    switch (c.state) {
        case State::kReading:
            if (c.idle) {
                CloseIdle(c);  // no next request within the idle limit
                break;
            }
            if (c.handshaking)
                ClientLog(c.address, 2, kWebModule, kWorkerFn, "sss", "The TLS handshake with ",
                          c.address, " did not finish in time; the connection is closed");
            else if (now >= c.requestStart + seams_.requestLimitMs &&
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

}  // namespace twrv::web::loop
