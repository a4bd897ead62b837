// Process helpers of the service-control layer: detached launch for the
// built-in manager, a bounded run-and-capture for systemctl, and the
// process start time that guards a recorded pid against reuse.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/scm/scm_backend.h"

namespace twrv::platform::scm {
namespace {

// A pipe whose ends close themselves.
struct Pipe {
    int fd[2] = {-1, -1};
    bool Open() { return pipe2(fd, O_CLOEXEC) == 0; }
    void CloseRead() { CloseEnd(0); }
    void CloseWrite() { CloseEnd(1); }
    void CloseEnd(int i) {
        if (fd[i] >= 0) close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
};

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

int MaxDescriptor() {
    struct rlimit rl {};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 65536)
        return static_cast<int>(rl.rlim_cur);
    return 65536;
}

// Closes every descriptor from `from` up. Async-signal-safe.
void CloseFrom(int from, int maxFd) {
    if (close_range(static_cast<unsigned>(from), ~0U, 0) == 0) return;
    for (int fd = from; fd < maxFd; ++fd) close(fd);
}

// Reads exactly `size` bytes, waiting at most until the deadline; false on
// end of file, error or time-out.
bool ReadExact(int fd, void* data, size_t size, std::chrono::steady_clock::time_point deadline,
               bool* eof = nullptr) {
    size_t done = 0;
    while (done < size) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = read(fd, static_cast<char*>(data) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0 && eof) *eof = true;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void WaitChild(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool LaunchDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::function<bool(pid_t)>& onPid, pid_t& pid) {
    pid = -1;
    if (argv.empty()) {
        SetLastErrorCode(kErrorInvalidParameter);
        return false;
    }
    std::vector<char*> cargv = CStrings(argv);
    std::vector<char*> cenv = CStrings(env);
    const int maxFd = MaxDescriptor();
    Pipe pidPipe, goPipe, errPipe;
    if (!pidPipe.Open() || !goPipe.Open() || !errPipe.Open()) {
        SetLastErrorFromErrno(errno);
        return false;
    }

    pid_t middle = fork();
    if (middle < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (middle == 0) {
        // Between fork and exec only async-signal-safe calls.
        setsid();
        pid_t child = fork();
        if (child == 0) {
            int go = fcntl(goPipe.fd[0], F_DUPFD, 10);
            int err = fcntl(errPipe.fd[1], F_DUPFD, 10);
            int devnull = open("/dev/null", O_RDWR);
            if (go < 0 || err < 0 || devnull < 0) _exit(127);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            dup2(go, 3);
            dup2(err, 4);
            CloseFrom(5, maxFd);
            char c;
            while (read(3, &c, 1) < 0 && errno == EINTR) {
            }
            close(3);
            fcntl(4, F_SETFD, FD_CLOEXEC);
            ResetSignalsForChild();
            int e = chdir("/") == 0 ? 0 : errno;
            if (e == 0) {
                execve(cargv[0], cargv.data(), cenv.data());
                e = errno;
            }
            ssize_t w = write(4, &e, sizeof(e));
            (void)w;
            _exit(127);
        }
        int32_t value = child > 0 ? child : -errno;
        ssize_t w = write(pidPipe.fd[1], &value, sizeof(value));
        (void)w;
        _exit(0);
    }

    pidPipe.CloseWrite();
    goPipe.CloseRead();
    errPipe.CloseWrite();
    WaitChild(middle);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int32_t value = 0;
    if (!ReadExact(pidPipe.fd[0], &value, sizeof(value), deadline)) {
        SetLastErrorCode(kErrorServiceRequestTimeout);
        return false;
    }
    if (value <= 0) {
        SetLastErrorFromErrno(-value);
        return false;
    }
    pid = value;
    if (onPid && !onPid(pid)) {
        uint32_t code = GetLastErrorCode();
        kill(pid, SIGKILL);
        SetLastErrorCode(code);
        pid = -1;
        return false;
    }
    goPipe.CloseWrite();  // lets the child go on to exec

    int execErr = 0;
    bool eof = false;
    if (ReadExact(errPipe.fd[0], &execErr, sizeof(execErr), deadline, &eof)) {
        SetLastErrorFromErrno(execErr);
        return false;
    }
    if (!eof) {
        SetLastErrorCode(kErrorServiceRequestTimeout);
        return false;
    }
    return true;
}

int RunAndCapture(const std::vector<std::string>& argv, std::string& output, int timeoutMs) {
    output.clear();
    if (argv.empty()) return -1;
    std::vector<char*> cargv = CStrings(argv);
    const int maxFd = MaxDescriptor();
    Pipe out;
    if (!out.Open()) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int w = fcntl(out.fd[1], F_DUPFD, 10);
        int devnull = open("/dev/null", O_RDWR);
        if (w < 0 || devnull < 0) _exit(127);
        dup2(devnull, 0);
        dup2(w, 1);
        dup2(devnull, 2);
        CloseFrom(3, maxFd);
        ResetSignalsForChild();
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    out.CloseWrite();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    char buf[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        struct pollfd p = {out.fd[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (r == 0) continue;
        ssize_t n = read(out.fd[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buf, static_cast<size_t>(n));
    }
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool ProcessStartTime(pid_t pid, uint64_t& startTime) {
    if (pid <= 0) return false;
    std::string stat;
    if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
    // The command name (field 2) is in parentheses and may hold blanks;
    // count the fields from the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 1; i < stat.size(); ++i) {
        char c = stat[i];
        if (c == ' ' || c == '\n') {
            if (!field.empty()) fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (!field.empty()) fields.push_back(field);
    // fields[0] is the state (field 3), fields[19] the start time (field 22).
    if (fields.size() < 20) return false;
    if (fields[0] == "Z" || fields[0] == "X" || fields[0] == "x") return false;
    char* end = nullptr;
    startTime = std::strtoull(fields[19].c_str(), &end, 10);
    return end != nullptr && *end == '\0';
}

}  // namespace twrv::platform::scm
