// Queries and counters: the operations the monitor samples its checks with.
//
// The library's state is a table of queries and a table of counters behind
// one mutex; handles are numbers into them, never pointers, so a removed or
// forged handle is refused instead of followed. A query keeps the last two
// snapshots of the sources its counters need; a collect replaces the older.
#include "twRVGen/twRVGen.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "twRVGen/gen_catalogue.h"
#include "twRVGen/gen_logs.h"
#include "twRVLog/twRVLog.h"

namespace twrv::gen {
namespace {

constexpr const char* kModule = "twRVGen";
// Sources served by a LogCounter. They are masked out of every ReadSystemSources call here and
// handled one bit at a time.
constexpr uint32_t kLogSources = kSrcFailedLogons | kSrcAuthLog | kSrcKernelLog;

// One open query: its counters, its log readers and the snapshots that ReadValue evaluates.
// Collect moves snapshots between cur, prev and spare rather than copying them.
struct QueryState {
    // Copied from the library when the query is opened, so a later twRVGen_SetSources affects only
    // queries opened after it.
    GenSources sources;
    // Each handle here must have an entry in Library::counters. Collect looks it up with
    // operator[], which would otherwise insert a blank CounterState whose null def is then
    // followed.
    std::vector<GenCounterHandle> counters;
    // When both are set their tickMs differ, because Collect moves cur to prev only when the new
    // snapshot has another tick. Rates rely on that gap.
    std::optional<Snapshot> prev, cur;
    // The snapshot a collect let go, whose memory the next collect reuses.
    Snapshot spare;
    // Created on first need by EnsureLog and kept as long as the query, even after the counter
    // that needed them is removed. Counters of one query on the same source share one.
    std::unique_ptr<LogCounter> failedLogons, authLog, kernelLog;
};

// object and def are borrowed pointers to catalogue entries, so those entries must stay in place
// for as long as the counter exists.
struct CounterState {
    GenQueryHandle query = 0;
    const ObjectDef* object = nullptr;
    const CounterDef* def = nullptr;
    std::string instance;
};

struct Library {
    std::mutex mutex;
    GenSources sources;
    std::map<GenQueryHandle, QueryState> queries;
    std::map<GenCounterHandle, CounterState> counters;
    // Queries and counters draw from the same sequence. After 4294967295 is handed out the
    // increment wraps to 0, which is moved on to 1. Callers hold the mutex.
    uint32_t nextHandle = 1;

