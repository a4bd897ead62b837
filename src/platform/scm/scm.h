// The service-control layer: the service manager the monitor registers with
// and the utility starts and stops it through.
//
// Numbers and meanings follow the Windows service manager (states, controls,
// error codes), so messages and codes read as administrators know them. Two
// backends sit behind the manager side:
//   - systemd, when /run/systemd/system exists: a unit file, systemctl, and
//     sd_notify datagrams from the service;
//   - the built-in manager (containers, CI, tests): a small service database
//     under ScmDir(), detached launch, status files, signals.
// TWRV_SCM_BACKEND=builtin|systemd overrides the choice (tests force builtin).
//
// Nothing here throws or logs: every operation returns true/false (or an
// empty handle) and leaves a code for GetLastErrorCode(), as the Windows
// calls do. See docs/service-manager.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace twrv::platform::scm {

// ---- Numbers -------------------------------------------------------------

// Service type.
inline constexpr uint32_t kServiceWin32OwnProcess = 0x10;

// Current state.
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;

// Controls.
inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceControlInterrogate = 4;

// Controls-accepted bits.
inline constexpr uint32_t kServiceAcceptStop = 1;

// Start types.
inline constexpr uint32_t kServiceAutoStart = 2;
inline constexpr uint32_t kServiceDemandStart = 3;
inline constexpr uint32_t kServiceDisabled = 4;

// Error codes (the Windows numbers). Codes not listed are errno values.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorInvalidServiceControl = 1052;
inline constexpr uint32_t kErrorServiceRequestTimeout = 1053;
inline constexpr uint32_t kErrorServiceNoThread = 1054;
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr uint32_t kErrorServiceDisabled = 1058;
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr uint32_t kErrorServiceNotActive = 1062;
inline constexpr uint32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr uint32_t kErrorServiceSpecificError = 1066;
inline constexpr uint32_t kErrorProcessAborted = 1067;
inline constexpr uint32_t kErrorServiceMarkedForDelete = 1072;
inline constexpr uint32_t kErrorServiceExists = 1073;
inline constexpr uint32_t kErrorDuplicateServiceName = 1078;
inline constexpr uint32_t kErrorServiceNotInExe = 1083;
inline constexpr uint32_t kErrorIoDevice = 1117;
inline constexpr uint32_t kErrorInternalError = 1359;

// ---- Last error ----------------------------------------------------------

// The calling thread's last error code (0 when none was set).
uint32_t GetLastErrorCode();
void SetLastErrorCode(uint32_t code);
// Sets the last error from an errno value: EACCES/EPERM become 5; errno
// values whose numbers carry another meaning here (EIO, ENXIO...) become
// kErrorIoDevice; the rest stay errno values.
void SetLastErrorFromErrno(int err);

// The system message for a code, without a trailing line break: the English
// text for the service codes above, strerror() for errno values, "" when the
// code has no message.
std::string SystemMessageText(uint32_t code);

// ---- Status record -------------------------------------------------------

struct ServiceStatus {
    uint32_t serviceType = kServiceWin32OwnProcess;
    uint32_t currentState = kServiceStopped;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

// ---- Manager side --------------------------------------------------------

namespace detail {
struct HandleData;
}

// A manager or service handle; closed when it goes out of scope.
class ScHandle {
public:
    ScHandle();
    explicit ScHandle(std::unique_ptr<detail::HandleData> data);
    ScHandle(ScHandle&&) noexcept;
    ScHandle& operator=(ScHandle&&) noexcept;
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    ~ScHandle();

