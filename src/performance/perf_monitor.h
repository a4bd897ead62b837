// The performance counter thread: loads the checks, samples every enabled
// counter once per interval, logs the samples and judges each one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "performance/check_config.h"
#include "twRVGen/twRVGen.h"

namespace twrv::performance {

// What the thread asks of the performance data library; the real one is
// twRVGen, tests hand in scripted counters. Every call is made under the
// performance lock.
class CounterSource {
public:
    virtual ~CounterSource() = default;
    virtual bool OpenQuery() = 0;
    // Adds the record's counter; true with r.counter set when added.
    virtual bool AddCounter(CheckRecord& r) = 0;
    virtual bool Collect() = 0;
    // False for the null handle, a removed counter or a value not to be had.
    virtual bool ReadValue(GenCounterHandle counter, int64_t& value) = 0;
    virtual void RemoveCounter(GenCounterHandle counter) = 0;
    virtual void Close() = 0;
};
void SetCounterSource(std::shared_ptr<CounterSource> source);  // nullptr: twRVGen
// The source in force (the pages collect a fresh sample through it).
std::shared_ptr<CounterSource> CurrentCounterSource();

// The wait for the next cycle (and the pause after the initial fetch): true
// when the stop event was set. Tests move a clock instead of waiting.
using SampleWait = std::function<bool(uint32_t ms)>;
void SetSampleWait(SampleWait wait);  // nullptr: wait on the stop event

// The monitoring-failure notice (network messages to every administrator);
// empty until that channel exists, then the notice is only logged.
using MonitoringFailureNotice = std::function<void(const std::string& reason)>;
void SetMonitoringFailureNotice(MonitoringFailureNotice notice);

// Page content of the performance section (the web pages); null runs the
// monitoring thread.
struct PerformancePageRequest;

// Thread entry: monitoring with a null argument, page content otherwise.
int PerformanceCounter(PerformancePageRequest* page = nullptr);

// Judges one sample of a due, available check.
void CheckCounterForError(CheckRecord& r, int64_t& value, uint32_t tick);

// 1 when lastActionTime is 0 or at least periodMinutes have passed since it
// (unsigned tick difference, right across one wrap).
int IsCheckDue(uint32_t tick, uint32_t lastActionTime, uint32_t periodMinutes);

// Clears "LastRebootedFor" when it names this check.
void ClearRebootCheck(const std::string& checkName);

// A page's collect, under the performance lock: collects the source unless
// the query was collected within freshMs (by the sampling thread or another
// page), whose data then serves. True when data is there to read; tick is
// when it was collected.
bool CollectForPage(CounterSource& source, uint32_t freshMs, uint32_t& tick);

// State read by the pages (under the performance lock).
std::string LastCheckTimeText();   // "N/A" until the first cycle ends
bool PerformanceDataAvailable();
const CustomCounterList& CustomCounters();

// Puts the module state back to its start (tests).
void ResetPerformanceMonitorState();

}  // namespace twrv::performance
