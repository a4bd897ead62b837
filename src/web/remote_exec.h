// The "Virtual Command Session" page: a logged-on administrator logs on
// with a local account of this server and runs command lines as that
// account, getting their output, errors and return code back in the page.
//
// One run: the page writes the commands to a batch file, and a child
// process started here drops to the account (supplementary groups, gid,
// uid), changes to its home directory, gets a clean environment and runs
// the account's shell on the batch file, with its standard output and error
// in the output and error files. The child leads its own process group, so
// Cancel, the time limit and the monitor's stop end everything it started.
// The monitor itself never changes identity.
//
// The files of a run are created anew (O_EXCL, mode 0600, owned by the
// account) in directories of the HTML directory that only the monitor may
// list: "RemoteExec" for the batch files, "TempTWL" for the output and
// error files. The stored account password lives in the web session only;
// it is never logged, written to a page or to a file. See
// docs/remote-commands.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "web/permissions.h"

namespace twrv::web {

inline constexpr const char* kRemoteExecModule = "twRVSharedHTML";

// RunRemoteCommand results besides the commands' exit code (0 or more).
inline constexpr int kRunFailed = -1;
inline constexpr int kRunTimedOut = -2;
inline constexpr int kRunMonitorStopping = -3;
// RunRemoteCommand wait: until complete, or do not wait.
inline constexpr long kWaitUntilComplete = 0;
inline constexpr long kDontWait = -1;

// The largest command text the page runs; a longer one is refused.
inline constexpr size_t kMaxCommandBytes = 256 * 1024;

// Writes the characters of text to file, skipping zero bytes and the
// carriage return of each CR LF (the shell would take it as part of the
// command). The file is created anew (O_EXCL, mode 0600) and, when owner is
// given, handed to that account. 1/0; failure logs "Unable to open the
// file " name at level 1.
int CreateOutputFile(const std::string& file, const char* text, size_t length,
                     const AccountToken* owner = nullptr);

// Runs the batch file as the account: output and error files created here
// (O_EXCL, 0600, owned by the account). wait: seconds, 0 until complete, -1
// do not wait. The commands' exit code, or kRunFailed, kRunTimedOut,
// kRunMonitorStopping. The process is attached to the session, so that a
// Cancel from another request ends it.
int RunRemoteCommand(const AccountToken& account, const std::string& setCookie,
                     const std::string& clientAddress, const std::string& batchFile,
                     const std::string& outputFile, const std::string& errorFile, long wait);

// The page. parameters is the decoded parameter text; rawParameters, when
// not empty, the same text before the URL decoding, from which the form
// fields are read (so that a "&" typed into the commands or the password
// survives). The page acts (logs an account on, runs, cancels, logs off)
// only on a request posted (posted true) with the session's form token,
// which its form carries in a hidden field; any other request that asks it
// to act is shown the page with a note, and nothing is done. 1 written, 0
// not (the routing answers 404). The page is written into out (pageName
// names it in log lines), or into pageFile; the file is opened before any
// command runs.
int BuildHTMLRemoteExecFile(std::ostream& out, const std::string& pageName,
                            const std::string& parameters, const std::string& clientAddress,
                            const std::string& setCookie, const std::string& rawParameters = {},
                            bool posted = false);
int BuildHTMLRemoteExecFile(const std::string& pageFile, const std::string& parameters,
                            const std::string& clientAddress, const std::string& setCookie,
                            const std::string& rawParameters = {}, bool posted = false);

// The page that says the facility is disabled. 1/0.
int BuildHTMLRExecDisabledFile(std::ostream& out, const std::string& pageName,
                               const std::string& setCookie);
int BuildHTMLRExecDisabledFile(const std::string& pageFile, const std::string& setCookie);

// Puts both builders into the routing's table (keeping the other entries).
void InstallRemoteExecPages();

// The monitor is stopping: every waiting run ends its process group and
// answers kRunMonitorStopping (the stop event does the same).
void StopRemoteCommands();

// What tests replace. The defaults are the product's.
struct RemoteExecSeams {
    // The account logon: LogonToUserAndLoadProfile (local account, no
    // profile, "AutoAdjustPrivileges" as the grant). 1/0.
    std::function<int(const std::string& user, const std::string& password, AccountToken& token)>
        logon;
    // A pause before a failed logon is answered (default: a wait on the
    // stop event).
    std::function<void(uint32_t ms)> pause;
    uint32_t msPerSecond = 1000;         // length of one second of "hTimeout"
    uint32_t resultRetryMs = 250;        // between the attempts to open a result file
    uint32_t failedLogonDelayMs = 2000;  // before a failed logon is answered
};
void SetRemoteExecSeams(RemoteExecSeams seams);
const RemoteExecSeams& CurrentRemoteExecSeams();

// Clears the stop request, the failed-logon counts and the seams (tests).
void ResetRemoteExecState();

}  // namespace twrv::web
