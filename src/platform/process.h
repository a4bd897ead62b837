// Starting other programs: the commands and scripts of automatic responses
// and alert-engine files.
//
// A child starts with a clean descriptor table (only 0, 1 and 2), default
// signal handling, the given working directory, and its output on /dev/null
// unless the caller wants it on the console (trace mode). Programs are run
// from an argument vector, never through a shell string built here; a caller
// that wants the command interpreter passes "/bin/sh", "-c", command.
//
// A child that outlives its wait is left running (callers never kill it).
// Such children are reaped without waiting once they have ended: by
// ReapEndedChildren, which the sampling loop calls every cycle, and before
// every new start, so an ended child stays a zombie for one cycle at most.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace twrv::platform {

struct ProcessOptions {
    std::string workingDir;     // "" keeps the current directory
    bool showOutput = false;    // true: inherit stdout and stderr
    // The child inherits this process's environment without the variables
    // named in removeFromEnvironment, then gets each "NAME=value" of
    // environment (replacing an inherited one of the same name). The values
    // go to the program as they are: nothing here passes them to a shell.
    std::vector<std::string> environment;
    std::vector<std::string> removeFromEnvironment;
};

// The file a program name stands for: a name with a slash as it is, a bare
// name looked up in the directories of searchPath (colon-separated, as
// PATH) the way execvp does. 0 with the path, or ENOENT / EACCES.
int ResolveProgram(const std::string& name, const std::string& searchPath, std::string& path);

// Starts the program, a bare name found along the PATH the child gets (see
// ResolveProgram; no shell is involved); 0 with the pid, or the errno value of the failure
// (including a program that cannot be executed).
int StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options,
                 pid_t& pid);

enum class WaitResult { Exited, TimedOut, Stopped };

// Waits up to timeoutMs for the child to end, ending early when `stop`
// returns true (polled every few milliseconds). When given, *exitStatus
// receives the waitpid status of an ended child, and -1 otherwise (no
// status: not an exit, let alone a successful one). A child whose wait ends
// before it does joins the children reaped by ReapEndedChildren.
WaitResult WaitProcess(pid_t pid, uint32_t timeoutMs, const std::function<bool()>& stop,
                       int* exitStatus = nullptr);

// True when a waitpid status is a normal exit with status 0.
bool ExitedWithSuccess(int status);

// Reaps, without waiting, the children left running by WaitProcess that
// have ended since; returns how many are still running.
size_t ReapEndedChildren();

// Splits a command line into words at blanks, honouring double quotes.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace twrv::platform