    uint32_t NewHandle() {
        uint32_t h = nextHandle++;
        if (nextHandle == 0) nextHandle = 1;  // 0 stays the null handle
        return h;
    }
};

Library& Lib() {
    static Library lib;
    return lib;
}

// Empties a snapshot for the next collect but keeps its memory: the lists
// keep their room, and the key tables their entries, which the readers
// take over for the keys still there (gen_sources.cpp).
void Recycle(Snapshot& s) {
    // The containers are set aside first because assigning a fresh Snapshot would otherwise free
    // their memory.
    auto meminfo = std::move(s.meminfo);
    auto vmstat = std::move(s.vmstat);
    auto cpus = std::move(s.cpus);
    auto swaps = std::move(s.swaps);
    auto disks = std::move(s.disks);
    auto mounts = std::move(s.mounts);
    auto nets = std::move(s.nets);
    // Resets whatever was not set aside, including the read bits that say which sources hold data.
    s = Snapshot{};
    // The two key tables go back uncleared: ReadKeyValues swaps the old entries out and keeps only
    // the keys it sees again. If the next collect does not ask for that source, the old entries
    // stay, and only the unset read bit marks them as not current.
    s.meminfo = std::move(meminfo);
    s.vmstat = std::move(vmstat);
    // The readers append to these lists, so leftovers would show up next to the new entries;
    // clear() drops the elements but not the capacity.
    cpus.clear();
    swaps.clear();
    disks.clear();
    mounts.clear();
    nets.clear();
    s.cpus = std::move(cpus);
    s.swaps = std::move(swaps);
    s.disks = std::move(disks);
    s.mounts = std::move(mounts);
    s.nets = std::move(nets);
}

void SetStatus(uint32_t* status, uint32_t value) {
    if (status) *status = value;
}

// Expects exactly one bit of kLogSources: whatever is not one of the first two is taken as the
// kernel log.
std::unique_ptr<LogCounter>& LogSlot(QueryState& q, uint32_t bit) {
    if (bit == kSrcFailedLogons) return q.failedLogons;
    if (bit == kSrcAuthLog) return q.authLog;
    return q.kernelLog;
}

// Makes the log reader on the first call for a bit and returns the same one afterwards, so its
// state carries over from one collect to the next. The path comes from the query's own copy of the
// sources.
LogCounter& EnsureLog(QueryState& q, uint32_t bit) {
    auto& slot = LogSlot(q, bit);
    if (!slot) {
        if (bit == kSrcFailedLogons)
            slot = std::make_unique<LogCounter>(LogCounter::Kind::kFailedLogons,
                                                q.sources.failedLogonFile);
        else if (bit == kSrcAuthLog)
            slot = std::make_unique<LogCounter>(LogCounter::Kind::kAuthFailures,
                                                q.sources.authLogFile);
        else
            slot = std::make_unique<LogCounter>(LogCounter::Kind::kKernelErrors,
                                                q.sources.kernelLogFile);
    }
    return *slot;
}

// Compares names exactly, including case. The answer means something only if the snapshot has read
// the object's instanceSources.
bool InstanceListed(const ObjectDef& obj, const Snapshot& s, const std::string& inst) {
    for (const auto& name : obj.list(s))
        if (name == inst) return true;
    return false;
}

// Resolves an object/counter/instance triple against the catalogue and the
// data present now; kGenOk when it names a counter that can be collected.
// The readings one batch of adds shares, by the sources they hold.
using SnapshotCache = std::map<uint32_t, Snapshot>;

// Checks run in the order object, counter, instance, data, and the first failure decides the
// status. obj, def and instance may be partly filled on failure, so use them only after kGenOk.
uint32_t Resolve(const GenSources& sources, const char* objectName, const char* counterName,
                 const char* instanceName, const char* parentName, int index,
                 const ObjectDef*& obj, const CounterDef*& def, std::string& instance,
                 SnapshotCache* cache = nullptr) {
    if (!objectName || !*objectName) return kGenNoObject;
    obj = FindObject(objectName);
    if (!obj) return kGenNoObject;
    if (!counterName || !*counterName) return kGenNoCounterName;
    def = FindCounter(*obj, counterName);
    if (!def) return kGenNoCounter;

    const std::string inst = instanceName ? instanceName : "";
    const std::string parent = parentName ? parentName : "";
    if (obj->instances == Instances::kNone) {
        // An object without instances refuses an instance, a parent or a positive index; index 0
        // or below is accepted.
        if (!inst.empty() || !parent.empty() || index > 0) return kGenNoInstance;
        instance.clear();
    } else {
        if (inst.empty()) return kGenNoInstance;
        // No object here has parent instances: "parent/instance" is one
        // name that held a slash (kworker/0:1), as the path parser split it.
        instance = parent.empty() ? inst : parent + "/" + inst;
        // Instances are unique by name, so only the first one exists.
        if (index > 0) return kGenNoInstance;
    }

    // The data must be there now: the instance and the counter's sources.
    const uint32_t systemSources = (def->sources | obj->instanceSources) & ~kLogSources;
    Snapshot own;
    Snapshot* reading = &own;
    // The key is the exact mask: counters with equal masks share one reading, while a mask that is
    // merely a subset of an earlier one is read again. A failed reading is shared too, so a
    // missing file is not tried again for the same mask.
    if (cache) {
        auto [at, added] = cache->try_emplace(systemSources);
        reading = &at->second;
        if (added) ReadSystemSources(sources, systemSources, *reading);
    } else {
        ReadSystemSources(sources, systemSources, own);
    }
    const Snapshot& snap = *reading;
    if (!snap.Has(systemSources)) return kGenNoObject;
    // Only enumerated objects have their instance checked here; for other kinds that take
    // instances the name is accepted as given.
    if (obj->instances == Instances::kEnumerated && !InstanceListed(*obj, snap, instance))
        return kGenNoInstance;
    if (def->sources & kLogSources) {
        const std::string& path = (def->sources & kSrcFailedLogons) ? sources.failedLogonFile
                                  : (def->sources & kSrcAuthLog)    ? sources.authLogFile
                                                                    : sources.kernelLogFile;
        // A temporary reader, used only to ask whether the file is there. The one that counts is
        // made by EnsureLog once the add has succeeded.
        LogCounter probe(LogCounter::Kind::kAuthFailures, path);
        if (!probe.SourcePresent()) return kGenNoCounter;
    }
    return kGenOk;
}

// The common end of both ways to add a counter. The mutex is held while Resolve reads files, so
// adds and collects wait for each other. *counter is written only on success; callers set it to 0
// beforehand.
int AddResolved(GenCounterHandle* counter, GenQueryHandle query, uint32_t* status,
                const char* objectName, const char* counterName, const char* instanceName,
                const char* parentName, int index, SnapshotCache* cache = nullptr) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    auto q = lib.queries.find(query);
    if (q == lib.queries.end()) {
        SetStatus(status, kGenInvalidHandle);
        return 0;
    }
    const ObjectDef* obj = nullptr;
    const CounterDef* def = nullptr;
    std::string instance;
    const uint32_t rc = Resolve(q->second.sources, objectName, counterName, instanceName,
                                parentName, index, obj, def, instance, cache);
    if (rc != kGenOk) {
        // The format has one letter for each argument after it: seven strings, then a long, hence
        // the cast. Null names are logged as empty strings.
        twRVLog_Write(5, 0, nullptr, kModule, "twRVGen_AddCounter", "sssssssl",
                      "Counter not available: ", objectName ? objectName : "", "(",
                      instanceName ? instanceName : "", ")\\", counterName ? counterName : "",
                      " status ", static_cast<long>(rc));
        SetStatus(status, rc);
        return 0;
    }
    for (uint32_t bit : {kSrcFailedLogons, kSrcAuthLog, kSrcKernelLog})
        if (def->sources & bit) EnsureLog(q->second, bit);
    const GenCounterHandle h = lib.NewHandle();
    // The table entry and the query's list entry are made under the same lock, so Collect never
    // sees one without the other.
    lib.counters[h] = CounterState{query, obj, def, instance};
    q->second.counters.push_back(h);
    *counter = h;
    SetStatus(status, kGenOk);
    return 1;
}

}  // namespace
}  // namespace twrv::gen

