// Starting other programs; see process.h.
#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/scm/scm.h"

namespace twrv::platform {
namespace {

// Children whose wait ended before they did; reaped once they end. Only
// these pids are ever waited for here, so children that other code starts
// and waits for itself are never taken from it.
std::mutex g_abandonedMutex;
std::vector<pid_t> g_abandoned;

// The child's environment (see ProcessOptions), built before the fork: the
// child of a threaded process may not allocate.
std::vector<std::string> ChildEnvironment(const ProcessOptions& options) {
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    auto replaced = [&](std::string_view name) {
        for (const auto& n : options.removeFromEnvironment) {
            if (n == name) return true;
        }
        for (const auto& e : options.environment) {
            if (nameOf(e) == name) return true;
        }
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (!replaced(nameOf(*e))) env.emplace_back(*e);
    }
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    return env;
}

// The search list of the child: PATH of its own environment when the caller
// set one, else this process's, else the list execvp uses without one.
std::string SearchPath(const ProcessOptions& options) {
    for (const auto& e : options.environment)
        if (e.rfind("PATH=", 0) == 0) return e.substr(5);
    for (const auto& n : options.removeFromEnvironment)
        if (n == "PATH") return "/bin:/usr/bin";
    const char* path = std::getenv("PATH");
    return path ? path : "/bin:/usr/bin";
}

bool IsExecutableFile(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

int ResolveProgram(const std::string& name, const std::string& searchPath, std::string& path) {
    if (name.empty()) return ENOENT;
    if (name.find('/') != std::string::npos) {
        path = name;
        return 0;
    }
    // As execvp: the entries in order, an empty one meaning the current
    // directory; a file found but not executable is remembered, so that
    // "permission denied" is told rather than "not found".
    int err = ENOENT;
    size_t start = 0;
    while (true) {
        const size_t end = searchPath.find(':', start);
        std::string dir = searchPath.substr(start, end == std::string::npos ? end : end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        if (IsExecutableFile(candidate)) {
            path = candidate;
            return 0;
        }
        if (access(candidate.c_str(), F_OK) == 0) err = EACCES;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return err;
}

size_t ReapEndedChildren() {
    std::lock_guard<std::mutex> lock(g_abandonedMutex);
    for (auto it = g_abandoned.begin(); it != g_abandoned.end();) {
        const pid_t r = waitpid(*it, nullptr, WNOHANG);
        if (r == *it || (r < 0 && errno == ECHILD))
            it = g_abandoned.erase(it);
        else
            ++it;
    }
    return g_abandoned.size();
}

bool ExitedWithSuccess(int status) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

int StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options,
                 pid_t& pid) {
    ReapEndedChildren();
    if (argv.empty()) return EINVAL;
    // The program is looked up here, before the fork: the child of a
    // threaded process may not allocate, and execvp would.
    std::string program;
    if (const int err = ResolveProgram(argv[0], SearchPath(options), program); err != 0)
        return err;
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    const bool ownEnvironment =
        !options.environment.empty() || !options.removeFromEnvironment.empty();
    std::vector<std::string> env;
    std::vector<char*> cenv;
    if (ownEnvironment) {
        env = ChildEnvironment(options);
        for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);
    }
    // A pipe closed on exec tells the parent whether exec worked.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t child = fork();
    if (child < 0) {
        const int err = errno;
        close(report[0]);
        close(report[1]);
        return err;
    }
    if (child == 0) {
        scm::ResetSignalsForChild();
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            if (!options.showOutput) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            if (devnull > 2) close(devnull);
        }
        if (report[1] <= 2 || dup2(report[1], 3) < 0) _exit(127);
        // Keep the report pipe as descriptor 3 while the rest closes.
        const int keep = 3;
        fcntl(keep, F_SETFD, FD_CLOEXEC);
        const long max = sysconf(_SC_OPEN_MAX);
        for (long fd = 4; fd < (max > 0 && max < 65536 ? max : 65536); ++fd)
            close(static_cast<int>(fd));
        if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) {
            const int err = errno;
            (void)!write(keep, &err, sizeof err);
            _exit(127);
        }
        if (ownEnvironment)
            execve(program.c_str(), cargv.data(), cenv.data());
        else
            execv(program.c_str(), cargv.data());
        const int err = errno;
        (void)!write(keep, &err, sizeof err);
        _exit(127);
    }
    close(report[1]);
    int err = 0;
    ssize_t n;
    do {
        n = read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err) && err != 0) {
        waitpid(child, nullptr, 0);
        return err;
    }
    pid = child;
    return 0;
}

WaitResult WaitProcess(pid_t pid, uint32_t timeoutMs, const std::function<bool()>& stop,
                       int* exitStatus) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (exitStatus) *exitStatus = -1;
    while (true) {
        int status = 0;
        pid_t r;
        do {
            r = waitpid(pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            if (exitStatus && r == pid) *exitStatus = status;
            return WaitResult::Exited;
        }
        const bool stopped = stop && stop();
        if (stopped || std::chrono::steady_clock::now() >= end) {
            std::lock_guard<std::mutex> lock(g_abandonedMutex);
            g_abandoned.push_back(pid);
            return stopped ? WaitResult::Stopped : WaitResult::TimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace twrv::platform
