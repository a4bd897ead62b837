// Cost of one collect on this machine's /proc and /sys: the nine built-in
// checks' counters, and a query of 50 counters such as custom checks add
// (per processor, disks, interfaces, processes by name, TCP, memory).
// The Server counters read small log files of their own, so that the figure
// does not depend on how big the machine's logs are.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "twRVGen/twRVGen.h"
#include "twRVLog/twRVLog.h"

namespace {

// Owns the small log files for one benchmark. The streams are temporaries, so each file is closed,
// and its content written out, before the next statement.
struct LogDir {
    std::string dir;
    LogDir() {
        char tmpl[] = "/tmp/twrv-genbench-XXXXXX";
        // mkdtemp fills in the X's of tmpl in place. If it fails, the files go straight into /tmp.
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        std::ofstream(dir + "/btmp") << std::string(384 * 10, '\0');
        std::ofstream(dir + "/auth.log") << "sudo: pam_unix(sudo:auth): authentication failure\n";
        std::ofstream(dir + "/kern.log") << "<3>[ 1.0] error\n";
    }
    ~LogDir() {
        // After the fallback dir is /tmp itself, which must not be removed.
        if (dir != "/tmp") std::filesystem::remove_all(dir);
    }
};

// Passes on only path names, so the LogDir has to outlive the collects that read them.
void UseSources(const LogDir& logs) {
    twrv::log::SetSyslogEnabled(false);
    GenSources s;
    s.failedLogonFile = logs.dir + "/btmp";
    s.authLogFile = logs.dir + "/auth.log";
    s.kernelLogFile = logs.dir + "/kern.log";
    twRVGen_SetSources(s);
}

const std::vector<std::string> kBuiltIns = {
    "\\Processor(_Total)\\% Processor Time",
    "\\Memory\\Available Bytes",
    "\\Paging File(_Total)\\% Usage",   // absent without swap: then 8 counters
    "\\System\\% Registry Quota In Use",
    "\\Objects\\Processes",
    "\\Server\\Errors Access Permissions",
    "\\Server\\Errors Logon",
    "\\Server\\Errors System",
    "\\PhysicalDisk(_Total)\\Current Disk Queue Length",
};

// Builds the list from what this machine has. 36 paths are fixed; each disk adds four, each
// interface three, and processors up to eight. One disk, one interface and a processor list of
// five entries give 36 + 4 + 3 + 4 = 47, so the result can be shorter than 50.
std::vector<std::string> FiftyCounters() {
    std::vector<std::string> paths = kBuiltIns;
    std::vector<std::string> cpus, disks, nets;
    twRVGen_ListInstances("Processor", cpus);
    twRVGen_ListInstances("PhysicalDisk", disks);
    twRVGen_ListInstances("Network Interface", nets);
    // Skips the first listed instance and takes at most the next eight.
    for (size_t i = 1; i < cpus.size() && i <= 8; ++i)
        paths.push_back("\\Processor(" + cpus[i] + ")\\% Processor Time");
    for (const char* c : {"Available MBytes", "Committed Bytes", "% Committed Bytes In Use",
                          "Page Faults/sec", "Pages/sec", "Cache Bytes"})
        paths.push_back(std::string("\\Memory\\") + c);
    for (const auto& d : disks)
        for (const char* c : {"% Disk Time", "Disk Reads/sec", "Disk Writes/sec", "Disk Bytes/sec"})
            paths.push_back("\\PhysicalDisk(" + d + ")\\" + c);
    for (const auto& n : nets)
        for (const char* c : {"Bytes Received/sec", "Bytes Sent/sec", "Packets/sec"})
            paths.push_back("\\Network Interface(" + n + ")\\" + c);
    for (const char* c : {"Connections Established", "Segments/sec", "Connection Failures"})
        paths.push_back(std::string("\\TCP\\") + c);
    for (const char* c : {"Threads", "System Up Time", "Context Switches/sec",
                          "Processor Queue Length"})
        paths.push_back(std::string("\\System\\") + c);
    for (const char* p : {"sshd", "cron", "bash", "systemd"})
        for (const char* c : {"Process Count", "Working Set", "% Processor Time"})
            paths.push_back(std::string("\\Process(") + p + ")\\" + c);
    paths.push_back("\\LogicalDisk(_Total)\\% Free Space");
    paths.push_back("\\LogicalDisk(/)\\Free Megabytes");
    // Cuts from the end, so the built-in counters at the front survive. With eight processors, one
    // disk and one interface there are 51 paths, and the free megabytes of / drop out.
    if (paths.size() > 50) paths.resize(50);
    return paths;
}

// Opens one query for all paths and times a collect together with reading back every counter that
// was added.
void RunCollects(benchmark::State& state, const std::vector<std::string>& paths) {
    GenQueryHandle q = 0;
    twRVGen_OpenQuery(kGenLiveData, &q);
    std::vector<GenCounterHandle> handles;
    for (const auto& p : paths) {
        GenCounterHandle h = 0;
        // A path that cannot be added is left out, not treated as an error, so the same list works
        // on machines that lack some counters.
        if (twRVGen_AddCounterByPath(kGenLiveData, &h, q, nullptr, p.c_str())) handles.push_back(h);
    }
    // One collect before the loop keeps the cost of the first one out of the timing.
    twRVGen_Collect(kGenLiveData, q);
    for (auto _ : state) {
        twRVGen_Collect(kGenLiveData, q);
        for (auto h : handles) {
            int64_t v = 0;
            twRVGen_ReadValue(h, &v);
            // Keeps the compiler from dropping the read as unused.
            benchmark::DoNotOptimize(v);
        }
    }
    // Shows how many counters were really added, without which times from two machines cannot be
    // compared.
    state.counters["counters"] = static_cast<double>(handles.size());
    twRVGen_Close();
}

void BM_CollectBuiltIns(benchmark::State& state) {
    LogDir logs;
    UseSources(logs);
    RunCollects(state, kBuiltIns);
}
BENCHMARK(BM_CollectBuiltIns)->Unit(benchmark::kMicrosecond);

void BM_Collect50Counters(benchmark::State& state) {
    LogDir logs;
    UseSources(logs);
    // The list is built before RunCollects starts, so finding the instances is not timed.
    RunCollects(state, FiftyCounters());
}
BENCHMARK(BM_Collect50Counters)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
