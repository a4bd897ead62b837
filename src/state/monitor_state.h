// Process-wide state of the monitor: the settings read at start-up, the
// seven locks, the two events and the component check-in.
//
// ServiceMain fills the settings once before any component thread starts;
// after that they are read without a lock. The locks are recursive, as the
// platform's critical sections are, and live for the whole process, so a
// thread still winding down after CleanupMonitor never touches a dead lock.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/event.h"

namespace twrv::state {

struct MonitorSettings {
    std::string home;              // "Home"
    std::string dataDir;           // "DataDirectory"
    std::string htmlDir;           // "HTMLTargetDirectory"
    std::string imagesDir;         // "ImagesDirectory"
    int enableWebReports = 0;      // "EnableWebReports"
    int enableConsoleSupport = 1;  // "EnableConsoleSupport"
    long initialStartupDelay = 0;  // "InitialStartupDelay", seconds after boot
    long notifyRunningActions = 0; // "NotifyRunningActions"
    int autoAdjustPrivileges = 0;  // "AutoAdjustPrivileges"
    int sendOneOffWarnings = 1;    // "SendOneOffWarnings"
    int firstRun = 1;              // from "RunBefore"
    std::string computerName;      // host name up to its first dot
    std::string recentAlertsPage;  // HTML directory + "/PerfErrors.htm"
};

// The seven locks in the order ServiceMain creates them.
struct MonitorLocks {
    std::recursive_mutex emailSending;
    std::recursive_mutex alertRecord;
    std::recursive_mutex performance;
    std::recursive_mutex recentAlertsPage;
    std::recursive_mutex sharedState;
    std::recursive_mutex libraryLoad;
    std::recursive_mutex consoleClientList;
};

MonitorSettings& Settings();
MonitorLocks& Locks();
platform::Event& StopEvent();
platform::Event& SendErrorMessageEvent();

// 1 when the program runs in trace mode (in a console).
extern std::atomic<int> g_traceMode;

// Trace mode's console line for every alert raised, given its title; unset
// (the service) shows nothing.
void SetAlertEcho(std::function<void(std::string_view title)> echo);
void EchoAlertRaised(std::string_view title);

// Data-ready flag of the performance counter thread; read and written under
// the performance lock.
void SetDataReady(bool ready);
bool IsDataReady();

// Start-up handshake of a component thread: counts the thread in with an
// atomic increment, then waits until ServiceMain resumes every component
// together (or the stop event is set). Returns false when the stop event
// ended the wait.
bool ComponentCheckIn();
// Number of component threads that have checked in.
int CheckedInCount();
// Lets every checked-in component (and every later one) go on.
void ResumeComponents();

// Puts the state back to its initial values (tests and a new start-up).
void ResetMonitorState();

}  // namespace twrv::state
