// The performance counter thread and the judging of each sample.
#include "performance/perf_monitor.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <optional>
#include <strings.h>
#include <unistd.h>

#include "alerts/alert_records.h"
#include "console/console.h"
#include "performance/config_status.h"
#include "performance/counter_names.h"
#include "performance/perf_log.h"
#include "performance/perf_pages.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "state/monitor_state.h"
#include "shared/automatic_responses.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::performance {
namespace {

constexpr int kActivity = console::kCompPerformance;
constexpr const char* kShutdownLine = "The Ravelin Monitor is being shutdown";

class GenCounterSource : public CounterSource {
public:
    bool OpenQuery() override {
        twRVGen_LoadSettings();
        return twRVGen_OpenQuery(kGenLiveData, &query_) != 0;
    }
    bool AddCounter(CheckRecord& r) override {
        uint32_t status = 0;
        GenCounterHandle h = 0;
        const int ok = twRVGen_AddCounter(
            kGenLiveData, &h, query_, &status, r.objectName.c_str(), r.counterName.c_str(),
            r.instanceName.empty() ? nullptr : r.instanceName.c_str(),
            r.instanceParent.empty() ? nullptr : r.instanceParent.c_str(), r.instanceIndex);
        r.counter = ok == 1 ? h : 0;
        return ok == 1;
    }
    bool Collect() override { return twRVGen_Collect(kGenLiveData, query_) != 0; }
    bool ReadValue(GenCounterHandle counter, int64_t& value) override {
        return twRVGen_ReadValue(counter, &value) == 1;
    }
    void RemoveCounter(GenCounterHandle counter) override { twRVGen_RemoveCounter(counter); }
    void Close() override {
        twRVGen_Close();
        query_ = 0;
    }

private:
    GenQueryHandle query_ = 0;
};

struct MonitorState {
    std::mutex seams;
    std::shared_ptr<CounterSource> source;
    SampleWait wait;
    MonitoringFailureNotice notice;
    // Guarded by the performance lock.
    CustomCounterList custom;
    std::string lastCheck = "N/A";
    bool dataAvailable = false;
    // The query's last successful collect (either thread's) and its tick.
    bool collected = false;
    uint32_t collectTick = 0;
};

MonitorState& State() {
    static MonitorState s;
    return s;
}

std::shared_ptr<CounterSource> Source() {
    std::lock_guard<std::mutex> lock(State().seams);
    if (!State().source) State().source = std::make_shared<GenCounterSource>();
    return State().source;
}

bool WaitForStop(uint32_t ms) {
    SampleWait wait;
    {
        std::lock_guard<std::mutex> lock(State().seams);
        wait = State().wait;
    }
    if (wait) return wait(ms);
    return state::StopEvent().Wait(ms);
}

std::recursive_mutex& PerfLock() { return state::Locks().performance; }

std::string Num(int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRId64, v);
    return buf;
}

// Fills "%s", "%d" and "%I64ld" in order.
std::string Fill(const std::string& format, std::initializer_list<std::string> values) {
    std::string out;
    auto it = values.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && it != values.end()) {
            if (format.compare(i, 6, "%I64ld") == 0) {
                i += 5;
            } else if (i + 1 < format.size()) {
                i += 1;
            }
            out += *it++;
        } else {
            out += format[i];
        }
    }
    return out;
}

void RaiseCheckAlert(const CheckRecord& r, const std::string& message, const char* info2,
                     const char* info3, int autoResponse) {
    alerts::NotifyError(alerts::kErrorTypePerformance, r.alertLevel, static_cast<int>(r.action),
                        r.name, r.name, std::string_view(message), r.name.c_str(), info2, info3,
                        autoResponse);
}

// A collect of the source, noted for the pages' freshness window; the
// caller holds the performance lock.
bool CollectNoted(CounterSource& source) {
    if (!source.Collect()) return false;
    State().collected = true;
    State().collectTick = platform::GetClock().TickMs();
    return true;
}

// Ends the thread on a start-up path: the data is "ready" so ServiceMain
// never waits for ever.
int EndThread(bool closeLibrary) {
    if (closeLibrary) {
        std::lock_guard<std::recursive_mutex> lock(PerfLock());
        Source()->Close();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(PerfLock());
        State().custom.clear();
    }
    state::SetDataReady(true);
    return 0;
}

