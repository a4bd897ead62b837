// The event loop's class, shared by the loop itself (web_loop.cpp: epoll,
// the listeners, the deadlines, the hand-overs to the pools, the stop) and
// the connection state machine (web_connection.cpp: reading a request,
// writing its answer, the refusal hold, the graceful close, expiry).
// Internal to those two files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "twRVTLS/twRVTLS.h"
#include "web/web_connection.h"
#include "web/web_loop.h"
#include "web/web_request.h"
#include "web/web_run_types.h"
#include "web/web_threads.h"
#include "web/web_tls_steps.h"
#include "web/web_workers.h"

namespace twrv::web::loop {

inline constexpr const char* kFn = "EmbeddedWebServer";
inline constexpr const char* kWorkerFn = "ProcessWebClientMessage";

inline constexpr const char* kServerShutdown = "The Server is being shutdown. The thread will close";
inline constexpr const char* kTooLarge =
    "Unable to retrieve inbound HTTP/IP request. The request is larger than the server accepts";
inline constexpr const char* kTooLargeText = "The request is larger than the server accepts.";
inline constexpr const char* kTooSlow =
    "Unable to retrieve inbound HTTP/IP request. The request did not arrive within the time "
    "allowed";
inline constexpr const char* kTooBusyText =
    "The request cannot be processed at this time. The amount of traffic exceeds the Web "
    "server's maximum capacity at the current time. Please retry the request again.<BR>If it "
    "continues to fail, please contact your System Administrator";

// epoll data of the two fixed descriptors; connections count from kFirstId.
inline constexpr uint64_t kWakeId = 0;
inline constexpr uint64_t kListenerId = 1;
inline constexpr uint64_t kTlsListenerId = 2;
inline constexpr uint64_t kFirstId = 3;
// The most bytes a TLS step run on the loop itself encrypts or decrypts
// (a kept connection's request, or its answer's text).
inline constexpr size_t kTlsStepHereBytes = kMaxMessageBytes + 1;
// An image's file goes into TLS in pieces of this size.
inline constexpr size_t kTlsFileChunk = 64 * 1024;
// Pause of the listener after an accept error other than the known ones
// (out of descriptors, say), so that a queued connection cannot spin the loop.
inline constexpr uint32_t kAcceptErrorPauseMs = 1000;
// Connections accepted in one turn of the loop before it looks at the others.
inline constexpr int kAcceptBatch = 64;
// Reads of discarded input per readiness event of a closing connection.
inline constexpr int kDrainReadsPerEvent = 16;
// Bytes given to one sendfile call.
inline constexpr size_t kSendFileChunk = size_t{1} << 20;
// The most workers the pool starts, whatever the admission limit.
inline constexpr unsigned kMaxPoolThreads = 4;
// The most TLS workers (handshakes and records of the HTTPS port).
inline constexpr unsigned kMaxTlsThreads = 4;

// A line of the web server's run-time activity for the consoles.
void Activity(std::string_view a, std::string_view b = {}, std::string_view c = {});

// Milliseconds of a limit given in seconds (a setting), bounded so that the
// sum with the loop's time cannot overflow.
inline uint64_t SecondsMs(long seconds) {
    return static_cast<uint64_t>(std::min<long>(seconds, 1L << 30)) * 1000u;
}

class EventLoop {
public:
    EventLoop(std::shared_ptr<WebServerRun> run, const ListenerHooks& hooks)
        : run_(std::move(run)), hooks_(hooks), seams_(Seams()),
          lastTick_(platform::GetClock().TickMs()) {}
    void Run();

private:
    // epoll
    void Watch(Connection& c, uint32_t events);
    bool WatchListener();
    void UnwatchListener();
    // timing
    // The loop's time now (the clock seam's tick, carried past 32 bits).
    TimePoint Now();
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
    void RunTlsStepHere(Connection& c, TlsStep& step);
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
    void AwaitNextRequest(Connection& c);
    void CloseIdle(Connection& c);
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
    uint32_t lastTick_ = 0;         // the tick Now() read last
    TimePoint elapsed_ = 0;         // the loop's time at lastTick_
};

}  // namespace twrv::web::loop
