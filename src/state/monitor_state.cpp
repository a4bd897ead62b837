// Process-wide state of the monitor; see monitor_state.h.
#include "state/monitor_state.h"

#include <condition_variable>

namespace twrv::state {
namespace {

std::atomic<int> g_checkedIn{0};
std::mutex g_gateMutex;
std::condition_variable g_gateCv;
bool g_resumed = false;
bool g_dataReady = false;

std::mutex g_alertEchoMutex;
std::function<void(std::string_view)> g_alertEcho;

}  // namespace

void SetAlertEcho(std::function<void(std::string_view title)> echo) {
    std::lock_guard<std::mutex> lock(g_alertEchoMutex);
    g_alertEcho = std::move(echo);
}

void EchoAlertRaised(std::string_view title) {
    // The callback is copied under the lock and called after it is released, so an echo may itself
    // call SetAlertEcho without a deadlock. A call already under way can therefore still run the
    // old echo after a new one is set.
    std::function<void(std::string_view)> echo;
    {
        std::lock_guard<std::mutex> lock(g_alertEchoMutex);
        echo = g_alertEcho;
    }
    if (echo) echo(title);
}

std::atomic<int> g_traceMode{0};

MonitorSettings& Settings() {
    static MonitorSettings settings;
    return settings;
}

MonitorLocks& Locks() {
    static MonitorLocks locks;
    return locks;
}

platform::Event& StopEvent() {
    static platform::Event event;
    return event;
}

platform::Event& SendErrorMessageEvent() {
    static platform::Event event;
    return event;
}

void SetDataReady(bool ready) {
    // The performance lock is recursive, so a thread that already holds it may call this.
    std::lock_guard<std::recursive_mutex> lock(Locks().performance);
    g_dataReady = ready;
}

bool IsDataReady() {
    std::lock_guard<std::recursive_mutex> lock(Locks().performance);
    return g_dataReady;
}

bool ComponentCheckIn() {
    // Counted before the wait, so CheckedInCount() includes threads still parked at the gate.
    g_checkedIn.fetch_add(1);
    std::unique_lock<std::mutex> lock(g_gateMutex);
    // The stop event has its own condition variable; poll it at a short
    // interval so a stop during start-up never leaves a component parked.
    while (!g_resumed) {
        if (StopEvent().IsSet()) return false;
        g_gateCv.wait_for(lock, std::chrono::milliseconds(50));
    }
    // The stop event is read once more, since a stop may come together with the resume; the
    // component then gets false even though the gate opened.
    return !StopEvent().IsSet();
}

int CheckedInCount() { return g_checkedIn.load(); }

void ResumeComponents() {
    {
        std::lock_guard<std::mutex> lock(g_gateMutex);
        g_resumed = true;
    }
    g_gateCv.notify_all();
}

void ResetMonitorState() {
    // The settings are replaced without a lock, so no component thread may be running during a
    // reset.
    Settings() = MonitorSettings{};
    StopEvent().Reset();
    SendErrorMessageEvent().Reset();
    g_checkedIn.store(0);
    {
        std::lock_guard<std::mutex> lock(g_gateMutex);
        g_resumed = false;
    }
    SetDataReady(false);
    g_traceMode.store(0);
}

}  // namespace twrv::state
