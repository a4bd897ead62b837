// The service entry: command line, status reports, console helpers.
// Registration, the dispatcher and the console control signals, which speak
// to the service-control layer, live in service_register.cpp.
#include "service/service_control.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "service/service_main.h"
#include "twRVLog/twRVLog.h"

namespace twrv::service {

// The process-wide state this host fills and starts the threads with.
using state::g_traceMode;
namespace {

constexpr const char* kSvcModule = "twRVSvc";

struct StatusState {
    std::mutex mutex;
    StatusRecord record;
    uint32_t checkPoint = 1;  // grows with every pending report, never reset
    bool stopped = false;     // stopped has been reported (until a new start)
    StatusSink sink;
};

// A function-local static is built on first use, so a call from another file's static initialiser
// finds it ready.
StatusState& Status() {
    static StatusState state;
    return state;
}

std::mutex& ConsoleMutex() {
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& ConsoleOut() {
    static std::function<void(const std::string&)> out = [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
    return out;
}

// Becomes 1 at the first console stop request and stays so until ResetConsoleStopRequest.
std::atomic<int> g_stopRequested{0};

}  // namespace

void SetStatusSink(StatusSink sink) {
    std::lock_guard<std::mutex> lock(Status().mutex);
    Status().sink = std::move(sink);
}

StatusRecord LastStatus() {
    std::lock_guard<std::mutex> lock(Status().mutex);
    return Status().record;
}

int ReportStatus(uint32_t state, uint32_t win32ExitCode, uint32_t waitHint) {
    // Leaves before the record is touched, so LastStatus shows nothing of a trace-mode run.
    if (g_traceMode.load()) return 1;
    StatusRecord rec;
    StatusSink sink;
    {
        std::lock_guard<std::mutex> lock(Status().mutex);
        StatusState& s = Status();
        // ServiceStop's last report may come after the sequence has reported
        // stopped; it must not take the state back to pending.
        if (s.stopped && state == kStateStopPending) return 1;
        // A report of any other state clears the mark again, which lets a new start in the same
        // process report its pending states.
        s.stopped = state == kStateStopped;
        s.record.serviceType = kOwnProcess;
        s.record.serviceSpecificExitCode = 0;
        // Stop is not accepted while starting; every other state, stopped included, carries the
        // stop flag.
        s.record.controlsAccepted = state == kStateStartPending ? 0 : kAcceptStop;
        s.record.currentState = state;
        s.record.win32ExitCode = win32ExitCode;
        s.record.waitHint = waitHint;
        // Pending reports take the next number and settled ones show 0: start pending, start
        // pending, running, stop pending give 1, 2, 0, 3.
        s.record.checkPoint =
            (state == kStateRunning || state == kStateStopped) ? 0 : s.checkPoint++;
        rec = s.record;
        sink = s.sink;
    }
    // Works on copies with the lock released, so a slow sink blocks no other reporter and may
    // itself call LastStatus. A missing sink counts as a failed delivery, though the record has
    // already been updated.
    if (!sink || !sink(rec)) {
        twRVLog_Write(1, 0, nullptr, kSvcModule, "ServiceStart", "si",
                      "Call to SetServiceStatus failed. Error: ", errno);
        return 0;
    }
    return 1;
}

void ControlHandler(uint32_t control) {
    if (control == kControlStop) {
        ReportStatus(kStateStopPending, 0, 0);
        // ServiceStop sets the stop event near its end, so the main sequence may report stopped
        // while this handler still runs. If the answer below then carries an outdated stop-pending
        // state, ReportStatus drops it.
        ServiceStop();
    }
    // Every control is answered with the state in force.
    ReportStatus(LastStatus().currentState, 0, 0);
}

void SetConsoleOutput(std::function<void(const std::string&)> out) {
    std::lock_guard<std::mutex> lock(ConsoleMutex());
    // An empty function brings standard output back, so ConsoleOut never holds one that cannot be
    // called.
    ConsoleOut() = out ? std::move(out) : [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
}

namespace {
// The lock is held during the output call, which keeps lines from different threads whole. The
// installed function must therefore not call Echo or SetConsoleOutput, as the mutex is not
// recursive.
void ConsolePrint(const std::string& text) {
    std::lock_guard<std::mutex> lock(ConsoleMutex());
    ConsoleOut()(text);
}
}  // namespace

void TraceBanner(const char* displayName) {
    const std::string stars(70, '*');
    std::string text = "\n" + stars + " \n\n";
    text += displayName;
    text += "\n";
    text += "The monitor has been started in trace mode. To stop,\n";
    text += "hit CTRL-C, CTRL-BRK, or close this window\n\n";
    text += stars + "\n\n";
    ConsolePrint(text);
}

void Echo(const std::string& message) {
    // In service mode the echo goes nowhere.
    if (!g_traceMode.load()) return;
    const platform::LocalTime t = platform::GetClock().Local();
    char stamp[16];
    // Five past nine and seven seconds in the morning gives "09:05.07", well within the 16 bytes.
    std::snprintf(stamp, sizeof stamp, "%02d:%02d.%02d", t.hour, t.minute, t.second);
    ConsolePrint(std::string(stamp) + " - " + message + "\n");
}

bool ConsoleControlHandler(int event) {
    if (event == 0 || event == 1) {
        // The exchange lets just one caller see 0 and run ServiceStop; a second CTRL-C during the
        // wait is reported as handled and does nothing more.
        if (g_stopRequested.exchange(1) == 0) {
            Echo("Stopping the Service. Please wait ...");
            ServiceStop();
        }
        return true;
    }
    return false;
}

void ResetConsoleStopRequest() { g_stopRequested.store(0); }

std::string SystemErrorText(int code);  // service_register.cpp

int RunTraceMode(int argc, char** argv);     // service_register.cpp
int RunDispatcher();                         // service_register.cpp

const char* const kUsage =
    "usage: twRVPerf [/TRACE | /TRACEFULL | /TRACENOMSG | /register | /unregister | --help]\n"
    "  /TRACE        run in this console (CTRL-C stops it), showing errors, warnings and\n"
    "                each alert as it is raised\n"
    "  /TRACEFULL    the same, with every line the log file gets\n"
    "  /TRACENOMSG   the same, showing errors only\n"
    "  /register     register the service twRVPerformance and enable it\n"
    "  /unregister   stop the service and remove it\n"
    "Without an argument twRVPerf is the service itself, started by the service manager.\n"
    "TWRV_ROOT names the instance (default /); its settings store is\n"
    "$TWRV_ROOT/etc/twrv/registry.reg.\n";

namespace {
// The trace option at the first position of the argument where one matches.
const char* TraceOptionIn(const char* arg) {
    // Longest names first: "/TRACE" is a prefix of the other two and would otherwise win over
    // them.
    static const char* const kTraceOptions[] = {"/TRACENOMSG", "/TRACEFULL", "/TRACE"};
    const size_t len = std::strlen(arg);
    // Matches anywhere in the argument, without regard to case and with trailing text allowed:
    // "x/tracefull1" matches "/TRACEFULL" at index 1.
    for (size_t i = 0; i < len; ++i)
        for (const char* opt : kTraceOptions)
            if (strncasecmp(arg + i, opt, std::strlen(opt)) == 0) return opt;
    return nullptr;
}
}  // namespace

TraceEcho TraceEchoOf(const char* arg) {
    const char* opt = arg ? TraceOptionIn(arg) : nullptr;
    // TraceOptionIn returns the table's own spelling, not the user's, so an exact comparison is
    // enough here. A null argument or one without an option ends at the default below.
    if (opt && std::strcmp(opt, "/TRACENOMSG") == 0) return {1, false};
    if (opt && std::strcmp(opt, "/TRACEFULL") == 0) return {twrv::log::kEchoFileLevel, true};
    return {2, true};
}

void UseInstanceOdbcIni() {
    // A value already in the environment wins, and without an instance root nothing is changed.
    if (std::getenv("ODBCINI") || platform::InstanceRoot().empty()) return;
    const std::string ini = platform::UnderRoot("etc/twrv/odbc.ini");
    if (access(ini.c_str(), R_OK) == 0) setenv("ODBCINI", ini.c_str(), 1);
}

CommandLine ParseCommandLine(int argc, char** argv) {
    if (argc < 2 || !argv[1]) return CommandLine::Dispatch;
    const char* arg = argv[1];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
        std::strcmp(arg, "/?") == 0 || strcasecmp(arg, "/help") == 0)
        return CommandLine::Help;
    if (strcasecmp(arg, "/register") == 0) return CommandLine::Register;
    if (strcasecmp(arg, "/unregister") == 0) return CommandLine::Unregister;
    // Tried after the exact words because it is the loose match; an empty argument fails all of
    // them and ends as unrecognised.
    if (TraceOptionIn(arg)) return CommandLine::Trace;
    return CommandLine::Unrecognised;
}

int RunMonitor(int argc, char** argv) {
    // Before any thread exists: setenv is not safe beside running threads.
    UseInstanceOdbcIni();
    // The cases that return end the program with their own exit status; only an unrecognised
    // argument leaves the switch.
    switch (ParseCommandLine(argc, argv)) {
        case CommandLine::Dispatch: return RunDispatcher();
        case CommandLine::Register: return RegisterService();
        case CommandLine::Unregister: return UnregisterService();
        case CommandLine::Trace: return RunTraceMode(argc, argv);
        case CommandLine::Help:
            std::fputs(kUsage, stdout);
            return 0;
        case CommandLine::Unrecognised: break;
    }
    // argv[1] cannot be null here, since ParseCommandLine answers Dispatch when it is missing. The
    // event log gets the message as well because a service may have no console to show stderr.
    twRVLog_Event(1, kSvcModule, "main", "ss",
                  "The Ravelin Monitor was started with an unrecognised parameter - ", argv[1]);
    std::fprintf(stderr, "twRVPerf: unrecognised parameter \"%s\"\n%s", argv[1], kUsage);
    return 1;
}

}  // namespace twrv::service
