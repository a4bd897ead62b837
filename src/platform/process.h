// Starting other programs: the commands and scripts of automatic responses
// and alert-engine files.
//
// A child starts with a clean descriptor table (only 0, 1 and 2), default
// signal handling, the given working directory, and its output on /dev/null
// unless the caller wants it on the console (trace mode). Programs are run
// from an argument vector, never through a shell string built here; a caller
// that wants the command interpreter passes "/bin/sh", "-c", command.
//
// A child that outlives its wait is left running (callers never kill it);
// it is reaped by a later call once it has ended, so no zombie stays.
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
};

// Starts the program; 0 with the pid, or the errno value of the failure
// (including a program that cannot be executed).
int StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options,
                 pid_t& pid);

enum class WaitResult { Exited, TimedOut, Stopped };

// Waits up to timeoutMs for the child to end, ending early when `stop`
// returns true (polled every few milliseconds). The exit status is stored in
// *exitStatus when given and the child ended.
WaitResult WaitProcess(pid_t pid, uint32_t timeoutMs, const std::function<bool()>& stop,
                       int* exitStatus = nullptr);

// Splits a command line into words at blanks, honouring double quotes.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace twrv::platform