// Adds one check's counter during start-up; false when it could not be.
bool AddAtStart(CheckRecord& r, int position, bool custom, ConfigStatusBatch& status) {
    if (Source()->AddCounter(r)) {
        r.unavailable = false;
        return true;
    }
    twRVLog_Write(1, 0, nullptr, kPerfModule, "PerformanceCounter", "sisss",
                  custom ? "Unable to add custom performance counter "
                         : "Unable to add performance counter ",
                  position, " (", r.name.c_str(), "). Skipping entry");
    if (!state::Settings().firstRun) {
        const std::string message = Fill(
            "The performance check %s cannot be performed on this Server because an error "
            "occurred whilst initialising the Performance Counter. The counter (Object: %s, "
            "Counter: %s, Parent: %s, Name: %s, Index: %d) is not available or valid on this "
            "host. This may indicate one or more software components or counters are not "
            "installed. In this case, to prevent this warning appearing again, please disable "
            "the appropriate option in the Configuration utility. For more information, please "
            "contact the System Administrator ...",
            {r.name, r.objectName, r.counterName, r.instanceParent, r.instanceName,
             std::to_string(r.instanceIndex)});
        alerts::NotifyError(alerts::kErrorTypePerformance, r.alertLevel,
                            static_cast<int>(r.action), "Performance Monitor Error", r.name,
                            std::string_view(message), r.name.c_str(), nullptr, nullptr, 0);
    }
    status.Add(r, AddFailureReason(r));
    r.unavailable = true;
    r.counter = 0;
    return false;
}

// Reads a value for the initial fetch of a delta check.
void PrimeDelta(CheckRecord& r, ConfigStatusBatch& status) {
    int64_t v = 0;
    if (Source()->ReadValue(r.counter, v)) {
        r.previousRawValue = v;
        return;
    }
    Source()->RemoveCounter(r.counter);
    r.counter = 0;
    r.unavailable = true;
    status.Add(r, ReadFailureReason(r));
}

// What judging a sample changes in its record. The sampling thread judges
// on this outside the performance lock (a response may run for a while) and
// puts it back under the lock, under which the pages read the record; the
// rest of the record only this thread writes, so it is read in place.
struct Judgement {
    int64_t previousRawValue = 0;
    uint32_t lastActionTime = 0;
    uint32_t failureCount = 0;
    bool responsePending = false;
    bool sampled = false;
    bool lastFailed = false;
    int64_t lastValue = 0;
};

Judgement JudgementOf(const CheckRecord& r) {
    return {r.previousRawValue, r.lastActionTime, r.failureCount, r.responsePending,
            r.sampled,          r.lastFailed,     r.lastValue};
}

void PutBack(const Judgement& j, CheckRecord& r) {
    r.previousRawValue = j.previousRawValue;
    r.lastActionTime = j.lastActionTime;
    r.failureCount = j.failureCount;
    r.responsePending = j.responsePending;
    r.sampled = j.sampled;
    r.lastFailed = j.lastFailed;
    r.lastValue = j.lastValue;
}

// Judges one sample into j (CheckCounterForError without the record's
// write).
void Judge(const CheckRecord& r, Judgement& j, int64_t& value, uint32_t tick);

// Samples, logs and judges one check during a cycle; row (when logging)
// gathers the cycle's CSV cells.
void SampleCheck(CheckRecord& r, bool custom, LoggedRow* row, uint32_t tick,
                 ConfigStatusBatch& status) {
    int64_t v = kUnreadValue;
    bool read;
    {
        std::lock_guard<std::recursive_mutex> lock(PerfLock());
        read = !r.unavailable && r.counter != 0 && Source()->ReadValue(r.counter, v);
        if (!read) v = kUnreadValue;
        if (row != nullptr) row->Add(v);
    }
    if (r.unavailable || !IsCheckDue(tick, r.lastActionTime, r.nonNotificationPeriod)) return;
    if (read) {
        Judgement j = JudgementOf(r);
        Judge(r, j, v, tick);
        std::lock_guard<std::recursive_mutex> lock(PerfLock());
        PutBack(j, r);
        return;
    }
    if (custom)
        ReportRunTimeActivity(kActivity, "sssssssssl", "Counter error detected for Object: ",
                              r.objectName.c_str(), ", Counter: ", r.counterName.c_str(),
                              ", Parent: ", r.instanceParent.c_str(), ", Name: ",
                              r.instanceName.c_str(), ", Index: ",
                              static_cast<long>(r.instanceIndex));
    std::lock_guard<std::recursive_mutex> lock(PerfLock());
    Source()->RemoveCounter(r.counter);
    r.counter = 0;
    r.unavailable = true;
    status.Add(r, ReadFailureReason(r));
}

