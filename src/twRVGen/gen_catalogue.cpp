// The objects and counters of the library and how each value is computed.
//
// Names are the Windows library's, so that check definitions and the
// administrators' habits carry over; the explanation of each counter says
// what it measures here. docs/performance-data.md lists the same formulas.
#include "twRVGen/gen_catalogue.h"

#include <algorithm>
#include <cctype>

namespace twrv::gen {
namespace {

// meminfo figures arrive in units of 1024 bytes, so they are multiplied by kKb to become bytes.
// Both constants are also divisors: kKb and kMb as template arguments of Available, kMb again in
// FreeMegabytes.
constexpr uint64_t kKb = 1024;
constexpr uint64_t kMb = 1024 * 1024;

// Compares byte by byte without regard to case. The sizes are compared first because this form of
// std::equal reads as many characters from b as a holds, and would run past the end of a shorter
// b. The casts to unsigned char matter too: tolower is undefined for the negative values a plain
// char can have.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

EvalResult Ok(int64_t v) { return {kGenOk, v}; }
// A failure carries the value 0, which is also a legal reading, so the status has to be looked at
// before the value.
EvalResult Fail(uint32_t status) { return {status, 0}; }
// Saturates at INT64_MAX, since a plain cast of a larger unsigned value would come out negative.
int64_t Clamp(uint64_t v) {
    return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
}
// Unsigned 32-bit subtraction stays right when the millisecond tick wraps: from 4294967000 to 704
// it gives 1000. prev is dereferenced without a check, so a function that calls this needs an
// earlier snapshot.
uint32_t Elapsed(const Snapshot* prev, const Snapshot& cur) { return cur.tickMs - prev->tickMs; }

// Linear search by exact, case-sensitive name; the first match wins. The pointer leads into the
// snapshot's own vector and is good only as long as that snapshot is alive and unchanged. Null
// means the name is absent, which the callers turn into a status.
template <typename T>
const T* Named(const std::vector<std::pair<std::string, T>>& v, const std::string& name) {
    for (const auto& [n, t] : v)
        if (n == name) return &t;
    return nullptr;
}

// Keeps the order of the snapshot, so instances are listed as they were collected.
template <typename T>
std::vector<std::string> Names(const std::vector<std::pair<std::string, T>>& v) {
    std::vector<std::string> out;
    for (const auto& [n, t] : v) out.push_back(n);
    return out;
}

// A missing key reads as 0. Callers that must tell "absent" from "zero" look the key up themselves
// first, as MemBytes does.
uint64_t Mem(const Snapshot& s, const char* key) {
    auto it = s.meminfo.find(key);
    return it == s.meminfo.end() ? 0 : it->second;
}

uint64_t AvailableKb(const Snapshot& s) {
    // The presence of the key decides, not its value: a MemAvailable of 0 is reported as 0 and
    // does not fall through to the estimate below.
    if (s.meminfo.count("MemAvailable")) return Mem(s, "MemAvailable");
    // Kernels before 3.14 do not estimate it: free plus reclaimable cache.
    return Mem(s, "MemFree") + Mem(s, "Buffers") + Mem(s, "Cached");
}

// A missing key reads as 0 here as well, so a counter absent from both snapshots gives a rate of 0
// and not a failure.
uint64_t Vm(const Snapshot& s, const char* key) {
    auto it = s.vmstat.find(key);
    return it == s.vmstat.end() ? 0 : it->second;
}

// ---- Processor -------------------------------------------------------------
using CpuPart = uint64_t (*)(const CpuTimes&);

// Passing the part as a template argument makes each instantiation an ordinary function with the
// signature the catalogue rows hold. The result is the growth of the part over the growth of the
// total: with the total going from 1000 to 1400 and the part from 300 to 400, it is 100 of 400, or
// 25.
template <CpuPart part>
EvalResult CpuPercent(const Snapshot* prev, const Snapshot& cur, const std::string& inst) {
    const CpuTimes* a = Named(prev->cpus, inst);
    const CpuTimes* b = Named(cur.cpus, inst);
    // The current snapshot is checked first, because it decides whether the instance exists. A
    // processor that is there now but was not in the earlier snapshot does exist; it just has no
    // difference to compute yet, hence the other status.
    if (!b) return Fail(kGenNoInstance);
    if (!a) return Fail(kGenInvalidData);
    // A total that went backwards is treated as no growth, as the unsigned difference would wrap
    // to a huge number. The check that follows then fails the call; without it Percent would
    // answer 0 for a zero whole and look like a real reading.
    const uint64_t total = b->Total() >= a->Total() ? b->Total() - a->Total() : 0;
    if (total == 0) return Fail(kGenInvalidData);
    const uint64_t pa = part(*a), pb = part(*b);
    // A part can shrink while the total grows (the kernel's iowait figure is known to do so); it
    // then counts as 0.
    return Ok(Percent(pb >= pa ? pb - pa : 0, total));
}

uint64_t CpuBusy(const CpuTimes& t) { return t.Total() - t.Idle(); }
uint64_t CpuUser(const CpuTimes& t) { return t.user + t.nice; }
uint64_t CpuSystem(const CpuTimes& t) { return t.system; }
uint64_t CpuInterrupt(const CpuTimes& t) { return t.irq + t.softirq; }
uint64_t CpuIdle(const CpuTimes& t) { return t.Idle(); }
uint64_t CpuIoWait(const CpuTimes& t) { return t.iowait; }

// ---- Memory ----------------------------------------------------------------
template <uint64_t divisor>
EvalResult Available(const Snapshot*, const Snapshot& s, const std::string&) {
    // Converted to bytes first and divided afterwards, with the fraction dropped: 2047 kB reads as
    // 1 megabyte, so the counter does not overstate what is available.
    return Ok(Clamp(AvailableKb(s) * kKb / divisor));
}

template <const char* key>
EvalResult MemBytes(const Snapshot*, const Snapshot& s, const std::string&) {
    // Without this check Mem would turn a missing key into a reading of 0 bytes, which a threshold
    // check could not tell from exhausted memory.
    if (!s.meminfo.count(key)) return Fail(kGenNoData);
    return Ok(Clamp(Mem(s, key) * kKb));
}

// These names are arrays with static storage because a string literal cannot be a template
// argument, and MemBytes takes its key as one.
constexpr char kCommitted[] = "Committed_AS";
constexpr char kCommitLimit[] = "CommitLimit";
constexpr char kCached[] = "Cached";
constexpr char kMemFree[] = "MemFree";

// The limit check covers both a missing key and a limit of 0. Committed memory may exceed the
// limit when the kernel overcommits; Percent caps the result, so that reads as 100.
EvalResult CommittedInUse(const Snapshot*, const Snapshot& s, const std::string&) {
    const uint64_t limit = Mem(s, "CommitLimit");
    if (limit == 0) return Fail(kGenNoData);
    return Ok(Percent(Mem(s, "Committed_AS"), limit));
}

EvalResult PageFaults(const Snapshot* p, const Snapshot& s, const std::string&) {
    return Ok(PerSecond(Vm(*p, "pgfault"), Vm(s, "pgfault"), Elapsed(p, s)));
}

// Pages in and out are added within each snapshot before the rate is taken, so the sum is rounded
// once. The unit is pages, not bytes.
EvalResult Pages(const Snapshot* p, const Snapshot& s, const std::string&) {
    return Ok(PerSecond(Vm(*p, "pswpin") + Vm(*p, "pswpout"), Vm(s, "pswpin") + Vm(s, "pswpout"),
                        Elapsed(p, s)));
}

// ---- Paging File -----------------------------------------------------------
std::vector<std::string> SwapInstances(const Snapshot& s) {
    std::vector<std::string> out;
    if (s.swaps.empty()) return out;  // no swap: not even _Total exists
    out.push_back("_Total");
    for (const auto& a : s.swaps) out.push_back(a.name);
    return out;
}

// "_Total" adds up sizes before dividing, so larger areas weigh more: 500 of 1000 kB used in one
// area and 0 of 3000 kB in another give 500 of 4000, which rounds to 13, not the average of 25.
EvalResult SwapUsage(const Snapshot*, const Snapshot& s, const std::string& inst) {
    uint64_t size = 0, used = 0;
    bool found = false;
    for (const auto& a : s.swaps)
        if (inst == "_Total" || a.name == inst) {
            size += a.sizeKb;
            used += a.usedKb;
            found = true;
        }
    // With no swap area even "_Total" ends here, which agrees with the empty list SwapInstances
    // returns.
    if (!found) return Fail(kGenNoInstance);
    return Ok(size == 0 ? 0 : Percent(used, size));
}

// ---- System and Objects ----------------------------------------------------
EvalResult Processes(const Snapshot*, const Snapshot& s, const std::string&) {
    return Ok(Clamp(s.processCount));
}
EvalResult Threads(const Snapshot*, const Snapshot& s, const std::string&) {
    return Ok(Clamp(s.threadCount));
}
EvalResult UpTime(const Snapshot*, const Snapshot& s, const std::string&) {
    return Ok(Clamp(s.uptimeSeconds));
}
EvalResult ContextSwitches(const Snapshot* p, const Snapshot& s, const std::string&) {
    return Ok(PerSecond(p->contextSwitches, s.contextSwitches, Elapsed(p, s)));
}
EvalResult QueueLength(const Snapshot*, const Snapshot& s, const std::string&) {
    return Ok(Clamp(s.procsRunning));
}
EvalResult FileTableInUse(const Snapshot*, const Snapshot& s, const std::string&) {
    if (s.filesMax == 0) return Fail(kGenNoData);
    // The comparison keeps the unsigned difference from wrapping when more handles are reported
    // unused than allocated. With 2000 allocated, 200 unused and a maximum of 9000, 1800 are in
    // use and the result is 20.
    const uint64_t inUse = s.filesAllocated >= s.filesUnused ? s.filesAllocated - s.filesUnused : 0;
    return Ok(Percent(inUse, s.filesMax));
}
EvalResult FileHandles(const Snapshot*, const Snapshot& s, const std::string&) {
    // The same difference as in FileTableInUse, as a count; a change to what "in use" means has to
    // be made in both.
    return Ok(Clamp(s.filesAllocated >= s.filesUnused ? s.filesAllocated - s.filesUnused : 0));
}

// ---- Server ----------------------------------------------------------------
EvalResult ErrorsLogon(const Snapshot*, const Snapshot& s, const std::string&) {
    return Ok(Clamp(s.failedLogons));
}
EvalResult ErrorsAccess(const Snapshot*, const Snapshot& s, const std::string&) {
    return Ok(Clamp(s.authFailures));
}
EvalResult ErrorsSystem(const Snapshot*, const Snapshot& s, const std::string&) {
    return Ok(Clamp(s.kernelErrors));
}

// ---- PhysicalDisk ----------------------------------------------------------
std::vector<std::string> DiskInstances(const Snapshot& s) {
    // "_Total" is listed even when there are no disks, unlike for swap. DiskSum accepts it in that
    // case too and yields zeros.
    std::vector<std::string> out{"_Total"};
    for (const auto& [n, d] : s.disks) out.push_back(n);
    return out;
}

// Sums the disks an instance names; false when it names none.
bool DiskSum(const Snapshot& s, const std::string& inst, DiskStats& sum, uint64_t& disks) {
    // Callers pass uninitialised variables, and the loop below adds onto sum, so both outputs are
    // reset before anything else, even when the name turns out to be unknown.
    sum = {};
    disks = 0;
    if (inst == "_Total") {
        for (const auto& [n, d] : s.disks) {
            // A single disk is copied whole further down, but the total is built field by field: a
            // field added to DiskStats has to be added here too, or "_Total" would not include it.
            sum.reads += d.reads;
            sum.readSectors += d.readSectors;
            sum.writes += d.writes;
            sum.writeSectors += d.writeSectors;
            sum.inProgress += d.inProgress;
            sum.ioTicksMs += d.ioTicksMs;
            // DiskTime needs the number of disks to turn summed busy time into an average.
            ++disks;
        }
        return true;
    }
    const DiskStats* d = Named(s.disks, inst);
    if (!d) return false;
    sum = *d;
    disks = 1;
    return true;
}

EvalResult DiskQueue(const Snapshot*, const Snapshot& s, const std::string& inst) {
    DiskStats d;
    uint64_t n;
    if (!DiskSum(s, inst, d, n)) return Fail(kGenNoInstance);
    return Ok(Clamp(d.inProgress));
}

using DiskField = uint64_t (*)(const DiskStats&);
// Gives the per-second growth of one field. The current snapshot is asked first, so a disk that is
// gone reports no instance, while one that has just appeared reports invalid data until it is in
// both snapshots. "_Total" passes both checks; if its sum falls, as it can when a disk disappears,
// PerSecond answers 0.
template <DiskField field>
EvalResult DiskRate(const Snapshot* p, const Snapshot& s, const std::string& inst) {
    DiskStats a, b;
    uint64_t na, nb;
    if (!DiskSum(s, inst, b, nb)) return Fail(kGenNoInstance);
    if (!DiskSum(*p, inst, a, na)) return Fail(kGenInvalidData);
    return Ok(PerSecond(field(a), field(b), Elapsed(p, s)));
}
uint64_t DiskReads(const DiskStats& d) { return d.reads; }
uint64_t DiskWrites(const DiskStats& d) { return d.writes; }
uint64_t DiskTransfers(const DiskStats& d) { return d.reads + d.writes; }
// Sectors of /proc/diskstats are 512 bytes whatever the device's own size.
uint64_t DiskReadBytes(const DiskStats& d) { return d.readSectors * 512; }
uint64_t DiskWriteBytes(const DiskStats& d) { return d.writeSectors * 512; }
uint64_t DiskBytes(const DiskStats& d) { return (d.readSectors + d.writeSectors) * 512; }

// Divides the growth of busy milliseconds by the elapsed time multiplied by the number of disks.
// For two disks over 1000 ms, busy for 500 and 100 ms, that is 600 of 2000, so 30 for the busy
// variant and 70 for the idle one.
template <bool busy>
EvalResult DiskTime(const Snapshot* p, const Snapshot& s, const std::string& inst) {
    DiskStats a, b;
    uint64_t na, nb;
    if (!DiskSum(s, inst, b, nb)) return Fail(kGenNoInstance);
    if (!DiskSum(*p, inst, a, na)) return Fail(kGenInvalidData);
    // Counting at least one disk keeps "_Total" on a system without disks at 0 busy and 100 idle;
    // a factor of 0 would make the span 0 and fail the call. The span is therefore 0 only when no
    // time has passed.
    const uint64_t span = static_cast<uint64_t>(Elapsed(p, s)) * std::max<uint64_t>(nb, 1);
    if (span == 0) return Fail(kGenInvalidData);
    const uint64_t ticks = b.ioTicksMs >= a.ioTicksMs ? b.ioTicksMs - a.ioTicksMs : 0;
    const int64_t pct = Percent(std::min(ticks, span), span);
    // Idle is derived from the rounded busy figure, so the two variants sum to exactly 100 for the
    // same pair of snapshots.
    return Ok(busy ? pct : 100 - pct);
}

// ---- LogicalDisk -----------------------------------------------------------
std::vector<std::string> MountInstances(const Snapshot& s) {
    std::vector<std::string> out{"_Total"};
    for (const auto& [n, m] : s.mounts) out.push_back(n);
    return out;
}

// Fills sum with one mount or, for "_Total", with the sums over the mounts. On false, sum is left
// as it was, so callers must not read it then. With no mounts "_Total" still succeeds with zeros,
// which FreePercent turns into a no-data status and FreeMegabytes into 0.
bool SpaceOf(const Snapshot& s, const std::string& inst, GenSpace& sum) {
    if (inst != "_Total") {
        const GenSpace* m = Named(s.mounts, inst);
        if (!m) return false;
        sum = *m;
        return true;
    }
    sum = {};
    for (const auto& [n, m] : s.mounts) {
        sum.totalBytes += m.totalBytes;
        sum.freeBytes += m.freeBytes;
    }
    return true;
}

EvalResult FreePercent(const Snapshot*, const Snapshot& s, const std::string& inst) {
    GenSpace sp;
    if (!SpaceOf(s, inst, sp)) return Fail(kGenNoInstance);
    // Percent answers 0 for a zero whole, which would look like a full file system, so an unknown
    // size has to fail before that. For "_Total" the bytes are summed first: 10 free of 100 and
    // 150 free of 300 give 160 of 400, or 40.
    if (sp.totalBytes == 0) return Fail(kGenNoData);
    return Ok(Percent(std::min(sp.freeBytes, sp.totalBytes), sp.totalBytes));
}

EvalResult FreeMegabytes(const Snapshot*, const Snapshot& s, const std::string& inst) {
    GenSpace sp;
    if (!SpaceOf(s, inst, sp)) return Fail(kGenNoInstance);
    // Rounds down, so less than one whole megabyte free reads as 0.
    return Ok(Clamp(sp.freeBytes / kMb));
}

// ---- Network Interface -----------------------------------------------------
std::vector<std::string> NetInstances(const Snapshot& s) { return Names(s.nets); }

using NetField = uint64_t (*)(const NetStats&);
// Same order of checks as for disks: missing now is no instance, missing only before is invalid
// data. Interfaces have no summed "_Total"; that name is looked up like any other and normally
// fails.
template <NetField field>
EvalResult NetRate(const Snapshot* p, const Snapshot& s, const std::string& inst) {
    const NetStats* b = Named(s.nets, inst);
    if (!b) return Fail(kGenNoInstance);
    const NetStats* a = Named(p->nets, inst);
    if (!a) return Fail(kGenInvalidData);
    return Ok(PerSecond(field(*a), field(*b), Elapsed(p, s)));
}
// Returns the running count itself, not its growth, so it needs one snapshot and works from the
// first collect on.
template <NetField field>
EvalResult NetCount(const Snapshot*, const Snapshot& s, const std::string& inst) {
    const NetStats* b = Named(s.nets, inst);
    if (!b) return Fail(kGenNoInstance);
    return Ok(Clamp(field(*b)));
}
uint64_t RxBytes(const NetStats& n) { return n.rxBytes; }
uint64_t TxBytes(const NetStats& n) { return n.txBytes; }
uint64_t AllBytes(const NetStats& n) { return n.rxBytes + n.txBytes; }
uint64_t RxPackets(const NetStats& n) { return n.rxPackets; }
uint64_t TxPackets(const NetStats& n) { return n.txPackets; }
uint64_t AllPackets(const NetStats& n) { return n.rxPackets + n.txPackets; }
uint64_t RxErrors(const NetStats& n) { return n.rxErrors; }
uint64_t TxErrors(const NetStats& n) { return n.txErrors; }
uint64_t RxDropped(const NetStats& n) { return n.rxDropped; }
uint64_t TxDropped(const NetStats& n) { return n.txDropped; }

EvalResult Bandwidth(const Snapshot*, const Snapshot& s, const std::string& inst) {
    const NetStats* b = Named(s.nets, inst);
    if (!b) return Fail(kGenNoInstance);
    // A negative speed stands for "unknown" and must not be scaled into a negative bandwidth.
    // Otherwise megabits become bits with decimal factors: 1000 gives 1000000000.
    if (b->speedMbps < 0) return Fail(kGenNoData);
    return Ok(b->speedMbps * 1000000);
}

// ---- Process ---------------------------------------------------------------
std::vector<std::string> ProcessInstances(const Snapshot& s) {
    // Lists the names running at the moment of the snapshot. Evaluation is wider than this list,
    // as GroupOf accepts a name that is not in it.
    std::vector<std::string> out{"_Total"};
    for (const auto& [n, g] : s.processes) out.push_back(n);
    return out;
}

// A name with no process running is a group of none: its count reads 0,
// which is what a "process is running" check must see.
ProcessGroup GroupOf(const Snapshot& s, const std::string& inst) {
    if (inst != "_Total") {
        auto it = s.processes.find(inst);
        return it == s.processes.end() ? ProcessGroup{} : it->second;
    }
    // Summed field by field, so a new field of ProcessGroup has to be added to the loop as well.
    ProcessGroup all;
    for (const auto& [n, g] : s.processes) {
        all.count += g.count;
        all.threads += g.threads;
        all.cpuTicks += g.cpuTicks;
        all.workingSetBytes += g.workingSetBytes;
        all.virtualBytes += g.virtualBytes;
        all.privateBytes += g.privateBytes;
        all.handles += g.handles;
        // The per-process ticks are merged, not just summed, because ProcessCpu matches processes
        // one by one for "_Total" too.
        all.pidTicks.insert(g.pidTicks.begin(), g.pidTicks.end());
    }
    return all;
}

using GroupField = uint64_t (*)(const ProcessGroup&);
// Cannot fail for an unknown name: GroupOf hands back an empty group and the field reads 0. The
// group is returned by value, so for "_Total" the whole sum is rebuilt on each call.
template <GroupField field>
EvalResult GroupValue(const Snapshot*, const Snapshot& s, const std::string& inst) {
    return Ok(Clamp(field(GroupOf(s, inst))));
}
uint64_t GCount(const ProcessGroup& g) { return g.count; }
uint64_t GThreads(const ProcessGroup& g) { return g.threads; }
uint64_t GWorkingSet(const ProcessGroup& g) { return g.workingSetBytes; }
uint64_t GVirtual(const ProcessGroup& g) { return g.virtualBytes; }
uint64_t GPrivate(const ProcessGroup& g) { return g.privateBytes; }
uint64_t GHandles(const ProcessGroup& g) { return g.handles; }

// Measures against the time of all processors together, so a process that keeps one of four
// processors fully busy reads 25, not 100. Both the process ticks and the processor totals come
// from the same pair of snapshots.
EvalResult ProcessCpu(const Snapshot* p, const Snapshot& s, const std::string& inst) {
    const CpuTimes* a = Named(p->cpus, "_Total");
    const CpuTimes* b = Named(s.cpus, "_Total");
    // Rejects a missing total as well as one that did not grow, which keeps the subtraction below
    // above 0.
    if (!a || !b || b->Total() <= a->Total()) return Fail(kGenInvalidData);
    const ProcessGroup before = GroupOf(*p, inst), now = GroupOf(s, inst);
    // Per process, so that members which ended or started between the two
    // collects neither subtract nor add their whole life's CPU time.
    uint64_t used = 0;
    // Walking the current processes leaves out those that have ended. One going from 100 to 130
    // ticks adds 30; one absent before adds its full count, say 7; one whose ticks fell from 500
    // to 4 cannot be the same process, so its id was reused and it adds 4. Together that is 41.
    for (const auto& [pid, ticks] : now.pidTicks) {
        auto it = before.pidTicks.find(pid);
        const uint64_t start = it == before.pidTicks.end() ? 0 : it->second;
        used += ticks >= start ? ticks - start : ticks;
    }
    const uint64_t total = b->Total() - a->Total();
    return Ok(Percent(std::min(used, total), total));
}

// ---- TCP -------------------------------------------------------------------
int64_t Tcp(const Snapshot& s, const char* key) {
    auto it = s.tcp.find(key);
    return it == s.tcp.end() ? 0 : it->second;
}
// Floors negative values at 0, since converting them to unsigned for the rate would produce
// enormous numbers.
uint64_t TcpU(const Snapshot& s, const char* key) {
    const int64_t v = Tcp(s, key);
    return v > 0 ? static_cast<uint64_t>(v) : 0;
}

// A missing key is a failure, not a 0, and a negative value is shown as 0.
template <const char* key>
EvalResult TcpCount(const Snapshot*, const Snapshot& s, const std::string&) {
    if (!s.tcp.count(key)) return Fail(kGenNoData);
    return Ok(Tcp(s, key) < 0 ? 0 : Tcp(s, key));
}
// Adds up to two keys within each snapshot before taking the rate, so the sum is rounded once: 100
// and 50 growing to 400 and 250 over 2000 ms is 500 more, or 250 per second. The key2[0] test
// skips an empty second key. Only key1 in the current snapshot decides whether there is data;
// other absent keys count as 0.
template <const char* key1, const char* key2>
EvalResult TcpRate(const Snapshot* p, const Snapshot& s, const std::string&) {
    if (!s.tcp.count(key1)) return Fail(kGenNoData);
    const uint64_t a = TcpU(*p, key1) + (key2[0] ? TcpU(*p, key2) : 0);
    const uint64_t b = TcpU(s, key1) + (key2[0] ? TcpU(s, key2) : 0);
    return Ok(PerSecond(a, b, Elapsed(p, s)));
}
constexpr char kCurrEstab[] = "CurrEstab";
constexpr char kActiveOpens[] = "ActiveOpens";
constexpr char kPassiveOpens[] = "PassiveOpens";
constexpr char kAttemptFails[] = "AttemptFails";
constexpr char kEstabResets[] = "EstabResets";
constexpr char kInSegs[] = "InSegs";
constexpr char kOutSegs[] = "OutSegs";
constexpr char kRetransSegs[] = "RetransSegs";
constexpr char kNone[] = "";

// In a counter row the source mask has to cover what its function reads, and the flag after it is
// true exactly for the functions that dereference the earlier snapshot. Keep both in step when a
// row is added or its function changed: CpuPercent or DiskRate need true, MemBytes or NetCount
// ignore the earlier snapshot and have false.
std::vector<ObjectDef> Build() {
    // Process and thread figures need both the list of processes and their stat data, so the two
    // sources are requested together.
    constexpr uint32_t kProc = kSrcProcList | kSrcProcStat;
    std::vector<ObjectDef> c;
    c.push_back({"Processor",
                 "Processor time from /proc/stat, per processor and in total (_Total).",
                 Instances::kEnumerated, kSrcStat,
                 [](const Snapshot& s) { return Names(s.cpus); },
                 {
                     {"% Processor Time",
                      "Share of time the processor was busy (not idle and not waiting for I/O) "
                      "between the last two collects.",
                      kSrcStat, true, CpuPercent<CpuBusy>},
                     {"% User Time", "Share of time spent in user mode (user and nice).",
                      kSrcStat, true, CpuPercent<CpuUser>},
                     {"% Privileged Time", "Share of time spent in the kernel (system).",
                      kSrcStat, true, CpuPercent<CpuSystem>},
                     {"% Interrupt Time", "Share of time spent serving interrupts (irq, softirq).",
                      kSrcStat, true, CpuPercent<CpuInterrupt>},
                     {"% Idle Time", "Share of time the processor was idle or waiting for I/O.",
                      kSrcStat, true, CpuPercent<CpuIdle>},
                     {"% IO Wait Time", "Share of time the processor was idle with I/O pending.",
                      kSrcStat, true, CpuPercent<CpuIoWait>},
                 }});
    // Objects without instances have no lister, and their functions ignore the instance argument.
    c.push_back({"Memory", "Physical and virtual memory from /proc/meminfo and /proc/vmstat.",
                 Instances::kNone, 0, nullptr,
                 {
                     {"Available Bytes",
                      "Memory available for starting new work without swapping (MemAvailable), "
                      "in bytes.",
                      kSrcMeminfo, false, Available<1>},
                     {"Available KBytes", "Available memory in kilobytes (1024 bytes).",
                      kSrcMeminfo, false, Available<kKb>},
                     {"Available MBytes", "Available memory in megabytes (1048576 bytes).",
                      kSrcMeminfo, false, Available<kMb>},
                     {"Free & Zero Page List Bytes", "Memory not used at all (MemFree), in bytes.",
                      kSrcMeminfo, false, MemBytes<kMemFree>},
                     {"Cache Bytes", "Memory holding the file cache (Cached), in bytes.",
                      kSrcMeminfo, false, MemBytes<kCached>},
                     {"Committed Bytes", "Virtual memory committed by all processes (Committed_AS).",
                      kSrcMeminfo, false, MemBytes<kCommitted>},
                     {"Commit Limit", "Virtual memory that can be committed (CommitLimit).",
                      kSrcMeminfo, false, MemBytes<kCommitLimit>},
                     {"% Committed Bytes In Use", "Committed_AS as a share of CommitLimit.",
                      kSrcMeminfo, false, CommittedInUse},
                     {"Page Faults/sec", "Page faults per second (pgfault).", kSrcVmstat, true,
                      PageFaults},
                     {"Pages/sec", "Pages swapped in and out per second (pswpin + pswpout).",
                      kSrcVmstat, true, Pages},
                 }});
    c.push_back({"Paging File",
                 "Swap areas from /proc/swaps; without swap the object has no instances.",
                 Instances::kEnumerated, kSrcSwaps, SwapInstances,
                 {
                     {"% Usage", "Used swap as a share of its size.", kSrcSwaps, false, SwapUsage},
                 }});
    c.push_back({"System", "Counters of the whole system.", Instances::kNone, 0, nullptr,
                 {
                     {"% Registry Quota In Use",
                      "Kernel file-handle table in use: allocated minus unused handles as a share "
                      "of the maximum (/proc/sys/fs/file-nr).",
                      kSrcFileNr, false, FileTableInUse},
                     {"File Handles", "File handles allocated and in use (/proc/sys/fs/file-nr).",
                      kSrcFileNr, false, FileHandles},
                     {"Processes", "Processes running now (directories of /proc).", kSrcProcList,
                      false, Processes},
                     {"Threads", "Threads of all processes.", kProc, false, Threads},
                     {"System Up Time", "Seconds since the system started (/proc/uptime).",
                      kSrcUptime, false, UpTime},
                     {"Context Switches/sec", "Context switches per second (ctxt of /proc/stat).",
                      kSrcStat, true, ContextSwitches},
                     {"Processor Queue Length",
                      "Threads runnable now (procs_running of /proc/stat).", kSrcStat, false,
                      QueueLength},
                 }});
    // Both rows use the same functions as their namesakes under System, so the two objects agree
    // for any one snapshot.
    c.push_back({"Objects", "Counts of kernel objects.", Instances::kNone, 0, nullptr,
                 {
                     {"Processes", "Processes running now (directories of /proc).", kSrcProcList,
                      false, Processes},
                     {"Threads", "Threads of all processes.", kProc, false, Threads},
                 }});
    // These are running counts, not rates: a value stays up after the errors stop, and growth
    // shows only by comparing readings.
    c.push_back({"Server",
                 "Security and error counts from the system's logs, counted since the monitor "
                 "started reading them (the whole log at the first read).",
                 Instances::kNone, 0, nullptr,
                 {
                     {"Errors Logon", "Failed logons: records of the failed-logon file (btmp).",
                      kSrcFailedLogons, false, ErrorsLogon},
                     {"Errors Access Permissions",
                      "Authentication and authorisation failures written to the auth log.",
                      kSrcAuthLog, false, ErrorsAccess},
                     {"Errors System", "Kernel messages of priority err or worse.", kSrcKernelLog,
                      false, ErrorsSystem},
                 }});
    // The combined rows are computed from summed fields and not from the two separate rates, so
    // they can differ by one: 1 read and 1 write in 2000 ms show as 1 and 1, but as 1 transfer per
    // second.
    c.push_back({"PhysicalDisk",
                 "Whole physical disks of /proc/diskstats (partitions, loop, device-mapper and md "
                 "devices excluded), each and in total (_Total).",
                 Instances::kEnumerated, kSrcDiskstats, DiskInstances,
                 {
                     {"Current Disk Queue Length", "I/O requests in progress now.", kSrcDiskstats,
                      false, DiskQueue},
                     {"% Disk Time", "Share of time the disk was busy (the average over disks for "
                                     "_Total).",
                      kSrcDiskstats, true, DiskTime<true>},
                     {"% Idle Time", "Share of time the disk was idle.", kSrcDiskstats, true,
                      DiskTime<false>},
                     {"Disk Reads/sec", "Read requests completed per second.", kSrcDiskstats,
                      true, DiskRate<DiskReads>},
                     {"Disk Writes/sec", "Write requests completed per second.", kSrcDiskstats,
                      true, DiskRate<DiskWrites>},
                     {"Disk Transfers/sec", "Reads and writes completed per second.",
                      kSrcDiskstats, true, DiskRate<DiskTransfers>},
                     {"Disk Read Bytes/sec", "Bytes read per second.", kSrcDiskstats, true,
                      DiskRate<DiskReadBytes>},
                     {"Disk Write Bytes/sec", "Bytes written per second.", kSrcDiskstats, true,
                      DiskRate<DiskWriteBytes>},
                     {"Disk Bytes/sec", "Bytes read and written per second.", kSrcDiskstats, true,
                      DiskRate<DiskBytes>},
                 }});
    c.push_back({"LogicalDisk",
                 "Mounted file systems of /proc/mounts by mount point (pseudo file systems "
                 "excluded), each and in total (_Total).",
                 Instances::kEnumerated, kSrcMounts, MountInstances,
                 {
                     {"% Free Space", "Space free for users as a share of the file system's size.",
                      kSrcMounts, false, FreePercent},
                     {"Free Megabytes", "Space free for users, in megabytes (1048576 bytes).",
                      kSrcMounts, false, FreeMegabytes},
                 }});
    // The per-second rows need the interface in both snapshots; the error, discard and bandwidth
    // rows work from the current one alone.
    c.push_back({"Network Interface", "Network interfaces of /proc/net/dev.",
                 Instances::kEnumerated, kSrcNetDev, NetInstances,
                 {
                     {"Bytes Received/sec", "Bytes received per second.", kSrcNetDev, true,
                      NetRate<RxBytes>},
                     {"Bytes Sent/sec", "Bytes sent per second.", kSrcNetDev, true,
                      NetRate<TxBytes>},
                     {"Bytes Total/sec", "Bytes received and sent per second.", kSrcNetDev, true,
                      NetRate<AllBytes>},
                     {"Packets Received/sec", "Packets received per second.", kSrcNetDev, true,
                      NetRate<RxPackets>},
                     {"Packets Sent/sec", "Packets sent per second.", kSrcNetDev, true,
                      NetRate<TxPackets>},
                     {"Packets/sec", "Packets received and sent per second.", kSrcNetDev, true,
                      NetRate<AllPackets>},
                     {"Packets Received Errors", "Received packets with errors, since start.",
                      kSrcNetDev, false, NetCount<RxErrors>},
                     {"Packets Outbound Errors", "Packets that could not be sent, since start.",
                      kSrcNetDev, false, NetCount<TxErrors>},
                     {"Packets Received Discarded", "Received packets dropped, since start.",
                      kSrcNetDev, false, NetCount<RxDropped>},
                     {"Packets Outbound Discarded", "Outgoing packets dropped, since start.",
                      kSrcNetDev, false, NetCount<TxDropped>},
                     {"Current Bandwidth", "Link speed in bits per second (unknown for virtual "
                                           "interfaces).",
                      kSrcNetDev, false, Bandwidth},
                 }});
    // kAnyName goes with GroupOf, which answers for names that are not running. Private Bytes and
    // Handle Count name a source beyond kProc, and % Processor Time also needs kSrcStat for the
    // processor total it divides by.
    c.push_back({"Process",
                 "Processes by name (the name ps shows); each counter sums every process of the "
                 "name. A name with no process running counts 0.",
                 Instances::kAnyName, kProc, ProcessInstances,
                 {
                     {"Process Count", "Processes of this name running now.", kProc, false,
                      GroupValue<GCount>},
                     {"Thread Count", "Threads of these processes.", kProc, false,
                      GroupValue<GThreads>},
                     {"Working Set", "Resident memory of these processes, in bytes.", kProc, false,
                      GroupValue<GWorkingSet>},
                     {"Virtual Bytes", "Virtual address space of these processes, in bytes.",
                      kProc, false, GroupValue<GVirtual>},
                     {"Private Bytes", "Resident memory not shared with other processes, in bytes.",
                      kProc | kSrcProcStatm, false, GroupValue<GPrivate>},
                     {"Handle Count", "Open file descriptors of these processes.",
                      kProc | kSrcProcFd, false, GroupValue<GHandles>},
                     {"% Processor Time",
                      "Share of all processors' time these processes used between the last two "
                      "collects.",
                      kProc | kSrcStat, true, ProcessCpu},
                 }});
    c.push_back({"TCP", "TCP counters of /proc/net/snmp (IPv4 and IPv6 together).",
                 Instances::kNone, 0, nullptr,
                 {
                     {"Connections Established", "Connections now established or closing.",
                      kSrcSnmp, false, TcpCount<kCurrEstab>},
                     {"Connections Active", "Connections this system opened, since start.",
                      kSrcSnmp, false, TcpCount<kActiveOpens>},
                     {"Connections Passive", "Connections accepted from peers, since start.",
                      kSrcSnmp, false, TcpCount<kPassiveOpens>},
                     {"Connection Failures", "Connection attempts that failed, since start.",
                      kSrcSnmp, false, TcpCount<kAttemptFails>},
                     {"Connections Reset", "Established connections reset, since start.",
                      kSrcSnmp, false, TcpCount<kEstabResets>},
                     {"Segments/sec", "Segments received and sent per second.", kSrcSnmp, true,
                      TcpRate<kInSegs, kOutSegs>},
                     {"Segments Received/sec", "Segments received per second.", kSrcSnmp, true,
                      TcpRate<kInSegs, kNone>},
                     {"Segments Sent/sec", "Segments sent per second.", kSrcSnmp, true,
                      TcpRate<kOutSegs, kNone>},
                     {"Segments Retransmitted/sec", "Segments retransmitted per second.",
                      kSrcSnmp, true, TcpRate<kRetransSegs, kNone>},
                 }});
    return c;
}

}  // namespace

// Rounds half up in integers by computing (2 * num + den) / (2 * den): 7 over 2 is 16 / 4 = 4, and
// 5 over 4 is 14 / 8 = 1. The 128-bit type is needed because doubling num can exceed 64 bits. den
// must not be 0; Percent checks this before calling.
int64_t RoundDiv(uint64_t num, uint64_t den) {
    const unsigned __int128 q = (static_cast<unsigned __int128>(num) * 2 + den) / (2 * static_cast<unsigned __int128>(den));
    return q > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(q);
}

int64_t Percent(uint64_t part, uint64_t whole) {
    // A zero whole reads as 0 to avoid the division. Callers for which that would be misleading
    // return a failure status beforehand.
    if (whole == 0) return 0;
    const int64_t p = RoundDiv(static_cast<uint64_t>(std::min<unsigned __int128>(
                                   static_cast<unsigned __int128>(part) * 100, UINT64_MAX)),
                               whole);
    // A part larger than the whole is reported as 100, so 150 of 100 does not become 150.
    return std::clamp<int64_t>(p, 0, 100);
}

int64_t PerSecond(uint64_t before, uint64_t after, uint32_t elapsedMs) {
    // No elapsed time would divide by 0, and a counter lower than before has been reset or has
    // lost a contributor; both give 0 instead of a wrapped difference. Otherwise 1000 growing to
    // 2500 over 2000 ms gives 750.
    if (elapsedMs == 0 || after < before) return 0;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(after - before) * 1000;
    // The rounding of RoundDiv is repeated here because the scaled difference may not fit its
    // 64-bit parameter.
    const unsigned __int128 q = (scaled * 2 + elapsedMs) / (2 * static_cast<unsigned __int128>(elapsedMs));
    return q > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(q);
}

const std::vector<ObjectDef>& Catalogue() {
    // Built on the first call; the language guarantees that this happens once even if several
    // threads arrive together. The vector is not changed afterwards, so pointers into it stay good
    // until the program ends.
    static const std::vector<ObjectDef> catalogue = Build();
    return catalogue;
}

// Ignores case, unlike the instance lookup in Named. The pointer leads into the catalogue; null
// means there is no such object.
const ObjectDef* FindObject(std::string_view name) {
    for (const auto& o : Catalogue())
        if (EqualNoCase(o.name, name)) return &o;
    return nullptr;
}

// Searches within one object because counter names repeat between them: "% Processor Time" belongs
// to both Processor and Process, with different functions. The result points into the object
// passed in and lives no longer than it does.
const CounterDef* FindCounter(const ObjectDef& object, std::string_view name) {
    for (const auto& c : object.counters)
        if (EqualNoCase(c.name, name)) return &c;
    return nullptr;
}

}  // namespace twrv::gen
