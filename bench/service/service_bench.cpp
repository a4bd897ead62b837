// The monitor's start-up: time from exec to running in trace mode with a
// minimal configuration, and its resident memory once running.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "twRVREG/twRVREG.h"

namespace {

// Gives the monitor a root directory of its own. TWRV_ROOT is set before the first settings write
// and is inherited by the process that StartOnce forks, so an Instance must be alive for as long
// as monitors are started. The destructor deletes the tree and ignores errors.
struct Instance {
    std::string root;
    Instance() {
        char tmpl[] = "/tmp/twrv-bench-svc-XXXXXX";
        root = mkdtemp(tmpl);
        setenv("TWRV_ROOT", root.c_str(), 1);
        const std::string home = root + "/home";
        twRVREG_WriteText(kProductKey, "Home", home.c_str());
        twRVREG_WriteText(kProductKey, "DataDirectory", (home + "/data").c_str());
        twRVREG_WriteText(kProductKey, "HTMLTargetDirectory", (home + "/html").c_str());
        twRVREG_WriteText(kProductKey, "ImagesDirectory", (home + "/images").c_str());
        twRVREG_WriteText(kProductKey, "LogFile", "bench.log");
    }
    ~Instance() { { std::error_code ignored; std::filesystem::remove_all(root, ignored); } }
};

// Reads the number after the "VmRSS:" label: stol skips the blanks and stops at the unit, so
// "VmRSS:   5120 kB" gives 5120. The result is -1 when the file cannot be opened or has no such
// line, as for a process that has already exited.
long ResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Starts the monitor, waits for the running line; the start time in
// microseconds (negative on failure) and its resident memory.
double StartOnce(long& rssKiB) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execl(TWRV_PERF_BIN, TWRV_PERF_BIN, "/TRACE", nullptr);
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent; the pipe then closes and the parent's read ends with us still -1.
        _exit(127);
    }
    // While the parent held a write end, read would never report end of file after the child's
    // exit.
    close(fds[1]);
    std::string out;
    double us = -1;
    char buf[4096];
    while (true) {
        pollfd p{fds[0], POLLIN, 0};
        // The ten seconds limit each wait for output, not the whole start.
        if (poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        // Searches all output so far, since the phrase may be split between two reads.
        if (out.find("is now running") != std::string::npos) {
            us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin)
                     .count();
            break;
        }
    }
    usleep(200000);  // let it settle before reading its memory
    rssKiB = ResidentKiB(pid);
    kill(pid, SIGINT);
    // Drains the pipe until the monitor closes it, so that it cannot block on a full pipe while
    // stopping and hold up waitpid.
    while (read(fds[0], buf, sizeof buf) > 0) {
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return us;
}

void BM_StartToRunning(benchmark::State& state) {
    Instance instance;
    long rss = 0;
    for (auto _ : state) {
        const double us = StartOnce(rss);
        if (us < 0) {
            state.SkipWithError("the monitor did not report running");
            break;
        }
        // Manual time is in seconds: 250000 us is reported as 0.25. The settling sleep and the
        // shutdown stay out of the figure.
        state.SetIterationTime(us / 1e6);
    }
    // StartOnce overwrites rss on each run, so this is the last run's memory.
    state.counters["rss_KiB"] = static_cast<double>(rss);
}
BENCHMARK(BM_StartToRunning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
