// The alert engine: for every delivered alert record, runs each configured
// entry of the "AlertEngine" sub-key whose level mask and schedule match.
//
// Entries are numbered values per kind, run in this order: command
// ("ScriptCMD"), VBScript ("ScriptVB"), SMTP file ("ScriptSMTP"), SysLog
// file ("ScriptSysLog"), HTTP file ("ScriptHTTP"); a kind's list ends at the
// first n whose level value ("ScriptCMDLevel1", ...) is missing. Each entry
// names a file and optional parameters; the engine writes a copy of the file
// with its placemarkers filled in, beside the monitor in the home directory
// (named by the process id), and runs it or hands it to the handler of its
// kind (script_files.h). The copy is created afresh for each entry (never
// through a link, never over an existing file) and deleted afterwards.
//
// Commands run as "/bin/sh -c" on the line /bin/sh "COPY" PARAMS, scripts on
// the line HOST "COPY" PARAMS with the interpreter of "ScriptHost" (default
// /usr/bin/python3); both start in the home directory with a clean
// descriptor table, standard input on /dev/null and their output on
// /dev/null (on the console in trace mode). The engine waits at most
// "ActionTimeout" seconds (missing or below 1: 120) and leaves a command
// still running then alone.
//
// Every failure of an entry is a level-1 log line and an internal error
// record ("Alert Engine Configuration Error"); the next entries still run.
// Only the notification thread (or the utility's single thread) runs the
// engine, so the copy's name is never in use twice. No exception leaves here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "net/progress_sink.h"
#include "platform/process.h"

namespace twrv::engine {

// Kind codes.
inline constexpr int kKindCommand = 0;
inline constexpr int kKindVBScript = 1;
inline constexpr int kKindSysLog = 2;
inline constexpr int kKindSMTP = 3;
inline constexpr int kKindHTTP = 4;

inline constexpr long kDefaultActionTimeout = 120;
inline constexpr std::size_t kEntryMax = 519;

// The "AlertEngine" sub-key of the product key.
std::string AlertEngineKeyPath();

// Entry point of the notification thread: 1, always.
int RunAlertEngineScripts(const std::string& recordPath);

// Runs the matching entries of one kind: 1 when every one ran, 0 when any
// failed or was misconfigured.
int SendAlertViaAlertEngine(int kind, const std::string& recordPath, const char* levelValueName,
                            const char* entryValueName, uint32_t alertLevelMask);

// The configuration utility's test of one entry: the same run, with every
// step written to progress, "<$$SERVER>" filled with serverText, the copy
// made in home, and failures only logged (module "twRVAlertEngineCFG"): a
// test raises no internal error record.
struct EngineTestRun {
    net::ProgressSink progress;
    std::string serverText;
    std::string home;
};

// Makes the copy of one entry and runs or hands it over: 1 done (a handler
// that failed still gives 1, after its internal error record), 0 when the
// copy could not be made or the command could not be started.
int RunAlertEngine(int kind, const std::string& recordPath, const std::string& entry,
                   const EngineTestRun* test = nullptr);

// Splits an entry into its path and parameters; always 1.
int SplitScriptCommand(const std::string& entry, std::string& path, std::string& params);

// Test seam for the wait on a command (nullptr: the real one, which also
// ends when the stop event is set).
using CommandWaitFunction =
    std::function<platform::WaitResult(pid_t pid, uint32_t timeoutMs)>;
void SetCommandWaitForTests(CommandWaitFunction wait);

}  // namespace twrv::engine
