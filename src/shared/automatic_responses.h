// Automatic responses: what the monitor does on its own when a check keeps
// failing: run a command or script, start a service, or restart the machine
// (guarded against restarting again and again for the same fault).
#pragma once

#include <functional>
#include <string>

namespace twrv::shared {

// Result codes of RunSpecifiedActions.
inline constexpr int kNoResponse = 1;     // the caller raises its own alert
inline constexpr int kResponseRan = 2;    // judge the next sample
inline constexpr int kHandled = 3;        // nothing more to do now

// Action codes.
inline constexpr int kActionAlertOnly = 0;
inline constexpr int kActionLogOnly = 1;
inline constexpr int kActionReboot = 2;
inline constexpr int kActionCommand = 3;
inline constexpr int kActionScript = 4;
inline constexpr int kActionRestartService = 5;

int RunSpecifiedActions(int errorType, unsigned long alertLevel, int actionCode,
                        const std::string& checkName, const std::string& message,
                        int rebootFlag, const std::string& command, const char* additionalInfo1,
                        const char* additionalInfo2, const char* additionalInfo3);

// Restarts the machine with the command of the "RestartCommand" setting
// (default "systemctl reboot", then "shutdown -r now"); 1 only when a
// restart command exited with status 0 within its minute (one still running
// then, or killed by a signal, is a failure).
int RestartWindows();

// Asks the service manager to start the named service; 1 when the request
// was accepted, 0 otherwise (the error number in *error).
int RestartServiceFromName(const std::string& serviceName, unsigned long* error = nullptr);

// The reboot-in-progress flag (process-wide).
bool RebootInProgress();
void ResetRebootInProgress();

// Seams for tests: the 30-second pause before a restart and the wait for a
// command or restart command (which ends early when the stop event is set).
// A wait that reports Exited stores the waitpid status in *exitStatus.
enum class CommandWait { Exited, TimedOut, Stopped };
using PauseFunction = std::function<void(unsigned ms)>;
using CommandWaitFunction =
    std::function<CommandWait(int pid, unsigned timeoutMs, int* exitStatus)>;
void SetRestartPause(PauseFunction pause);             // nullptr: the real one
void SetCommandWait(CommandWaitFunction wait);         // nullptr: the real one

}  // namespace twrv::shared