using namespace twrv::gen;

// Returns string literals: the caller must not free them, and they stay valid for the whole run.
const char* twRVGen_StatusText(uint32_t status) {
    switch (status) {
        case kGenOk: return "success";
        case kGenNewData: return "new data";
        case kGenNoMachine: return "the path names another computer";
        case kGenNoInstance: return "no such instance";
        case kGenMoreData: return "buffer too small";
        case kGenNoData: return "no data (source missing or unreadable)";
        case kGenNoObject: return "no such object";
        case kGenNoCounter: return "no such counter, or its source is missing";
        case kGenInvalidData: return "no valid value yet (rates need two collects)";
        case kGenInvalidHandle: return "invalid handle";
        case kGenInvalidArgument: return "invalid argument";
        case kGenNoCounterName: return "empty counter path";
        case kGenBadCounterName: return "malformed counter path";
        case kGenInvalidPath: return "malformed counter path";
        default: return "unknown status";
    }
}

void twRVGen_SetSources(const GenSources& sources) {
    std::lock_guard<std::mutex> lock(Lib().mutex);
    Lib().sources = sources;
}

GenSources twRVGen_GetSources() {
    std::lock_guard<std::mutex> lock(Lib().mutex);
    return Lib().sources;
}

// *query is set to 0 before the source is checked, so a failed open leaves the null handle.
int twRVGen_OpenQuery(int source, GenQueryHandle* query) {
    if (!query) return 0;
    *query = 0;
    if (source != kGenLiveData) return 0;
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    const GenQueryHandle h = lib.NewHandle();
    // operator[] creates the query, with no counters or snapshots yet, and gives it its own copy
    // of the sources.
    lib.queries[h].sources = lib.sources;
    *query = h;
    return 1;
}

int twRVGen_AddCounter(int source, GenCounterHandle* counter, GenQueryHandle query,
                       uint32_t* status, const char* objectName, const char* counterName,
                       const char* instanceName, const char* parentName, int instanceIndex) {
    if (source != kGenLiveData || !counter) {
        SetStatus(status, kGenInvalidArgument);
        return 0;
    }
    *counter = 0;
    return AddResolved(counter, query, status, objectName, counterName, instanceName, parentName,
                       instanceIndex);
}

