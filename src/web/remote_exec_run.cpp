// The runner of the remote command page: the files of a run, the child that
// drops to the account, and the wait for it (stop, time limit, cancel).
//
// Everything the child needs (argument and environment vectors, the group
// list) is prepared before fork, so the child only makes system calls: the
// monitor has other threads, and after fork only async-signal-safe work is
// sound.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/scm/scm.h"
#include "platform/unique_fd.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "web/remote_exec.h"
#include "web/remote_exec_internal.h"
#include "web/web_sessions.h"

namespace twrv::web {
namespace {

using platform::UniqueFd;

constexpr const char* kModule = kRemoteExecModule;
constexpr const char* kFn = "RunRemoteCommand";

std::atomic<bool> g_stopping{false};

// A running child and its process group. The group is only signalled while
// the child has not been reaped: until then its number cannot be reused, so
// a signal can never reach a stranger's processes.
class RemoteProcess : public SessionProcess {
public:
    explicit RemoteProcess(pid_t pid) : pid_(pid) {}
    bool Terminate(int) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (reaped_) return false;
        cancelled_ = true;
        return ::kill(-pid_, SIGKILL) == 0;
    }
    // Ends the whole group (time limit, monitor stop).
    void KillGroup() {
        std::lock_guard<std::mutex> guard(lock_);
        if (!reaped_) ::kill(-pid_, SIGKILL);
    }
    // True once the child has ended (reaped here); its wait status in status.
    bool Poll(int& status) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!reaped_) {
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                status_ = st;
            } else if (r < 0 && errno == ECHILD) {
                reaped_ = true;
            }
        }
        status = status_;
        return reaped_;
    }
    bool Cancelled() {
        std::lock_guard<std::mutex> guard(lock_);
        return cancelled_;
    }
    pid_t Pid() const { return pid_; }

private:
    std::mutex lock_;
    const pid_t pid_;
    bool reaped_ = false;
    bool cancelled_ = false;
    int status_ = 0;
};

// Children started without a wait: reaped once they end, so none stays a
// zombie.
std::mutex g_detachedLock;
std::vector<std::shared_ptr<RemoteProcess>> g_detached;

void ReapDetached() {
    std::lock_guard<std::mutex> guard(g_detachedLock);
    for (auto it = g_detached.begin(); it != g_detached.end();) {
        int status = 0;
        if ((*it)->Poll(status))
            it = g_detached.erase(it);
        else
            ++it;
    }
}

bool Stopping() { return g_stopping.load() || state::StopEvent().IsSet(); }

// The PATH of an account, as login(1) sets it: ENV_PATH or ENV_SUPATH of
// /etc/login.defs, else Debian's defaults.
std::string AccountPath(uid_t uid) {
    std::string path = uid == 0 ? "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
                                : "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";
    std::ifstream defs("/etc/login.defs");
    const std::string key = uid == 0 ? "ENV_SUPATH" : "ENV_PATH";
    std::string line;
    while (std::getline(defs, line)) {
        if (line.rfind(key, 0) != 0 || line.size() <= key.size() ||
            (line[key.size()] != ' ' && line[key.size()] != '\t'))
            continue;
        std::string value = line.substr(key.size());
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r") + 1);
        if (value.rfind("PATH=", 0) == 0) value.erase(0, 5);
        if (!value.empty()) path = value;
    }
    return path;
}

// Creates a result file anew for the account; an invalid fd on failure.
UniqueFd CreateResultFile(const std::string& path, const AccountToken& owner) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fd;
    if (::geteuid() == 0 && ::fchown(fd.Get(), owner.uid, owner.gid) != 0) return UniqueFd();
    return fd;
}

// Starts the account's shell on the batch file; 0 with the pid, or the
// errno value of the step that failed.
int StartAccountChild(const AccountToken& account, const std::string& batchFile, int outFd,
                      int errFd, pid_t& pid) {
    const std::string shell = account.shell.empty() ? "/bin/sh" : account.shell;
    std::vector<std::string> env = {"HOME=" + account.home, "USER=" + account.user,
                                    "LOGNAME=" + account.user, "SHELL=" + shell,
                                    "PATH=" + AccountPath(account.uid)};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = shell;
    std::string arg1 = batchFile;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const bool asRoot = ::geteuid() == 0;
    if (!asRoot && account.uid != ::geteuid()) return EPERM;
    const std::vector<gid_t> groups = account.groups;
    const char* home = account.home.c_str();

    UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devnull) return errno;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    UniqueFd reportRead(report[0]);
    UniqueFd reportWrite(report[1]);

    const pid_t child = ::fork();
    if (child < 0) return errno;
    if (child == 0) {
        const int rfd = reportWrite.Get();
        auto fail = [rfd](int err) {
            (void)!::write(rfd, &err, sizeof err);
            ::_exit(127);
        };
        platform::scm::ResetSignalsForChild();
        if (::setpgid(0, 0) != 0) fail(errno);
        if (::dup2(devnull.Get(), 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0)
            fail(errno);
        // Nothing of the monitor's stays open in the commands: every
        // descriptor above 2 goes, but the report pipe (closed by exec).
        if (::syscall(SYS_close_range, 3u, static_cast<unsigned>(rfd - 1), 0u) != 0 ||
            ::syscall(SYS_close_range, static_cast<unsigned>(rfd + 1), ~0u, 0u) != 0) {
            for (int fd = 3; fd < 65536; ++fd)
                if (fd != rfd) ::close(fd);
        }
        if (asRoot) {
            if (::setgroups(groups.size(), groups.data()) != 0) fail(errno);
            if (::setgid(account.gid) != 0) fail(errno);
            if (::setuid(account.uid) != 0) fail(errno);
            if (account.uid != 0 && (::setuid(0) == 0 || ::getuid() != account.uid)) fail(EPERM);
        }
        // An account without a home directory starts in "/", as login does.
        if (!*home || ::chdir(home) != 0) {
            if (::chdir("/") != 0) fail(errno);
        }
        ::execve(argv[0], argv, envp.data());
        fail(errno);
    }
    ::setpgid(child, child);  // also here, so the group exists before any signal
    reportWrite.Reset();
    int err = 0;
    ssize_t n;
    do {
        n = ::read(reportRead.Get(), &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof err)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return err ? err : EIO;
    }
    pid = child;
    return 0;
}

