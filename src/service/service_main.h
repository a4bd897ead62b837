// The life of the monitor between the start request and its stop: settings,
// directories, locks and events, the component threads and the wind-down.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace twrv::service {

// The entry points of the component threads. An empty entry is a component
// that is not part of this build; the sequence starts those that exist.
struct ComponentTable {
    std::function<void()> performanceCounter;  // sets the data-ready flag
    std::function<void()> alertNotification;   // always, when present
    std::function<void()> delayedAlertNotification;
    std::function<bool()> wantDelayedAlertNotification;  // e-mail recipients exist
    std::function<void()> embeddedWebServer;   // web reports or console support on
    std::function<void()> summarySender;
    std::function<bool()> wantSummarySender;   // summary recipients exist
    // Shuts the web listener down so that its accept returns (stop step 2);
    // true when a listener was open.
    std::function<bool()> shutDownWebListener;
};

// The table the monitor runs with (filled by components.cpp); tests replace it.
ComponentTable& Components();
void InstallDefaultComponents();

// Every wait of the sequence goes through this seam, so tests move a
// ManualClock instead of sleeping. `done` (may be empty) ends a wait early.
class StopWaiter {
public:
    virtual ~StopWaiter() = default;
    // Waits up to ms on the stop event; true when the stop event is set.
    virtual bool WaitStop(uint32_t ms, const std::function<bool()>& done) = 0;
    // Waits up to ms whatever the stop event (giving threads time to end).
    virtual void Pause(uint32_t ms, const std::function<bool()>& done) = 0;
};
void SetStopWaiter(std::shared_ptr<StopWaiter> waiter);  // nullptr: the real one

int ServiceMain(int argc, char** argv);
// True when the last ServiceMain ended on a failed start (a message of the
// sequence, or the service manager out of reach) rather than on a stop.
bool StartFailed();
void ServiceStop();
void CleanupMonitor();
void FetchAndSetLogging();
int CreateRequiredDirectories();
void CleanDataDirectory(const std::string& dir);
void CleanStalePages();
// 0 when the stop event was set during the wait, 1 otherwise.
int ComponentCheckInWait(int waitFlag, int expected);

// Puts the sequence's own state back (tests): run-once flags, thread table.
void ResetServiceMainState();

// Log and activity texts shared with the tests.
inline constexpr const char* kVersion = "v4.3 - February, 2007";

}  // namespace twrv::service
