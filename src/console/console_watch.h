// One watched monitor of the console program, and the loop that watches
// several at once.
//
// A MonitorWatch owns the console's listening port for one monitor, its
// registration and its retry timer. The requests themselves (what to send,
// how long to wait for the answer) and the printing stay with the program,
// behind WatchHooks, so the watch only decides when: register when due,
// register again when the monitor announces a (re)start, fall back to the
// retry timer when it announces its stop or cannot be reached, and leave the
// feed at the end.
//
// Each monitor has a listening port of its own: pushes carry no sign of the
// monitor that sent them, and two monitors on one host share an address, so
// the port is what says which monitor a push came from. Pushes are accepted
// only from the monitor's own address.
//
// RunWatches gives every watch a thread of its own, so a monitor that is
// down or slow to answer holds up nobody else; each retry runs on its own
// timer, read from the tick of the clock seam.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/event.h"

namespace twrv::console {

// How long a watch waits before it tries an unreachable monitor again.
inline constexpr uint32_t kWatchRetryMs = 5000;
// The longest a watch's thread waits for a push before it looks at the stop
// event and its retry timer again.
inline constexpr uint32_t kWatchStepMs = 500;
// The largest push a watch reads, and how long the bytes of one push may
// take to arrive.
inline constexpr size_t kWatchMaxPush = 64 * 1024;
inline constexpr uint32_t kWatchPushReadMs = 10000;

struct WatchHooks {
    // Registers listenPort with the monitor as request number (5 the first
    // time, 26 after a (re)start announcement); true when the monitor took
    // it. Bounded by the program's own connect and answer limits.
    std::function<bool(unsigned listenPort, int number)> registerPort;
    // Leaves the monitor's feed at the end (called only while registered).
    std::function<void(unsigned listenPort)> leave;
    // Shows one complete pushed message.
    std::function<void(const std::string& message)> show;
    // The monitor could not be reached; said once per outage.
    std::function<void(uint32_t retryMs)> waiting;
    // Called once on the watch's own thread before its first step.
    std::function<void()> threadStart;
};

class MonitorWatch {
public:
    // monitorAddress is the dotted address pushes must come from.
    MonitorWatch(std::string monitorAddress, WatchHooks hooks, uint32_t retryMs = kWatchRetryMs);
    ~MonitorWatch();
    MonitorWatch(const MonitorWatch&) = delete;
    MonitorWatch& operator=(const MonitorWatch&) = delete;

    // Opens the listening port (0: any free one) on bindAddress (null: every
    // local address): 0, or the TCP library's result.
    int Open(unsigned port, const char* bindAddress);
    unsigned Port() const { return port_; }

    // One round: registers when it is due, then waits at most waitMs (less
    // when the retry falls due sooner) for a push and handles it. False once
    // the listener has been shut down.
    bool Step(uint32_t waitMs);
    // Wakes a Step waiting on another thread; every later Step returns false.
    void Shutdown();
    // Leaves the monitor's feed when registered.
    void Leave();
    bool Registered() const { return registered_; }
    // The watch's thread: steps until stop is set or the listener is shut
    // down, then leaves the feed.
    void Run(const platform::Event& stop);

private:
    void TryRegister(int number);
    void Receive(uint32_t* conn);

    const std::string monitorAddress_;
    const WatchHooks hooks_;
    const uint32_t retryMs_;
    uint32_t listener_ = 0;
    uint32_t listenHandle_ = 0;
    unsigned port_ = 0;
    bool registered_ = false;
    bool outageSaid_ = false;
    bool tried_ = false;
    std::atomic<bool> shut_{false};
    uint32_t nextTryMs_ = 0;
};

// Runs every watch on its own thread until stop is set, then shuts each
// down; each leaves its monitor's feed on its own thread (so the leaves run
// side by side), and the call returns once every thread has ended. The
// watches must be open. False (after stopping the ones started) when a
// thread could not be started.
bool RunWatches(const std::vector<std::unique_ptr<MonitorWatch>>& watches,
                const platform::Event& stop);

}  // namespace twrv::console
