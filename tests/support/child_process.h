// A program run as a child of a test, for the tests and benchmarks of every
// folder: started from an argument vector with its standard streams where
// the test wants them, and always ended and reaped, so that no test leaves a
// process behind.
//
// Stop sends a signal, waits a bounded time for the child to end and kills
// it when it has not; the destructor does the same with the signal given at
// the start. Every wait is bounded unless the caller asks for a blocking one.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace twrv::testsupport {

// Where a standard stream of the child goes.
inline constexpr int kInheritStream = -1;  // the test's own (also a descriptor that failed to open)
inline constexpr int kNullStream = -2;     // /dev/null

struct ChildOptions {
    int in = kInheritStream;
    int out = kInheritStream;
    int err = kInheritStream;
    // Sent to the child when the test process dies, however it ends (0: none).
    int deathSignal = 0;
    // What the destructor ends a still running child with.
    int endSignal = SIGTERM;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Stop(endSignal_); }

    // Starts argv[0] (a path, or a name looked up on PATH) with argv. False
    // when the process cannot be made; a program that cannot be run ends at
    // once with status 127.
    bool Start(const std::vector<std::string>& argv, const ChildOptions& options = {}) {
        if (pid_ > 0 || argv.empty()) return false;
        endSignal_ = options.endSignal;
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            if (options.deathSignal != 0) ::prctl(PR_SET_PDEATHSIG, options.deathSignal);
            Redirect(options.in, 0);
            Redirect(options.out, 1);
            Redirect(options.err, 2);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        pid_ = pid;
        return true;
    }

    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }
    void Signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }

    // Waits up to limitMs (no bound when negative) for the child to end; its
    // wait status, or -1 when it is still running (or was never started).
    int Wait(int limitMs) {
        if (pid_ <= 0) return -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            int status = 0;
            const pid_t got = ::waitpid(pid_, &status, limitMs < 0 ? 0 : WNOHANG);
            if (got == pid_) {
                pid_ = -1;
                return status;
            }
            if (got < 0 && errno != EINTR) {
                pid_ = -1;  // not ours to wait for any more
                return -1;
            }
            if (got == 0 && std::chrono::steady_clock::now() >= end) return -1;
            if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Sends sig, waits up to limitMs for the end, then kills the child; its
    // wait status (-1 when there was no child).
    int Stop(int sig = SIGTERM, int limitMs = 5000) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, sig);
        if (sig != SIGKILL) {
            const int status = Wait(limitMs);
            if (status != -1) return status;
            ::kill(pid_, SIGKILL);
        }
        return Wait(-1);
    }

private:
    // In the child: puts fd on the standard stream target.
    static void Redirect(int fd, int target) {
        if (fd == kInheritStream) return;
        if (fd == kNullStream) fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0) return;
        if (fd == target) ::fcntl(fd, F_SETFD, 0);  // kept across exec
        else ::dup2(fd, target);
    }

    pid_t pid_ = -1;
    int endSignal_ = SIGTERM;
};

}  // namespace twrv::testsupport
