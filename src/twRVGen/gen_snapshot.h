// One collect's worth of raw data read from /proc and /sys below a root.
//
// A query asks only for the sources its counters need (a mask of the
// kSrc... bits), so a query of the nine built-in checks never walks every
// process's files. Readers fill what they could read and set its bit in
// `read`; a counter whose source bit is missing has no value this collect.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "twRVGen/twRVGen.h"

namespace twrv::gen {

enum Source : uint32_t {
    kSrcStat = 1u << 0,        // proc/stat: CPU times, context switches, procs_running
    kSrcMeminfo = 1u << 1,     // proc/meminfo
    kSrcVmstat = 1u << 2,      // proc/vmstat
    kSrcSwaps = 1u << 3,       // proc/swaps
    kSrcDiskstats = 1u << 4,   // proc/diskstats with sys/block/*/device
    kSrcFileNr = 1u << 5,      // proc/sys/fs/file-nr
    kSrcProcList = 1u << 6,    // number of process directories in proc
    kSrcProcStat = 1u << 7,    // proc/PID/stat of every process (names, threads, CPU)
    kSrcProcStatm = 1u << 8,   // proc/PID/statm (private bytes)
    kSrcProcFd = 1u << 9,      // proc/PID/fd (handle count)
    kSrcMounts = 1u << 10,     // proc/mounts with the space of each
    kSrcNetDev = 1u << 11,     // proc/net/dev with sys/class/net/*/speed
    kSrcSnmp = 1u << 12,       // proc/net/snmp (Tcp)
    kSrcUptime = 1u << 13,     // proc/uptime
    kSrcFailedLogons = 1u << 14,
    kSrcAuthLog = 1u << 15,
    kSrcKernelLog = 1u << 16,
};

struct CpuTimes {
    uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
             steal = 0;
    uint64_t Total() const { return user + nice + system + idle + iowait + irq + softirq + steal; }
    uint64_t Idle() const { return idle + iowait; }
};

struct DiskStats {
    uint64_t reads = 0, readSectors = 0, writes = 0, writeSectors = 0;
    uint64_t inProgress = 0, ioTicksMs = 0;
};

struct NetStats {
    uint64_t rxBytes = 0, rxPackets = 0, rxErrors = 0, rxDropped = 0;
    uint64_t txBytes = 0, txPackets = 0, txErrors = 0, txDropped = 0;
    int64_t speedMbps = -1;  // -1: unknown
};

struct ProcessGroup {           // every process of one name
    uint64_t count = 0, threads = 0, cpuTicks = 0;
    uint64_t workingSetBytes = 0, virtualBytes = 0, privateBytes = 0, handles = 0;
    std::map<uint64_t, uint64_t> pidTicks;   // CPU ticks of each member, by process id
};

struct SwapArea {
    std::string name;
    uint64_t sizeKb = 0, usedKb = 0;
};

struct Snapshot {
    uint32_t read = 0;          // kSrc... bits read successfully
    uint32_t tickMs = 0;        // when it was taken (clock seam)

    std::vector<std::pair<std::string, CpuTimes>> cpus;   // "_Total", "0", "1", ...
    uint64_t contextSwitches = 0, procsRunning = 0;
    std::map<std::string, uint64_t> meminfo;               // kB as written
    std::map<std::string, uint64_t> vmstat;
    std::vector<SwapArea> swaps;
    std::vector<std::pair<std::string, DiskStats>> disks;  // physical disks only
    uint64_t filesAllocated = 0, filesUnused = 0, filesMax = 0;
    uint64_t processCount = 0, threadCount = 0;
    std::map<std::string, ProcessGroup> processes;
    std::vector<std::pair<std::string, GenSpace>> mounts;
    std::vector<std::pair<std::string, NetStats>> nets;
    std::map<std::string, int64_t> tcp;                    // Tcp: fields by name
    uint64_t uptimeSeconds = 0;
    uint64_t failedLogons = 0, authFailures = 0, kernelErrors = 0;

    bool Has(uint32_t bits) const { return (read & bits) == bits; }
};

// Reads the /proc and /sys sources of `mask` (log sources excepted: they keep
// state between collects, see gen_logs.h) into `snap`.
void ReadSystemSources(const GenSources& sources, uint32_t mask, Snapshot& snap);

// Reads a whole small file below the root; false when it cannot be read.
bool ReadRootFile(const std::string& root, const std::string& relative, std::string& text);
std::string RootPath(const std::string& root, const std::string& relative);

}  // namespace twrv::gen
