// The monitor program as a child process of a test, its output on a pipe.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "../support/child_process.h"

namespace twrv::testing {

// A child process running the monitor with its standard output on a pipe.
// Killed and reaped when the test is done with it, whatever happened.
class Monitor {
public:
    explicit Monitor(std::vector<std::string> args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        args.insert(args.begin(), TWRV_PERF_BIN);
        process_.Start(args, {.out = fds[1], .err = fds[1], .endSignal = SIGKILL});
        close(fds[1]);
        out_ = fds[0];
    }
    ~Monitor() {
        process_.Stop(SIGKILL);
        if (out_ >= 0) close(out_);
    }
    // Reads output until the text appears or the limit passes.
    bool WaitFor(const std::string& text, int limitMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
        }
        return true;
    }
    // Reads to the end of the output and reaps the process; its wait status.
    int Finish(int limitMs = 60000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) break;
        }
        return process_.Wait(-1);
    }
    void Signal(int sig) { process_.Signal(sig); }
    // Reads output for a while (a monitor whose pipe fills up would stall).
    void Pump(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            if (!ReadSome(static_cast<int>(left.count()))) return;
        }
    }
    // SIGKILL, as a crash would end it, and reaps it.
    void Kill() { process_.Stop(SIGKILL); }
    const std::string& Output() const { return output_; }

private:
    bool ReadSome(int limitMs) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, limitMs) <= 0) return false;
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }
    testsupport::ChildProcess process_;
    int out_ = -1;
    std::string output_;
};

}  // namespace twrv::testing