void Recheck(CheckRecord& r, ConfigStatusBatch& status) {
    std::lock_guard<std::recursive_mutex> lock(PerfLock());
    if (Source()->AddCounter(r)) {
        r.unavailable = false;
        return;
    }
    r.counter = 0;
    status.Add(r, AddFailureReason(r));
}

}  // namespace

void SetCounterSource(std::shared_ptr<CounterSource> source) {
    std::lock_guard<std::mutex> lock(State().seams);
    State().source = std::move(source);
}

std::shared_ptr<CounterSource> CurrentCounterSource() { return Source(); }

void SetSampleWait(SampleWait wait) {
    std::lock_guard<std::mutex> lock(State().seams);
    State().wait = std::move(wait);
}

void SetMonitoringFailureNotice(MonitoringFailureNotice notice) {
    std::lock_guard<std::mutex> lock(State().seams);
    State().notice = std::move(notice);
}

int IsCheckDue(uint32_t tick, uint32_t lastActionTime, uint32_t periodMinutes) {
    if (lastActionTime == 0) return 1;
    return static_cast<uint64_t>(static_cast<uint32_t>(tick - lastActionTime)) >=
                   static_cast<uint64_t>(periodMinutes) * 60000u
               ? 1
               : 0;
}

void ClearRebootCheck(const std::string& checkName) {
    std::string last;
    if (twRVREG_ReadText(kProductKey, "LastRebootedFor", last, 260, nullptr) != 0) return;
    if (!last.empty() && strcasecmp(last.c_str(), checkName.c_str()) == 0)
        twRVREG_WriteText(kProductKey, "LastRebootedFor", "");
}

namespace {

void Judge(const CheckRecord& r, Judgement& j, int64_t& value, uint32_t tick) {
    if (r.delta) {
        const int64_t raw = value;
        value = static_cast<int64_t>(static_cast<uint64_t>(raw) -
                                     static_cast<uint64_t>(j.previousRawValue));
        j.previousRawValue = raw;
    }
    const int64_t h = r.threshold;
    bool fails = false;
    switch (r.comparison) {
        case kCompareEqual: fails = value == h; break;
        case kCompareExceeds: fails = value > h; break;
        case kCompareBelow: fails = value < h; break;
        case kCompareHundredMinusBelow:
            value = 100 - value;
            fails = value < h;
            break;
        case kCompareBelowNotZero: fails = value < h && value != 0; break;
        default: fails = false; break;
    }
    j.sampled = true;
    j.lastFailed = fails;
    j.lastValue = value;

    if (!fails) {
        if (j.responsePending && state::Settings().notifyRunningActions != 0)
            RaiseCheckAlert(r,
                            Fill("Automatic response was successful. The performance check %s "
                                 "failed previously on this server. The Tarnwell/Ravelin Monitor "
                                 "responded automatically and the fault has now been resolved "
                                 "...",
                                 {r.name}),
                            nullptr, nullptr, 1);
        j.responsePending = false;
        j.lastActionTime = 0;
        j.failureCount = 0;
        ClearRebootCheck(r.name);
        return;
    }

    ReportRunTimeActivity(kActivity, "sss", "The performance value associated with test ",
                          r.name.c_str(), " is outside permitted limits");
    const std::string hs = Num(h), vs = Num(value);
    const std::string failure =
        Fill("The performance check %s failed on this server. The threshold value is "
             "%I64ld%s, but the actual value is %I64ld%s ...",
             {r.name, hs, r.displaySuffix, vs, r.displaySuffix});
    if (!j.responsePending) {
        if (r.countBeforeAction >= j.failureCount + 1) {
            ++j.failureCount;
            return;
        }
        const int result = shared::RunSpecifiedActions(
            alerts::kErrorTypePerformance, r.alertLevel, static_cast<int>(r.action), r.name,
            failure, r.rebootAction ? 1 : 0, r.command, r.name.c_str(), nullptr, nullptr);
        if (result == shared::kHandled) return;
        if (result == shared::kResponseRan) {
            j.responsePending = true;
            return;
        }
        RaiseCheckAlert(r, failure, hs.c_str(), vs.c_str(), 1);
    } else {
        j.responsePending = false;
        RaiseCheckAlert(r,
                        Fill("Automatic response failed. The performance check %s failed on this "
                             "server and was not corrected by running the configured action. "
                             "The threshold value is %I64ld%s, but the actual value is "
                             "%I64ld%s ...",
                             {r.name, hs, r.displaySuffix, vs, r.displaySuffix}),
                        hs.c_str(), vs.c_str(), 1);
    }
    j.lastActionTime = tick;
    j.failureCount = 0;
}

}  // namespace

