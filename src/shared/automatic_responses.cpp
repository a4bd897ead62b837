// Automatic responses of failing checks.
//
// Commands run through /bin/sh -c and scripts through the interpreter named
// by "ScriptHost" (default python3); both start with a clean descriptor
// table in the home directory, their output on the console in trace mode and
// on /dev/null otherwise. The monitor never kills a command it started: one
// that runs past "ActionTimeout" is left running and reported.
#include "shared/automatic_responses.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <strings.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "alerts/alert_records.h"
#include "alerts/placemarkers.h"
#include "console/console.h"
#include "platform/process.h"
#include "platform/scm/scm.h"
#include "platform/system_names.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::shared {
namespace {

constexpr const char* kModule = "twRVShared";
constexpr int kActivity = console::kCompAlertNotify;
// Seconds, used when ActionTimeout is missing, unreadable or below 1.
constexpr long kDefaultActionTimeout = 120;
// Applies to each restart command separately, so the two default ones can take up to two minutes
// together.
constexpr unsigned kRestartCommandWaitMs = 60000;
constexpr const char* kRebootTitle = "Server is Rebooting";
constexpr const char* kConfigTitle = "Monitor/Configuration Error";

// Set by the first call that handles a reboot response. It is cleared when the restart is
// cancelled or by ResetRebootInProgress, and stays set on the path that goes on to restart the
// machine.
std::atomic<bool> g_rebootInProgress{false};

// The mutex and the two replaceable functions are local statics, built at first use, so a setter
// called during the static initialization of another source file still finds them constructed.
std::mutex& SeamMutex() {
    static std::mutex m;
    return m;
}
PauseFunction& Pause() {
    static PauseFunction f;
    return f;
}
CommandWaitFunction& Wait() {
    static CommandWaitFunction f;
    return f;
}

void DoPause(unsigned ms) {
    // The function is copied under the lock and called after the lock is released. Calling it with
    // the mutex held would block the setters for the whole pause and deadlock a function that
    // calls SetRestartPause itself.
    PauseFunction f;
    {
        std::lock_guard<std::mutex> lock(SeamMutex());
        f = Pause();
    }
    if (f) {
        f(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// *exitStatus is -1 unless the command exited and its status is known. The
// wait for a restart command does not end on the stop event: the restart
// itself stops the monitor, which is no reason to try the next command.
CommandWait DoWait(int pid, unsigned timeoutMs, int* exitStatus, bool endsOnStop = true) {
    *exitStatus = -1;
    CommandWaitFunction f;
    {
        std::lock_guard<std::mutex> lock(SeamMutex());
        f = Wait();
    }
    // A replacement is not told about endsOnStop; it decides on its own when to report Stopped.
    if (f) return f(pid, timeoutMs, exitStatus);
    // Left empty for a restart command, so WaitProcess gets no stop condition to test.
    std::function<bool()> stop;
    if (endsOnStop) stop = [] { return state::StopEvent().IsSet(); };
    switch (platform::WaitProcess(pid, timeoutMs, stop, exitStatus)) {
        case platform::WaitResult::Exited: return CommandWait::Exited;
        case platform::WaitResult::TimedOut: return CommandWait::TimedOut;
        case platform::WaitResult::Stopped: return CommandWait::Stopped;
    }
    // Reached only when WaitProcess returns a value the switch does not name. RestartWindows also
    // requires a successful status, so Exited alone is not taken for a restart.
    return CommandWait::Exited;
}

// The check name is passed to NotifyError twice; info2, where a caller gives one, is the error
// number as text or "Timed Out".
void Alert(int errorType, unsigned long level, int action, const std::string& title,
           const std::string& checkName, const std::string& message, const char* info2 = nullptr) {
    alerts::NotifyError(errorType, static_cast<uint32_t>(level), action, title, checkName,
                        std::string_view(message), checkName.c_str(), info2, nullptr, 0);
}

// A missing, unreadable or empty setting comes back as "" in each case, which the callers treat as
// no setting.
std::string ReadText(const char* name, size_t size = 260) {
    std::string v;
    if (twRVREG_ReadText(kProductKey, name, v, size, nullptr) != 0) return "";
    return v;
}

// Replaces the first "%s" of a message format by each value in turn.
std::string Fill(std::string format, std::initializer_list<std::string> values) {
    size_t from = 0;
    for (const auto& v : values) {
        // Finds any "%" and replaces it with the character after it, so "%d" is filled just like
        // "%s" and numbers have to be passed as text. When no "%" is left, or it is the last
        // character, the remaining values are dropped.
        const auto pos = format.find("%", from);
        if (pos == std::string::npos || pos + 1 >= format.size()) break;
        format.replace(pos, 2, v);
        // The search goes on behind the inserted value, so a "%" inside a check name or command is
        // not taken for the next placeholder. With the format "%s: %d" and the values "a%b" and
        // "5", from becomes 3 and the result is "a%b: 5".
        from = pos + v.size();
    }
    return format;
}

// The order of the steps matters: claim the flag, compare with the stored name, save the new name,
// announce, pause, restart. Each path returns kHandled, so the caller does not learn whether the
// restart was cancelled or attempted.
int RestartMachine(const std::string& checkName, int errorType, unsigned long level,
                   int action) {
    // The exchange tests and sets in one step, so of two checks that fail at the same moment only
    // one goes on; the other returns without an alert.
    if (g_rebootInProgress.exchange(true)) return kHandled;
    ReportRunTimeActivity(kActivity, "ss", "Checking for repeat reboot for check ",
                          checkName.c_str());
    const std::string last = ReadText("LastRebootedFor");
    // The comparison ignores case: a stored "Disk C" cancels a restart for "DISK C". Only one name
    // is stored, so a different check can still restart the machine.
    if (strcasecmp(last.c_str(), checkName.c_str()) == 0) {
        ReportRunTimeActivity(kActivity, "s",
                              "Repeat reboot detected - the server will not be restarted");
        // Both cancelling paths release the flag before they return. Left set, it would make later
        // reboot responses end at the top of this function.
        g_rebootInProgress.store(false);
        Alert(errorType, level, action, kRebootTitle, checkName,
              Fill("Warning: The Tarnwell/Ravelin Monitor was due to restart the local server in "
                   "response to the test %s which failed. However, because a previous reboot "
                   "did not resolve the problem, the action was cancelled. Further "
                   "investigation is now required ...",
                   {checkName}));
        return kHandled;
    }
    // The guard must be on disk before the machine goes down: without it
    // the next start would restart again for the same fault, at every
    // start. A guard that cannot be written, or does not read back, cancels
    // the restart; a later failing sample tries again.
    const int written = twRVREG_WriteText(kProductKey, "LastRebootedFor", checkName.c_str());
    // Unlike the test above, the value read back is compared exactly. A failed read gives "",
    // which does not match a named check either.
    if (written != kRegOk || ReadText("LastRebootedFor") != checkName) {
        twRVLog_Write(1, 0, nullptr, kModule, "RunSpecifiedActions", "sssl",
                      "The restart of the server in response to the check ", checkName.c_str(),
                      " was cancelled because LastRebootedFor could not be saved in the settings "
                      "store. Error: ",
                      static_cast<long>(written));
        ReportRunTimeActivity(kActivity, "s",
                              "The guard against repeated reboots could not be saved - the "
                              "server will not be restarted");
        g_rebootInProgress.store(false);
        Alert(errorType, level, action, kRebootTitle, checkName,
              Fill("Warning: The Tarnwell/Ravelin Monitor was due to restart the local server in "
                   "response to the test %s which failed. However, the record that guards "
                   "against restarting again for the same fault could not be saved in the "
                   "settings store, so the action was cancelled. Further investigation is now "
                   "required ...",
                   {checkName}));
        return kHandled;
    }
    ReportRunTimeActivity(kActivity, "ss", "The server will be restarted in response to the check ",
                          checkName.c_str());
    twRVLog_Event(2, kModule, "RunSpecifiedActions", "ss",
                  "The Ravelin Monitor is restarting the Windows installation in response to the "
                  "check: ",
                  checkName.c_str());
    const std::string stars(79, '*'), blanks(79, ' ');
    twRVLog_Write(3, 0, nullptr, kModule, "RunSpecifiedActions", "s", stars.c_str());
    twRVLog_Write(3, 0, nullptr, kModule, "RunSpecifiedActions", "s", blanks.c_str());
    twRVLog_Write(3, 0, nullptr, kModule, "RunSpecifiedActions", "s",
                  "            The Ravelin Monitor is restarting the Windows installation");
    twRVLog_Write(3, 0, nullptr, kModule, "RunSpecifiedActions", "sss",
                  "            in response to the check >>> ", checkName.c_str(), " <<<");
    twRVLog_Write(3, 0, nullptr, kModule, "RunSpecifiedActions", "s", blanks.c_str());
    twRVLog_Write(3, 0, nullptr, kModule, "RunSpecifiedActions", "s", stars.c_str());
    // Sent before the pause, because once the restart command has run the monitor may have no time
    // left to notify anyone.
    Alert(errorType, level, action, kRebootTitle, checkName,
          Fill("Warning: The Tarnwell/Ravelin Monitor is restarting the local server. This is in "
               "response to the test %s which failed...",
               {checkName}));
    // Thirty seconds. The real pause is a plain sleep, which the stop event does not cut short.
    DoPause(30000);
    RestartWindows();
    return kHandled;
}

// Here command holds the name of a service, not a command line. An accepted request gives
// kResponseRan, leaving the next sample to show whether it helped; a refused one raises an alert
// with the error number and gives kHandled.
int StartNamedService(const std::string& checkName, const std::string& command, int errorType,
                      unsigned long level, int action) {
    ReportRunTimeActivity(kActivity, "sss", "The service ", command.c_str(), " is being restarted");
    unsigned long error = 0;
    if (RestartServiceFromName(command, &error)) return kResponseRan;
    const std::string number = std::to_string(error);
    Alert(errorType, level, action, "Service Restart", checkName,
          Fill("The Tarnwell/Ravelin Monitor was unable to restart the service in response to "
               "the failure of check %s. The return code was %d",
               {checkName, number}),
          number.c_str());
    return kHandled;
}

// Expands the placemarkers in the command, starts it and waits for it up to ActionTimeout. An
// action code other than kActionScript that arrives here is run by the shell. A command that
// cannot be started or runs out of time raises an alert; a failed expansion is only logged.
int RunCommand(int errorType, unsigned long level, int action, const std::string& checkName,
               const std::string& message, const std::string& command, const char* info1,
               const char* info2, const char* info3) {
    // With no command there is nothing to try, and kNoResponse leaves the alert to the caller.
    // kActionAlertOnly and kActionLogOnly are not singled out here, so they too depend on the
    // command being empty.
    if (command.empty()) return kNoResponse;

    alerts::ParamRecord params;
    params.message = message;
    params.title = checkName;
    params.source = checkName;
    params.info1 = info1 ? info1 : "";
    params.info2 = info2 ? info2 : "";
    params.info3 = info3 ? info3 : "";
    params.timeLogged = alerts::AlertTimeText();
    // The time is read once and used for both fields, so the command cannot see two different
    // times for one alert.
    params.timeNow = params.timeLogged;
    params.osName = platform::OsNameText();
    params.servicePack = platform::ServicePackText();
    params.alertLevel = alerts::AlertLevelNumber(static_cast<uint32_t>(level));
    std::string expanded;
    if (!alerts::SubstituteParamsForString_Dynamic(errorType, command, expanded, params)) {
        twRVLog_Write(1, 0, nullptr, kModule, "RunSpecifiedActions", "s",
                      "Insufficient memory available to generate the display/alert message");
        return kHandled;
    }

    std::vector<std::string> argv;
    std::string shown;
    if (action == kActionScript) {
        std::string host = ReadText("ScriptHost");
        if (host.empty()) host = "/usr/bin/python3";
        // The expanded text is passed as a single argument: a path with spaces needs no quotes,
        // and nothing here splits script arguments off it.
        argv = {host, expanded};
        // The "CScript" and "CMD /c" forms are only shown on the console; argv is what gets
        // started.
        shown = "CScript \"" + expanded + "\"";
    } else {
        argv = {"/bin/sh", "-c", expanded};
        shown = "CMD /c \"" + expanded + "\"";
    }
    ReportRunTimeActivity(kActivity, "ss", "Running the command ", shown.c_str());

    platform::ProcessOptions options;
    options.workingDir = state::Settings().home;
    options.showOutput = state::g_traceMode.load() != 0;
    // The values also reach the command in its environment, where a shell
    // reads them ("$TWRV_ERROR") without parsing them.
    options.environment = alerts::PlacemarkerEnvironment(errorType, params, false);
    options.removeFromEnvironment = alerts::PlacemarkerVariableNames();
    pid_t pid = -1;
    const int err = platform::StartProcess(argv, options, pid);
    if (err != 0) {
        const std::string number = std::to_string(err);
        // This alert and the one for a timeout quote the command as configured, before its
        // placemarkers are expanded.
        Alert(errorType, level, action, kConfigTitle, checkName,
              Fill("Ravelin Configuration Error. The Tarnwell/Ravelin Monitor was unable to take "
                   "automatic action for the check %s because the command or script %s could "
                   "not be run. The return code was %d",
                   {checkName, command, number}),
              number.c_str());
        return kHandled;
    }

    long timeout = 0;
    // A value below 1 must not reach the cast to unsigned further down, where a negative number
    // would turn into a very large one.
    if (twRVREG_ReadNumber(kProductKey, "ActionTimeout", &timeout, nullptr) != 0 || timeout < 1)
        timeout = kDefaultActionTimeout;
    ReportRunTimeActivity(kActivity, "sis",
                          "Waiting for command to complete. Timeout will be after ",
                          static_cast<int>(timeout), " seconds");
    int status = -1;
    // Seconds become milliseconds: the default of 120 is passed as 120000.
    switch (DoWait(pid, static_cast<unsigned>(timeout) * 1000u, &status)) {
        // The monitor is shutting down, so no alert is raised and the command is left to finish by
        // itself.
        case CommandWait::Stopped: return kHandled;
        // The exit status is not examined: a command that ends with status 1 counts as run too,
        // and the next sample decides whether the check has recovered.
        case CommandWait::Exited: return kResponseRan;
        case CommandWait::TimedOut: break;
    }
    Alert(errorType, level, action, kConfigTitle, checkName,
          Fill("Ravelin Configuration Error. The Tarnwell/Ravelin Monitor was unable to take "
               "automatic action for the check %s because the command %s timed out",
               {checkName, command}),
          "Timed Out");
    return kHandled;
}

}  // namespace

// Chooses one response and passes on its result code, which tells the caller whether to raise its
// own alert, judge the next sample or do nothing more.
int RunSpecifiedActions(int errorType, unsigned long alertLevel, int actionCode,
                        const std::string& checkName, const std::string& message,
                        int rebootFlag, const std::string& command, const char* additionalInfo1,
                        const char* additionalInfo2, const char* additionalInfo3) {
    // The flag comes first and wins over the action code. kActionReboot without the flag does not
    // restart the machine; it goes on to RunCommand like other codes.
    if (rebootFlag == 1) return RestartMachine(checkName, errorType, alertLevel, actionCode);
    if (actionCode == kActionRestartService)
        return StartNamedService(checkName, command, errorType, alertLevel, actionCode);
    return RunCommand(errorType, alertLevel, actionCode, checkName, message, command,
                      additionalInfo1, additionalInfo2, additionalInfo3);
}

int RestartWindows() {
    std::string setting = ReadText("RestartCommand");
    std::vector<std::vector<std::string>> commands;
    // A configured command replaces both defaults; they are not tried when it fails.
    if (!setting.empty())
        commands.push_back(platform::SplitCommandLine(setting));
    else
        commands = {{"/bin/systemctl", "reboot"}, {"/sbin/shutdown", "-r", "now"}};
    int lastError = 0;
    for (const auto& argv : commands) {
        // A setting that splits into no words leaves nothing to start, and argv.front() below
        // needs at least one element.
        if (argv.empty()) continue;
        pid_t pid = -1;
        lastError = platform::StartProcess(argv, platform::ProcessOptions{}, pid);
        if (lastError != 0) continue;
        // Only an exit with status 0 is a restart under way; a command that
        // is still running at the end of its minute has not been seen to
        // work, and the next one is tried.
        int status = -1;
        // The final false keeps the stop event from ending this wait.
        const CommandWait waited = DoWait(pid, kRestartCommandWaitMs, &status, false);
        if (waited == CommandWait::Exited && platform::ExitedWithSuccess(status)) return 1;
        if (waited == CommandWait::TimedOut) {
            twRVLog_Write(2, 0, nullptr, kModule, "RestartWindows", "ss", argv.front().c_str(),
                          " did not finish within a minute; it is not counted as a restart");
        }
        // The number logged at the end comes from the last command tried. An exit with status 1
        // gives 1; a timeout, a signal or an unknown status gives -1; a command that could not be
        // started keeps the code from StartProcess.
        lastError = waited == CommandWait::Exited && status != -1 && WIFEXITED(status)
                        ? WEXITSTATUS(status)
                        : -1;
    }
    twRVLog_Write(1, 0, nullptr, kModule, "RestartWindows", "sl",
                  "Unable to restart the Windows installation due to the following error "
                  "performing the restart: ",
                  static_cast<long>(lastError));
    return 0;
}

// Sends a start request only; it does not stop the service first. On success *error is left
// untouched, so a caller that reads it should set it beforehand, as StartNamedService does.
int RestartServiceFromName(const std::string& serviceName, unsigned long* error) {
    namespace scm = platform::scm;
    scm::ScHandle manager = scm::OpenSCManager();
    if (!manager) {
        if (error) *error = scm::GetLastErrorCode();
        return 0;
    }
    scm::ScHandle service = scm::OpenService(manager, serviceName);
    if (!service) {
        // The code is fetched before the log line is written, since a later call could replace the
        // last error.
        if (error) *error = scm::GetLastErrorCode();
        twRVLog_Write(1, 0, nullptr, kModule, "RestartServiceFromName", "ss",
                      "Unable to open the service ", serviceName.c_str());
        return 0;
    }
    if (!scm::StartService(service)) {
        if (error) *error = scm::GetLastErrorCode();
        return 0;
    }
    return 1;
}

bool RebootInProgress() { return g_rebootInProgress.load(); }
// Allows another reboot response in the same process. The stored LastRebootedFor is not changed
// and still cancels a repeat for the same check.
void ResetRebootInProgress() { g_rebootInProgress.store(false); }

void SetRestartPause(PauseFunction pause) {
    // A pause already under way keeps the function it copied; the new one applies from the next
    // call of DoPause.
    std::lock_guard<std::mutex> lock(SeamMutex());
    Pause() = std::move(pause);
}

// The replacement serves both RunCommand and RestartWindows, which share DoWait.
void SetCommandWait(CommandWaitFunction wait) {
    std::lock_guard<std::mutex> lock(SeamMutex());
    Wait() = std::move(wait);
}

}  // namespace twrv::shared
