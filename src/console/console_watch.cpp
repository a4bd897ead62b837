// The console program's watch of one monitor: registration, retry timer and
// pushes; and the threads that run several watches side by side.
#include "console/console_watch.h"

#include <poll.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "console/console_message.h"
#include "platform/clock.h"
#include "twRVIP/twRVIP.h"

namespace twrv::console {
namespace {

// Message codes of the pushes the watch reacts to.
constexpr unsigned long kCodeStopping = 15;
constexpr unsigned long kCodeStarted = 21;
// Request numbers of a registration and of one after a restart.
constexpr int kRegister = 5;
constexpr int kReRegister = 26;

unsigned long MessageCode(const std::string& message) {
    const auto fields = SplitConsoleFields(message);
    if (fields.size() < 2) return 0;
    return PositiveNumber(fields[1]).value_or(0);
}

// Milliseconds from now until due (0 when due or past), by unsigned
// difference: the tick wraps.
uint32_t UntilDue(uint32_t now, uint32_t due) {
    const auto left = static_cast<int32_t>(due - now);
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

}  // namespace

MonitorWatch::MonitorWatch(std::string monitorAddress, WatchHooks hooks, uint32_t retryMs)
    : monitorAddress_(std::move(monitorAddress)), hooks_(std::move(hooks)), retryMs_(retryMs) {}

MonitorWatch::~MonitorWatch() {
    if (listener_) twRVIP_Close(&listener_);
}

int MonitorWatch::Open(unsigned port, const char* bindAddress) {
    uint32_t bound = 0;
    int r = twRVIP_OpenListener(&listener_, port, 1, &bound, 0, bindAddress);
    if (r == 0) r = twRVIP_Listen(&listener_);
    if (r != 0) {
        if (listener_) twRVIP_Close(&listener_);
        return r;
    }
    listenHandle_ = listener_;
    port_ = bound;
    return 0;
}

void MonitorWatch::TryRegister(int number) {
    tried_ = true;
    registered_ = hooks_.registerPort && hooks_.registerPort(port_, number);
    if (registered_) {
        outageSaid_ = false;
        return;
    }
    nextTryMs_ = platform::GetClock().TickMs() + retryMs_;
    if (!outageSaid_) {
        outageSaid_ = true;
        if (hooks_.waiting) hooks_.waiting(retryMs_);
    }
}

bool MonitorWatch::Step(uint32_t waitMs) {
    if (shut_ || !listener_) return false;
    auto& clock = platform::GetClock();
    if (!registered_) {
        if (!tried_ || UntilDue(clock.TickMs(), nextTryMs_) == 0) TryRegister(kRegister);
        if (!registered_) waitMs = std::min(waitMs, UntilDue(clock.TickMs(), nextTryMs_));
    }
    if (shut_) return false;
    pollfd ready{twRVIP_ListenerDescriptor(listenHandle_), POLLIN, 0};
    if (ready.fd < 0) return false;
    const int n = ::poll(&ready, 1, static_cast<int>(std::min<uint32_t>(waitMs, kWatchStepMs)));
    if (shut_) return false;
    if (n <= 0) return true;

    uint32_t conn = 0;
    std::string peer;
    const int r = twRVIP_Accept(&listener_, &conn, peer, 0);
    if (r == twrv::ip::kShutDown) return false;
    if (r != 0) return true;
    if (peer != monitorAddress_) {
        // Nobody else may print on this console.
        twRVIP_Close(&conn);
        return true;
    }
    Receive(&conn);
    return true;
}

void MonitorWatch::Receive(uint32_t* conn) {
    auto& clock = platform::GetClock();
    const uint32_t deadline = clock.TickMs() + kWatchPushReadMs;
    std::string message;
    std::string chunk;
    while (message.size() < kWatchMaxPush && !CheckCompleteConsoleMessage(message)) {
        const uint32_t left = UntilDue(clock.TickMs(), deadline);
        if (left == 0 || twRVIP_ReceiveMs(conn, chunk, kWatchMaxPush - message.size(), left) != 0)
            break;
        message += chunk;
    }
    twRVIP_Close(conn);
    // The monitor's probe of a cached console connects and closes at once.
    if (!CheckCompleteConsoleMessage(message)) return;
    if (hooks_.show) hooks_.show(message);
    switch (MessageCode(message)) {
    case kCodeStarted:
        TryRegister(kReRegister);
        break;
    case kCodeStopping:
        // Back to the retry timer: a monitor that comes back without its
        // list of consoles would never announce itself to this one.
        registered_ = false;
        outageSaid_ = false;
        nextTryMs_ = clock.TickMs() + retryMs_;
        break;
    default:
        break;
    }
}

void MonitorWatch::Shutdown() {
    shut_ = true;
    if (listenHandle_) twRVIP_ShutdownListener(listenHandle_);
}

void MonitorWatch::Leave() {
    if (registered_ && hooks_.leave) hooks_.leave(port_);
    registered_ = false;
}

void MonitorWatch::Run(const platform::Event& stop) {
    if (hooks_.threadStart) hooks_.threadStart();
    while (!stop.IsSet() && Step(kWatchStepMs)) {
    }
    Leave();
}

bool RunWatches(const std::vector<std::unique_ptr<MonitorWatch>>& watches,
                const platform::Event& stop) {
    std::vector<std::thread> threads;
    bool started = true;
    for (const auto& w : watches) {
        try {
            threads.emplace_back([&w, &stop] { w->Run(stop); });
        } catch (const std::exception&) {
            started = false;
            break;
        }
    }
    if (started)
        while (!stop.Wait(1000)) {
        }
    for (const auto& w : watches) w->Shutdown();
    for (auto& t : threads) t.join();
    return started;
}

}  // namespace twrv::console