void CheckCounterForError(CheckRecord& r, int64_t& value, uint32_t tick) {
    Judgement j = JudgementOf(r);
    Judge(r, j, value, tick);
    PutBack(j, r);
}

namespace {

// What the sampling thread runs with, from the settings read at its start.
struct SamplingRun {
    SamplingRun(CheckTable& checks, CustomCounterList& counters)
        : table(checks), custom(counters) {}

    // The module's own records, which the pages read under the performance
    // lock: changed in place under it, never copied (a copy of 2,000 custom
    // counters is a megabyte).
    CheckTable& table;
    CustomCounterList& custom;
    uint32_t interval = 0;
    uint32_t age = 24;
    ConfigStatusBatch status;  // the configuration status file's entries of this step
    std::string csv;
    bool logging = false;
    LoggedRow row;  // the cycle's CSV cells, its storage kept from cycle to cycle
};

// A phase of the thread either lets it go on (no value) or has ended it and
// gives PerformanceCounter's result.
using Outcome = std::optional<int>;
constexpr std::nullopt_t kGoOn = std::nullopt;

Outcome EndOnShutdown(bool closeLibrary) {
    twRVLog_Write(3, 0, nullptr, kPerfModule, "PerformanceCounter", "s", kShutdownLine);
    return EndThread(closeLibrary);
}

// Reads the checks; without any (or without an interval) the thread ends
// and the CSV log of an earlier run goes.
Outcome LoadChecks(SamplingRun& run) {
    CustomCounterList loaded;
    const int count = PerformanceCounter_Config(run.table, run.interval, run.csv, run.age,
                                                loaded, run.status.Counter());
    {
        std::lock_guard<std::recursive_mutex> lock(PerfLock());
        run.custom = std::move(loaded);
    }
    if (count == 0 || run.interval == 0) {
        const std::string path = StripEnclosingQuotes(run.csv);
        if (!path.empty()) unlink(path.c_str());
        twRVLog_Write(3, 0, nullptr, kPerfModule, "PerformanceCounter", "s",
                      "There are no monitoring tasks to perform or the monitoring interval is "
                      "disabled. The Performance Counter Monitor will close");
        WriteNoConfigValues();
        return EndThread(false);
    }
    TranslateCounterNames(run.table);
    return kGoOn;
}

void StartPerformanceLog(SamplingRun& run) {
    if (run.csv.empty()) return;
    ReportRunTimeActivity(kActivity, "ss", "Data is being logged to ",
                          StripEnclosingQuotes(run.csv).c_str());
    run.logging = PreparePerformanceLog(run.csv, run.table, run.custom) == 1;
}

// Tells the administrator that no check can run on this server.
void NoticeQueryFailed() {
    MonitoringFailureNotice notice;
    {
        std::lock_guard<std::mutex> seams(State().seams);
        notice = State().notice;
    }
    if (notice)
        notice("Performance checks cannot be performed on this Server because an error "
               "occurred whilst initialising Performance Counters. Please contact the "
               "System Administrator");
}

// Opens the query and adds the counters of the enabled checks, then of the
// custom counters; anyAddFailed tells whether one could not be added.
Outcome AddCounters(SamplingRun& run, bool& anyAddFailed) {
    std::unique_lock<std::recursive_mutex> lock(PerfLock());
    ReportRunTimeActivity(kActivity, "s", "Initialising performance monitoring library");
    State().collected = false;  // a new query: nothing collected yet
    ForgetStatusCollect();
    if (!Source()->OpenQuery()) {
        ReportRunTimeActivity(kActivity, "s",
                              "Monitoring disabled - Unable to initialise Performance Data");
        twRVLog_Write(1, 0, nullptr, kPerfModule, "PerformanceCounter", "s",
                      "An error occurred whilst creating the PDH query #1. Performance data "
                      "will be unavailable");
        NoticeQueryFailed();
        lock.unlock();
        return EndThread(false);
    }
    for (size_t i = 0; i < run.table.size(); ++i) {
        if (!run.table[i].enabled) continue;
        if (!AddAtStart(run.table[i], static_cast<int>(i + 1), false, run.status))
            anyAddFailed = true;
        if (state::StopEvent().IsSet()) {
            lock.unlock();
            run.status.Flush();
            return EndOnShutdown(true);
        }
    }
    ReportRunTimeActivity(kActivity, "s", "Initialising custom performance counters");
    for (size_t i = 0; i < run.custom.size(); ++i) {
        if (!AddAtStart(run.custom[i], static_cast<int>(i + 1), true, run.status))
            anyAddFailed = true;
        if (state::StopEvent().IsSet()) {
            lock.unlock();
            run.status.Flush();
            return EndOnShutdown(true);
        }
    }
    lock.unlock();
    // Before the alert that points the administrator to the file.
    run.status.Flush();
    return kGoOn;
}

// One alert for checks that cannot run, unless the web reports show them or
// this is the monitor's first run.
void WarnOfUnavailableChecks(bool anyAddFailed) {
    const state::MonitorSettings& settings = state::Settings();
    if (settings.enableWebReports == 1 || settings.firstRun || !anyAddFailed) return;
    const std::string message =
        Fill("One or more performance checks cannot be performed on server %s at the "
             "present time. The provider may be unavailable or the Counter is not installed "
             "on this server. Please refer to the file %s/%s_%s.err for more information "
             "on this error ...",
             {settings.computerName, settings.home, "twRVConfigStatus", "PRF"});
    alerts::NotifyError(alerts::kErrorTypePerformance, alerts::kAllAlertLevels, 0,
                        "Performance Monitor Error", "Performance Monitor Error",
                        std::string_view(message), nullptr, nullptr, nullptr, 0);
}

// The first collect, which the delta checks measure from; then the data is
// ready for ServiceMain.
Outcome InitialFetch(SamplingRun& run) {
    {
        std::lock_guard<std::recursive_mutex> lock(PerfLock());
        CollectNoted(*Source());
        ReportRunTimeActivity(kActivity, "s", "Performing initial data fetch");
        for (auto& r : run.table)
            if (r.enabled && !r.unavailable && r.delta) PrimeDelta(r, run.status);
        if (!state::StopEvent().IsSet())
            for (auto& r : run.custom)
                if (!r.unavailable && r.delta) PrimeDelta(r, run.status);
    }
    run.status.Flush();
    if (state::StopEvent().IsSet()) return EndOnShutdown(true);
    state::SetDataReady(true);
    if (WaitForStop(1000)) return EndOnShutdown(true);
    return kGoOn;
}

// One collect, every check verified against it, and the time of the check
// published for the pages.
void SampleOnce(SamplingRun& run, uint32_t tick) {
    ReportRunTimeActivity(kActivity, "s", "Retrieving performance data from Windows");
    bool collected;
    {
        std::lock_guard<std::recursive_mutex> lock(PerfLock());
        collected = CollectNoted(*Source());
    }
    if (!collected) {
        twRVLog_Write(1, 0, nullptr, kPerfModule, "PerformanceCounter", "s",
                      "Unable to retrieve Windows Performance Data");
    } else {
        ReportRunTimeActivity(kActivity, "s", "Verifying performance data");
        LoggedRow* row = run.logging ? &run.row : nullptr;
        if (row != nullptr) row->Start();
        for (auto& r : run.table)
            if (r.enabled) SampleCheck(r, false, row, tick, run.status);
        ReportRunTimeActivity(kActivity, "s", "Verifying custom performance data");
        for (auto& r : run.custom) SampleCheck(r, true, row, tick, run.status);
        if (row != nullptr) {
            std::lock_guard<std::recursive_mutex> lock(PerfLock());
            AppendLoggedRow(run.csv, run.age, *row);
        }
    }
    // The cycle's read failures, with the recheck just before it: one write.
    run.status.Flush();
    ForgetStaleStatusCollect();
    std::lock_guard<std::recursive_mutex> lock(PerfLock());
    MonitorState& st = State();
    st.dataAvailable = true;
    const platform::LocalTime now = platform::GetClock().Local();
    st.lastCheck = alerts::FormatAlertTime(now, alerts::AlertDateFormat());
}

// Tries again the counters that could not be added.
// Its entries are written with those of the cycle that follows at once.
void RecheckUnavailable(SamplingRun& run) {
    run.status.Clear();
    ReportRunTimeActivity(kActivity, "s", "Rechecking available counters");
    for (auto& r : run.table)
        if (r.enabled && r.unavailable) Recheck(r, run.status);
    for (auto& r : run.custom)
        if (r.unavailable) Recheck(r, run.status);
}

// Samples every interval until the stop event; every sixth cycle rechecks
// the unavailable counters.
int SampleUntilStopped(SamplingRun& run) {
    uint32_t previousTick = platform::GetClock().TickMs();
    for (uint64_t cycle = 1;; ++cycle) {
        const uint32_t tick = platform::GetClock().TickMs();
        if (tick < previousTick) {
            std::lock_guard<std::recursive_mutex> lock(PerfLock());
            for (auto& r : run.table) r.lastActionTime = 0;
            for (auto& r : run.custom) r.lastActionTime = 0;
        }
        previousTick = tick;
        // Commands of automatic responses left running at their time-out
        // are reaped here once they have ended, so none stays a zombie.
        platform::ReapEndedChildren();

        SampleOnce(run, tick);

        ReportRunTimeActivity(kActivity, "sis", "Waiting for next check time in ",
                              static_cast<int>(run.interval), " seconds");
        const uint64_t ms = static_cast<uint64_t>(run.interval) * 1000u;
        if (WaitForStop(ms > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(ms))) {
            run.status.Flush();  // entries a failed write kept
            return *EndOnShutdown(true);
        }

        if (cycle % 6 == 0) RecheckUnavailable(run);
    }
}

}  // namespace

