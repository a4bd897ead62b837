// The service entry: command line, registration, the manager's entry point
// and control handler, status reports, and the console side of trace mode.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace twrv::service {

// Service identity.
inline constexpr const char* kServiceName = "twRVPerformance";
inline constexpr const char* kDisplayName = "Tarnwell/Ravelin (Performance) Monitor Server";
inline constexpr const char* kDescription =
    "Monitors local Services, Applications and Performance Counters, notifying the "
    "Administrator in the event a fault is detected and generating HTML Web reports with its "
    "embedded web server";

// Service states and controls, with the service manager's numbers.
inline constexpr uint32_t kStateStopped = 1;
inline constexpr uint32_t kStateStartPending = 2;
inline constexpr uint32_t kStateStopPending = 3;
inline constexpr uint32_t kStateRunning = 4;
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kAcceptStop = 1;
inline constexpr uint32_t kOwnProcess = 0x10;
inline constexpr uint32_t kWaitHint = 30000;

struct StatusRecord {
    uint32_t serviceType = kOwnProcess;
    uint32_t currentState = kStateStopped;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

// Where status reports go in service mode: the service manager's status
// call on the registered handle. Tests install their own sink; the sink
// returns false when the report could not be delivered.
using StatusSink = std::function<bool(const StatusRecord&)>;
void SetStatusSink(StatusSink sink);

// Report status: 1 on success, 0 on failure (logged). Does nothing and
// returns 1 in trace mode.
int ReportStatus(uint32_t state, uint32_t win32ExitCode, uint32_t waitHint);
// The record as last reported (for tests).
StatusRecord LastStatus();

// The control handler registered with the manager.
void ControlHandler(uint32_t control);
// The manager's entry point for the service.
void ServiceStart(int argc, char** argv);

// Trace mode: the console control handler (event 0 CTRL-C, 1 CTRL-BREAK,
// anything else not handled) and the console helpers.
bool ConsoleControlHandler(int event);
void TraceBanner(const char* displayName);
void Echo(const std::string& message);
// Where the banner and echo lines go (standard output; tests capture).
void SetConsoleOutput(std::function<void(const std::string&)> out);

// "/register" and "/unregister", printing their progress on standard output.
// Both return the process exit status (0 done, 1 failed).
int RegisterService();
int UnregisterService();

// The text of a system error code, as "%s (0x%x)", or "" when there is no
// message or it would not fit a buffer of 260 characters with 14 to spare.
std::string SystemErrorText(int code);

// What the command line asks for; only the first argument counts.
enum class CommandLine { Dispatch, Register, Unregister, Trace, Help, Unrecognised };
CommandLine ParseCommandLine(int argc, char** argv);

// How much of the log a trace option echoes on the console: /TRACENOMSG the
// errors (level 1), /TRACE errors and warnings (2) and every alert raised,
// /TRACEFULL every line the log file gets ("LogLevel") and every alert raised.
struct TraceEcho {
    int logLevel = 2;
    bool alerts = true;
};
TraceEcho TraceEchoOf(const char* arg);

// The one-line usage and the options, as --help prints them.
extern const char* const kUsage;

// An instance that is not the machine's own keeps its ODBC data sources in
// etc/twrv/odbc.ini: when ODBCINI is not set and that file exists, the
// monitor uses it, however it was started.
void UseInstanceOdbcIni();

// The program: the whole of main.
int RunMonitor(int argc, char** argv);

}  // namespace twrv::service