namespace twrv::gen {
namespace {

// counter must not be null; both callers see to that.
int AddByPath(GenCounterHandle* counter, GenQueryHandle query, uint32_t* status,
              const char* path, SnapshotCache* cache) {
    *counter = 0;
    GenPathElements e;
    const uint32_t rc = twRVGen_ParseCounterPath(path, e);
    if (rc != kGenOk) {
        // Parser failures are reduced to two statuses: an empty path keeps its own, and everything
        // else is reported as malformed.
        SetStatus(status, rc == kGenNoCounterName ? kGenNoCounterName : kGenBadCounterName);
        return 0;
    }
    if (!e.machine.empty()) {
        // Only this machine's data can be read here.
        SetStatus(status, kGenNoMachine);
        return 0;
    }
    return AddResolved(counter, query, status, e.object.c_str(), e.counter.c_str(),
                       e.instance.c_str(), e.parent.c_str(), e.index, cache);
}

}  // namespace
}  // namespace twrv::gen

int twRVGen_AddCounterByPath(int source, GenCounterHandle* counter, GenQueryHandle query,
                             uint32_t* status, const char* path) {
    if (source != kGenLiveData || !counter) {
        SetStatus(status, kGenInvalidArgument);
        return 0;
    }
    return AddByPath(counter, query, status, path, nullptr);
}

// The result has one handle for each path, in the same order, with 0 where the add failed. Three
// paths with an unknown second one give {h1, 0, h2} and return 2. The reasons are not passed back,
// and the mutex is taken for each path, not for the whole batch.
size_t twRVGen_AddCountersByPath(int source, GenQueryHandle query,
                                 const std::vector<std::string>& paths,
                                 std::vector<GenCounterHandle>& counters) {
    counters.assign(paths.size(), 0);
    if (source != kGenLiveData) return 0;
    // The cache key does not name the sources, so a cache must serve one query only. It ends with
    // this call, which keeps later adds from being judged on old readings.
    SnapshotCache cache;
    size_t added = 0;
    for (size_t i = 0; i < paths.size(); ++i)
        added += AddByPath(&counters[i], query, nullptr, paths[i].c_str(), &cache) ? 1 : 0;
    return added;
}

// Takes one new snapshot of what the query's counters need, then shifts the stored ones. ReadValue
// reads no files, so values change only through this call.
int twRVGen_Collect(int source, GenQueryHandle query, uint32_t* status) {
    if (source != kGenLiveData) {
        SetStatus(status, kGenInvalidArgument);
        return 0;
    }
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    auto it = lib.queries.find(query);
    if (it == lib.queries.end()) {
        SetStatus(status, kGenInvalidHandle);
        return 0;
    }
    QueryState& q = it->second;
    uint32_t mask = 0;
    // The union of all needs, so each source is read once however many counters use it. Removed
    // counters no longer add to it.
    for (GenCounterHandle h : q.counters) {
        const CounterState& c = lib.counters[h];
        mask |= c.def->sources | c.object->instanceSources;
    }
    if (mask == 0) {
        SetStatus(status, kGenNoData);
        return 0;
    }
    Snapshot snap = std::move(q.spare);
    Recycle(snap);
    ReadSystemSources(q.sources, mask & ~kLogSources, snap);
    for (uint32_t bit : {kSrcFailedLogons, kSrcAuthLog, kSrcKernelLog}) {
        if (!(mask & bit)) continue;
        LogCounter& log = EnsureLog(q, bit);
        // A log that cannot be updated leaves its bit unset: its counters then report kGenNoData
        // while the rest of the collect goes on.
        if (!log.Update()) continue;
        snap.read |= bit;
        if (bit == kSrcFailedLogons) snap.failedLogons = log.Count();
        if (bit == kSrcAuthLog) snap.authFailures = log.Count();
        if (bit == kSrcKernelLog) snap.kernelErrors = log.Count();
    }
    // Nothing could be read: cur and prev stay as they were, so ReadValue still answers from the
    // last good collect, and the buffer goes back to spare.
    if (snap.read == 0) {
        q.spare = std::move(snap);
        SetStatus(status, kGenNoData);
        return 0;
    }
    // Two collects within the same millisecond give no time to divide by:
    // the newer data replaces the last collect and rates keep spanning from
    // the one before.
    if (q.cur && q.cur->tickMs != snap.tickMs) {
        // The older snapshot must be saved before the next line overwrites it. Moving from q.cur
        // leaves the optional engaged but emptied, until the new snapshot is assigned below.
        if (q.prev) q.spare = std::move(*q.prev);
        q.prev = std::move(q.cur);
    } else if (q.cur) {
        q.spare = std::move(*q.cur);
    }
    q.cur = std::move(snap);
    SetStatus(status, kGenOk);
    return 1;
}