int PerformanceCounter(PerformancePageRequest* page) {
    if (page != nullptr) return WritePerformancePage(*page);
    SamplingRun run(BuiltInChecks(), State().custom);
    if (auto end = LoadChecks(run)) return *end;
    StartPerformanceLog(run);
    if (state::StopEvent().IsSet()) return *EndOnShutdown(false);
    bool anyAddFailed = false;
    if (auto end = AddCounters(run, anyAddFailed)) return *end;
    WarnOfUnavailableChecks(anyAddFailed);
    if (auto end = InitialFetch(run)) return *end;
    return SampleUntilStopped(run);
}

std::string LastCheckTimeText() {
    std::lock_guard<std::recursive_mutex> lock(PerfLock());
    return State().lastCheck;
}

bool PerformanceDataAvailable() {
    std::lock_guard<std::recursive_mutex> lock(PerfLock());
    return State().dataAvailable;
}

const CustomCounterList& CustomCounters() { return State().custom; }

bool CollectForPage(CounterSource& source, uint32_t freshMs, uint32_t& tick) {
    MonitorState& st = State();
    const uint32_t now = platform::GetClock().TickMs();
    if (st.collected && static_cast<uint32_t>(now - st.collectTick) < freshMs) {
        tick = st.collectTick;
        return true;
    }
    if (!CollectNoted(source)) return false;
    tick = st.collectTick;
    return true;
}

void ResetPerformanceMonitorState() {
    std::lock_guard<std::recursive_mutex> lock(PerfLock());
    ForgetStatusCollect();
    State().collected = false;
    State().custom.clear();
    State().lastCheck = "N/A";
    State().dataAvailable = false;
}

}  // namespace twrv::performance