// The exit code of a wait status: the exit status, 1 for a cancel (the
// termination code the page gives), 128 + the signal otherwise.
int ExitCode(int status, bool cancelled) {
    if (cancelled) return 1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kRunFailed;
}

// Reaps a child whose group was just killed; one that takes longer is left
// to the reaping of later runs.
void ReapKilled(const std::shared_ptr<RemoteProcess>& process) {
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (process->Poll(status)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> guard(g_detachedLock);
    g_detached.push_back(process);
}

void DeleteFiles(const std::string& a, const std::string& b, const std::string& c) {
    ::unlink(a.c_str());
    ::unlink(b.c_str());
    ::unlink(c.c_str());
}

}  // namespace

void StopRemoteCommands() {
    g_stopping.store(true);
    ReapDetached();
}

void ResetRemoteExecStopRequest() { g_stopping.store(false); }

int RunRemoteCommand(const AccountToken& account, const std::string& setCookie,
                     const std::string& clientAddress, const std::string& batchFile,
                     const std::string& outputFile, const std::string& errorFile, long wait) {
    std::string commandLine;
    try {
        commandLine = "\"" + batchFile + "\" > " + outputFile;
    } catch (const std::bad_alloc&) {
        twRVLog_Write(1, 0, nullptr, kModule, kFn, "s",
                      "Insufficient memory available while allocating the command line");
        return kRunFailed;
    }
    ReapDetached();
    UniqueFd err = CreateResultFile(errorFile, account);
    if (!err) {
        twRVLog_Write(1, 0, nullptr, kModule, kFn, "sss", "Unable to open the file ", errorFile,
                      " for writing");
        return kRunFailed;
    }
    UniqueFd out = CreateResultFile(outputFile, account);
    if (!out) {
        twRVLog_Write(1, 0, nullptr, kModule, kFn, "sss", "Unable to open the file ", outputFile,
                      " for writing");
        return kRunFailed;
    }
    pid_t pid = 0;
    const int started =
        account.valid ? StartAccountChild(account, batchFile, out.Get(), err.Get(), pid) : EPERM;
    out.Reset();
    err.Reset();
    if (started != 0) {
        twRVLog_Write(1, 0, nullptr, kModule, kFn, "ssi", "Unable to run the command ",
                      commandLine + ". The error code returned was ", started);
        return kRunFailed;
    }
    auto process = std::make_shared<RemoteProcess>(pid);
    ManageWebSessions(kSessionAttachProcess, setCookie, clientAddress.c_str(), nullptr, process, 0);
    if (wait == kDontWait) {
        std::lock_guard<std::mutex> guard(g_detachedLock);
        g_detached.push_back(std::move(process));
        return 0;
    }

    // Woken by the child's end through a pidfd; the stop is looked at every
    // slice.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const RemoteExecSeams& seams = CurrentRemoteExecSeams();
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(static_cast<int64_t>(wait) * seams.msPerSecond);
    for (;;) {
        int status = 0;
        if (process->Poll(status)) return ExitCode(status, process->Cancelled());
        if (Stopping()) {
            process->KillGroup();
            ReapKilled(process);
            twRVLog_Write(3, 0, nullptr, kModule, kFn, "s",
                          "The Ravelin Monitor is being shutdown");
            DeleteFiles(batchFile, outputFile, errorFile);
            return kRunMonitorStopping;
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (wait > 0 && elapsed >= limit) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "sss", "The remote commands ", commandLine,
                          " timed out. The process will be cancelled");
            process->KillGroup();
            ReapKilled(process);
            return kRunTimedOut;
        }
        int sliceMs = 50;
        if (wait > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(limit - elapsed).count() + 1;
            if (left < sliceMs) sliceMs = static_cast<int>(left);
        }
        if (pidfd) {
            pollfd p{pidfd.Get(), POLLIN, 0};
            ::poll(&p, 1, sliceMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(sliceMs < 5 ? sliceMs : 5));
        }
    }
}

}  // namespace twrv::web
