// One monitor per instance, settings in a form the monitor cannot use, and
// alerts that would reach nobody.
#include "service/startup_checks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "alerts/recipients.h"
#include "platform/paths.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::service {

// One monitor per instance: a second one would sample, log and alert twice
// into the same files. The lock is an flock on a file of the home directory,
// held until ServiceMain returns; the kernel drops it with the process,
// however that ends, so a crash never leaves a stale lock. The file holds
// the process id of the holder, for the message of the one refused.
bool LockInstance(const std::string& home, platform::UniqueFd& held, std::string& problem) {
    const std::string path = platform::JoinPath(home, kInstanceLockFile);
    if (!platform::MakeDirs(home)) {
        problem = "The Tarnwell/Ravelin Performance Monitor cannot be started because its home "
                  "directory (" + home + ") does not exist and could not be created: " +
                  std::strerror(errno);
        return false;
    }
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) {
        problem = "The Tarnwell/Ravelin Performance Monitor cannot be started because its "
                  "instance lock (" + path + ") cannot be opened: " + std::strerror(errno);
        return false;
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        char pid[32] = {0};
        const ssize_t n = ::pread(fd.Get(), pid, sizeof pid - 1, 0);
        std::string holder = n > 0 ? std::string(pid, static_cast<size_t>(n)) : "";
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' '))
            holder.pop_back();
        problem = error == EWOULDBLOCK
                      ? "The Tarnwell/Ravelin Performance Monitor cannot be started because "
                        "another monitor is already running on this instance (" +
                            (holder.empty() ? std::string("process unknown")
                                            : "process " + holder) +
                            ", lock " + path + "). Stop it first"
                      : "The Tarnwell/Ravelin Performance Monitor cannot be started because "
                        "its instance lock (" + path + ") cannot be taken: " +
                            std::strerror(error);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.Get(), 0) != 0 || ::pwrite(fd.Get(), pid.data(), pid.size(), 0) < 0) {
        // The lock holds without the process id; only the message is poorer.
    }
    held = std::move(fd);
    return true;
}

void WarnIfNobodyReceivesAlerts() {
    if (alerts::AnyoneReceivesAlerts()) return;
    twRVLog_Write(2, 0, nullptr, "twRVPerf", "ServiceMain", "s", alerts::kNobodyNotifiedText);
}

void WarnIfLogLevelIsText() {
    long level = 0;
    if (twRVREG_ReadNumber(kProductKey, "LogLevel", &level, nullptr) != kRegInvalidData) return;
    // Written as text (twrvreg set ... sz): say so rather than quietly
    // logging at another level than the administrator asked for.
    std::string text;
    twRVREG_ReadText(kProductKey, "LogLevel", text, 260, nullptr);
    twRVLog_Write(2, 0, nullptr, "twRVPerf", "FetchAndSetLogging", "sss",
                  "The setting LogLevel is not a number (\"", text.c_str(),
                  "\"): logging continues at level 3. Store it as a number "
                  "(twrvreg set KEY LogLevel dword N)");
}

}  // namespace twrv::service
