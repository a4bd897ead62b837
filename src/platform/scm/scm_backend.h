// Internals shared by the manager-side sources: the backend interface, the
// handle data and the small helpers (names, child set-up) they share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/scm/scm.h"
#include "platform/whole_file.h"

namespace twrv::platform::scm {

// One way of managing services (systemd or the built-in manager). Every
// call sets the last error on failure.
class Backend {
public:
    virtual ~Backend() = default;
    // Registers a service; canonicalName receives the name as stored.
    virtual bool Create(const ServiceConfig& config, std::string& canonicalName) = 0;
    virtual bool Open(const std::string& name, std::string& canonicalName) = 0;
    virtual bool FindByDisplayName(const std::string& displayName,
                                   std::string& canonicalName) = 0;
    virtual bool SetDescription(const std::string& name, const std::string& description) = 0;
    virtual bool Delete(const std::string& name) = 0;
    virtual bool Start(const std::string& name, const std::vector<std::string>& args) = 0;
    virtual bool Control(const std::string& name, uint32_t control, ServiceStatus& status) = 0;
    virtual bool Query(const std::string& name, ServiceStatus& status) = 0;
};

std::unique_ptr<Backend> MakeBuiltinBackend();
std::unique_ptr<Backend> MakeSystemdBackend();

namespace detail {
struct HandleData {
    enum class Kind { kManager, kService };
    Kind kind = Kind::kManager;
    std::shared_ptr<Backend> backend;
    std::string serviceName;  // service handles: the name as stored
};
}  // namespace detail

// ASCII lower case, for names compared without regard to case.
std::string LowerAscii(const std::string& text);
bool EqualsNoCase(const std::string& a, const std::string& b);

// True when a service name can be stored: 1..256 characters, no "/", "\\"
// or control characters, not "." or "..".
bool IsValidServiceName(const std::string& name);

// Splits a command line into arguments: blanks separate them, double quotes
// group (a backslash escapes a quote or backslash inside quotes). No shell.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Writes a whole file beside its target and renames it into place; mode is
// that of the new file. Sets the last error on failure.
bool WriteFileAtomic(const std::string& path, const std::string& text, unsigned mode);
// Whole files are read with platform::ReadWholeFile (platform/whole_file.h).

}  // namespace twrv::platform::scm

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace twrv::platform::scm {

// Starts a program detached from the caller: its own session, working
// directory "/", stdio on /dev/null, no inherited descriptors, a clean
// signal mask, and exactly the environment given. Double fork, so no zombie
// is left for the caller to reap. onPid runs in the caller while the new
// process is held before exec (to record the pid); returning false there
// kills it. Returns false with the last error set when the program cannot
// be started (including exec failure).
bool LaunchDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::function<bool(pid_t)>& onPid, pid_t& pid);

// Runs a program (PATH searched), capturing its standard output, within a
// time limit (then killed). Returns its exit status, or -1 when it could not
// be run or did not end in time.
int RunAndCapture(const std::vector<std::string>& argv, std::string& output, int timeoutMs);

// The start time of a live process (clock ticks since boot, /proc/PID/stat);
// false when there is no such process or it is a zombie.
bool ProcessStartTime(pid_t pid, uint64_t& startTime);

// Sets the signals of `set` to their default action (they must be blocked).
void DefaultDispositions(const sigset_t& set);

}  // namespace twrv::platform::scm