    explicit operator bool() const { return data_ != nullptr; }
    void Close();
    detail::HandleData* Data() const { return data_.get(); }

private:
    std::unique_ptr<detail::HandleData> data_;
};

// Opens the service manager of a machine. "" (or ".", "localhost", this
// host's name, each with or without leading "\\\\") is the local manager; a
// remote machine fails with kErrorNotSupported for now.
ScHandle OpenSCManager(const std::string& machine = "");

struct ServiceConfig {
    std::string serviceName;
    std::string displayName;
    std::string description;
    // The program path, optionally followed by arguments; a path holding
    // blanks is written in double quotes. Never run through a shell.
    std::string binaryPathName;
    uint32_t startType = kServiceAutoStart;
};

// Creates a service; fails with 1073 when the name exists, 1078 when the
// display name is another service's, 123 for an unusable name.
ScHandle CreateService(const ScHandle& manager, const ServiceConfig& config);
// Sets the long description of a registered service.
bool ChangeServiceDescription(const ScHandle& service, const std::string& description);

// Opens a service by its service name (case ignored); 1060 when unknown.
ScHandle OpenService(const ScHandle& manager, const std::string& serviceName);
// Opens a service by its display name (case ignored); 1060 when unknown.
ScHandle OpenServiceByDisplayName(const ScHandle& manager, const std::string& displayName);
// The service name behind a display name; false (1060) when unknown.
bool GetServiceKeyName(const ScHandle& manager, const std::string& displayName,
                       std::string& serviceName);

// Deletes a service. A running service is marked for delete and goes when it
// stops (1072 for further operations on it until then).
bool DeleteService(const ScHandle& service);

// Starts a service; the arguments reach its entry after the service name.
// 1056 when it is already running. Returns once the program is launched.
bool StartService(const ScHandle& service, const std::vector<std::string>& args = {});

// Sends a control (stop or interrogate) and returns the latest status.
// Stop: 1062 when not running, 1061 while start- or stop-pending.
bool ControlService(const ScHandle& service, uint32_t control, ServiceStatus& status);

bool QueryServiceStatus(const ScHandle& service, ServiceStatus& status);

// Closes a handle (the destructor does the same).
bool CloseServiceHandle(ScHandle& handle);

// ---- Service side --------------------------------------------------------

// The entry of a service: argv[0] is the service name, then the start
// arguments. Runs on a thread of its own.
using ServiceMainFunction = std::function<void(int argc, char** argv)>;
struct ServiceTableEntry {
    std::string serviceName;
    ServiceMainFunction serviceMain;
};

// Connects the process to the manager that started it and runs the service
// entry on a new thread, while the calling thread turns control signals
// (SIGTERM, SIGINT) into the stop control for the registered handler.
// Returns true when the entry has ended. Fails with 1063 when the process was
// not started by a service manager. Call BlockControlSignals() at the start
// of main so no other thread takes the signals.
bool StartServiceCtrlDispatcher(const std::vector<ServiceTableEntry>& table);

using HandlerFunction = std::function<void(uint32_t control)>;
// Opaque status handle; 0 is "none".
using ServiceStatusHandle = std::uintptr_t;

// Registers the control handler of the dispatched service. Returns 0 with
// 1060 when the name is not the dispatched service, 1063 outside a dispatcher.
// The handler runs on the dispatcher's thread. A stop that arrives while the
// service does not accept stop (start-pending) waits until it does.
ServiceStatusHandle RegisterServiceCtrlHandler(const std::string& serviceName,
                                               HandlerFunction handler);

// Reports the status to the manager (status file or sd_notify datagram).
// Any thread may call it.
bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

// ---- Signals and the console ----------------------------------------------

// Blocks the control signals (SIGINT, SIGQUIT, SIGTERM) in the calling
// thread; main() calls it first, before any thread exists, so every thread
// inherits the mask and only the dispatcher or console handler takes them.
// SIGHUP keeps its default action: closing the console ends the process.
void BlockControlSignals();

// For code that starts other programs: call in the child between fork and
// exec to give it a clean signal mask and default dispositions.
// Async-signal-safe.
void ResetSignalsForChild();

// Console events.
inline constexpr int kCtrlCEvent = 0;
inline constexpr int kCtrlBreakEvent = 1;

// A console control handler: returns true when it handled the event.
using ConsoleHandlerFunction = std::function<bool(int event)>;

// The installed console control handler; its thread ends when it is
// destroyed.
class ConsoleControlHandler {
public:
    virtual ~ConsoleControlHandler() = default;
};

// Installs the console handler on a thread of its own: SIGINT is CTRL-C
// (event 0), SIGQUIT is CTRL-BREAK (event 1), SIGTERM counts as CTRL-C.
// Returns nullptr (last error set) when it cannot be installed or another
// handler is installed.
std::unique_ptr<ConsoleControlHandler> InstallConsoleControlHandler(
    ConsoleHandlerFunction handler);

// Sets the terminal title with the "\033]0;TEXT\007" escape when standard
// output is a terminal; control characters in the text are dropped.
void SetConsoleTitle(const std::string& title);

}  // namespace twrv::platform::scm