// Evaluates one counter on the stored snapshots. *value is written only on success, so a failed
// read leaves the caller's number alone.
int twRVGen_ReadValue(GenCounterHandle counter, int64_t* value, uint32_t* status) {
    if (!value) {
        SetStatus(status, kGenInvalidArgument);
        return 0;
    }
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    auto c = lib.counters.find(counter);
    if (counter == 0 || c == lib.counters.end()) {
        SetStatus(status, kGenInvalidHandle);
        return 0;
    }
    // at() finds the query because queries are removed only by twRVGen_Close, which empties both
    // tables under the same lock.
    const QueryState& q = lib.queries.at(c->second.query);
    const CounterDef& def = *c->second.def;
    if (!q.cur) {
        SetStatus(status, kGenInvalidData);
        return 0;
    }
    if (!q.cur->Has(def.sources)) {
        SetStatus(status, kGenNoData);
        return 0;
    }
    // Stays null for a counter that is not a rate, which then has a value after the first collect.
    const Snapshot* prev = nullptr;
    if (def.rate) {
        // Applies after the first collect, and also when the source could not be read in the
        // previous one.
        if (!q.prev || !q.prev->Has(def.sources)) {
            // A rate needs two collects; say so unless the instance has gone.
            const ObjectDef& obj = *c->second.object;
            // Tells waiting from pointless: a vanished instance will not get a value from one more
            // collect, so it is reported as kGenNoInstance.
            const bool gone = obj.instances == Instances::kEnumerated &&
                              !InstanceListed(obj, *q.cur, c->second.instance);
            SetStatus(status, gone ? kGenNoInstance : kGenInvalidData);
            return 0;
        }
        prev = &*q.prev;
    }
    const EvalResult r = def.eval(prev, *q.cur, c->second.instance);
    SetStatus(status, r.status);
    if (r.status != kGenOk) return 0;
    *value = r.value;
    return 1;
}

// An unknown handle, 0 included, is ignored. The query keeps its snapshots and log readers.
void twRVGen_RemoveCounter(GenCounterHandle counter) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    auto c = lib.counters.find(counter);
    if (c == lib.counters.end()) return;
    auto q = lib.queries.find(c->second.query);
    // The handle must leave the query's list as well as the table, or the next Collect would look
    // up a counter that is gone. The iterator c is still needed here, so its entry is erased last.
    if (q != lib.queries.end()) std::erase(q->second.counters, counter);
    lib.counters.erase(c);
}

// Handle numbering and the configured sources are kept, so a handle from before the close does not
// match a query opened soon after it.
void twRVGen_Close() {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    lib.counters.clear();
    lib.queries.clear();
}

// Built from the catalogue alone, without the lock or any file reads, so objects whose sources are
// absent on this machine are listed too.
std::vector<GenObjectInfo> twRVGen_ListObjects() {
    std::vector<GenObjectInfo> out;
    for (const auto& o : Catalogue()) {
        GenObjectInfo info{o.name, o.explanation, o.instances != Instances::kNone, {}};
        for (const auto& c : o.counters) info.counters.push_back({c.name, c.explanation, c.rate});
        out.push_back(std::move(info));
    }
    return out;
}

// Uses the library's current sources, not those of a query. The lock is held only while they are
// copied, so the file reads do not block collects. An object without instances gives kGenOk and an
// empty list.
uint32_t twRVGen_ListInstances(const char* objectName, std::vector<std::string>& instances) {
    instances.clear();
    const ObjectDef* obj = FindObject(objectName ? objectName : "");
    if (!obj) return kGenNoObject;
    if (obj->instances == Instances::kNone) return kGenOk;
    Snapshot snap;
    ReadSystemSources(twRVGen_GetSources(), obj->instanceSources, snap);
    if (!snap.Has(obj->instanceSources)) return kGenNoObject;
    instances = obj->list(snap);
    return kGenOk;
}

// Null names are looked up as empty strings. On failure explanation keeps what the caller had in
// it.
int twRVGen_ExplainCounter(const char* objectName, const char* counterName,
                           std::string& explanation) {
    const ObjectDef* obj = FindObject(objectName ? objectName : "");
    if (!obj) return 0;
    const CounterDef* def = FindCounter(*obj, counterName ? counterName : "");
    if (!def) return 0;
    explanation = def->explanation;
    return 1;
}
