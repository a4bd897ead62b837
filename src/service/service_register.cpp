// The parts of the service entry that speak to the service manager:
// registration and removal, the dispatcher, the control-handler
// registration and trace mode's console control signals.
#include <climits>
#include <cstdio>
#include <unistd.h>

#include "platform/scm/scm.h"
#include "state/monitor_state.h"
#include "service/service_control.h"
#include "service/service_main.h"
#include "twRVLog/twRVLog.h"

namespace twrv::service {

// The process-wide state this host fills and starts the threads with.
using state::g_traceMode;
namespace scm = twrv::platform::scm;

namespace {

constexpr const char* kSvcModule = "twRVSvc";
constexpr size_t kErrorBuffer = 260;
constexpr size_t kPathLimit = 260;

scm::ServiceStatusHandle g_statusHandle = 0;

void Print(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

// The full path of the running program, or "" when it cannot be had or is
// longer than a path may be.
std::string ProgramPath() {
    char buf[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0 || static_cast<size_t>(n) >= kPathLimit) return "";
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::string SystemErrorText(int code) {
    std::string text = scm::SystemMessageText(static_cast<uint32_t>(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty() || text.size() + 14 > kErrorBuffer) return "";
    char hex[16];
    std::snprintf(hex, sizeof hex, " (0x%x)", static_cast<unsigned>(code));
    return text + hex;
}

int RegisterService() {
    Print("Please wait, registering the Ravelin Monitor service ...\n");
    const std::string path = ProgramPath();
    if (path.empty()) {
        Print("Error. Unable to determine the current (running) directory ...\n");
        return 1;
    }
    scm::ScHandle manager = scm::OpenSCManager();
    if (!manager) {
        Print("Error. Unable to contact the Service Control Manager ...\n");
        return 1;
    }
    scm::ServiceConfig config;
    config.serviceName = kServiceName;
    config.displayName = kDisplayName;
    config.binaryPathName = path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
    config.startType = scm::kServiceAutoStart;
    scm::ScHandle service = scm::CreateService(manager, config);
    if (!service) {
        Print("Error. Unable to create the Ravelin Monitor service entry ...\n");
        return 1;
    }
    scm::ChangeServiceDescription(service, kDescription);
    service.Close();
    manager.Close();
    Print("The Ravelin Monitor service has been registered ...\n");
    return 0;
}

int UnregisterService() {
    Print("Please wait, unregistering the Ravelin Monitor service ...\n");
    scm::ScHandle manager = scm::OpenSCManager();
    if (!manager) {
        Print("Error. Unable to contact the Service Control Manager ...\n");
        return 1;
    }
    scm::ScHandle service = scm::OpenService(manager, kServiceName);
    if (!service) {
        Print("Error. Unable to create the Ravelin Monitor service entry ...\n");
        return 1;
    }
    Print("Verifying/stopping the Ravelin Monitor service ...\n");
    scm::ServiceStatus status;
    if (scm::ControlService(service, scm::kServiceControlStop, status)) {
        const auto stopped = [&] {
            scm::ServiceStatus s;
            return scm::QueryServiceStatus(service, s) && s.currentState == scm::kServiceStopped;
        };
        // The pauses end early once the service has stopped.
        auto pause = [&](uint32_t ms) {
            for (uint32_t waited = 0; waited < ms && !stopped(); waited += 20) usleep(20000);
        };
        pause(1000);
        bool isStopped = false;
        for (int poll = 0; poll < 30; ++poll) {
            if (!scm::QueryServiceStatus(service, status)) continue;
            if (status.currentState == scm::kServiceStopPending) {
                pause(1000);
            } else if (status.currentState == scm::kServiceStopped) {
                Print("The Ravelin Monitor service is stopped ...\n");
                isStopped = true;
                break;
            }
        }
        if (!isStopped) {
            Print("Error. Unable to stop the Ravelin Monitor service ...\n");
            return 1;
        }
    }
    Print("Removing the Ravelin Monitor service ...\n");
    if (scm::DeleteService(service)) {
        Print("The Ravelin Monitor service has been removed ...\n");
        return 0;
    }
    const std::string text = SystemErrorText(static_cast<int>(scm::GetLastErrorCode()));
    std::printf("The Ravelin Monitor service could not be removed due to error %s ...\n",
                text.c_str());
    std::fflush(stdout);
    return 1;
}

void ServiceStart(int argc, char** argv) {
    if (!g_traceMode.load()) {
        g_statusHandle = scm::RegisterServiceCtrlHandler(kServiceName, ControlHandler);
        if (g_statusHandle == 0) {
            twRVLog_Write(1, 0, nullptr, kSvcModule, "ServiceStart", "sl",
                          "Call to RegisterServiceCtrlHandler failed. Error: ",
                          static_cast<long>(scm::GetLastErrorCode()));
            return;
        }
        const scm::ServiceStatusHandle handle = g_statusHandle;
        SetStatusSink([handle](const StatusRecord& r) {
            scm::ServiceStatus s;
            s.serviceType = r.serviceType;
            s.currentState = r.currentState;
            s.controlsAccepted = r.controlsAccepted;
            s.win32ExitCode = r.win32ExitCode;
            s.serviceSpecificExitCode = r.serviceSpecificExitCode;
            s.checkPoint = r.checkPoint;
            s.waitHint = r.waitHint;
            return scm::SetServiceStatus(handle, s);
        });
    }
    if (!ReportStatus(kStateStartPending, 0, kWaitHint)) {
        twRVLog_Write(1, 0, nullptr, kSvcModule, "ServiceStart", "s",
                      "Couldn't report the status to the SCM");
        return;
    }
    ServiceMain(argc, argv);
    if (g_statusHandle != 0) ReportStatus(kStateStopped, 0, 0);
}

int RunDispatcher() {
    scm::BlockControlSignals();  // before any thread exists
    InstallDefaultComponents();
    std::vector<scm::ServiceTableEntry> table{{kServiceName, ServiceStart}};
    if (!scm::StartServiceCtrlDispatcher(table)) {
        const uint32_t code = scm::GetLastErrorCode();
        twRVLog_Event(1, kSvcModule, "main", "sl",
                      "Call to StartServiceCtrlDispatcher failed. Error: ",
                      static_cast<long>(code));
        // Run by hand, without a service manager: say how it is meant to run.
        if (code == scm::kErrorFailedServiceControllerConnect)
            std::fprintf(stderr,
                         "twRVPerf: not started by a service manager (run /TRACE to start it "
                         "in this console)\n%s",
                         kUsage);
        return 1;
    }
    return 0;
}

int RunTraceMode(int argc, char** argv) {
    scm::BlockControlSignals();  // before any thread exists
    g_traceMode.store(1);
    InstallDefaultComponents();
    auto handler = scm::InstallConsoleControlHandler(ConsoleControlHandler);
    scm::SetConsoleTitle("Tarnwell/Ravelin Monitor - Trace");
    TraceBanner(kDisplayName);
    // The console follows the log as far as the option asks, and names each
    // alert as it is raised, so a failed start shows its reason here too.
    const TraceEcho echo = TraceEchoOf(argc > 1 ? argv[1] : nullptr);
    twrv::log::SetEchoHook(echo.logLevel, [](int level, const std::string& message) {
        Echo((level == 1 ? "Error: " : level == 2 ? "Warning: " : "") + message);
    });
    if (echo.alerts)
        state::SetAlertEcho([](std::string_view title) {
            Echo("Alert raised: " + std::string(title));
        });
    ServiceMain(argc, argv);
    state::SetAlertEcho(nullptr);
    twrv::log::SetEchoHook(0, nullptr);
    handler.reset();
    if (!StartFailed()) return 0;
    Echo("The Tarnwell/Ravelin Performance Monitor could not be started (log file " +
         twrv::log::CurrentLogPath() + ")");
    return 1;
}

}  // namespace twrv::service
