// Counters that read scripted values, standing in for the performance data
// library in the tests of the sampling thread and the pages. A counter can
// be added when it has a script, unless `present` says otherwise; the last
// value of a script repeats.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <string>

#include "performance/perf_monitor.h"

namespace perf_test {

class ScriptedSource : public twrv::performance::CounterSource {
public:
    std::map<std::string, std::deque<int64_t>> values;  // by counter name
    std::map<std::string, bool> present;                // overrides "has a script"
    bool collectFails = false;
    std::atomic<int> collects{0};

    bool OpenQuery() override { return true; }
    bool AddCounter(twrv::performance::CheckRecord& r) override {
        const auto p = present.find(r.counterName);
        if (p != present.end() ? !p->second : values.count(r.counterName) == 0) return false;
        handles_[++next_] = r.counterName;
        r.counter = next_;
        return true;
    }
    bool Collect() override {
        ++collects;
        return !collectFails;
    }
    bool ReadValue(GenCounterHandle h, int64_t& v) override {
        auto it = handles_.find(h);
        if (it == handles_.end()) return false;
        auto& q = values[it->second];
        if (q.empty()) return false;
        v = q.front();
        if (q.size() > 1) q.pop_front();
        return true;
    }
    void RemoveCounter(GenCounterHandle h) override { handles_.erase(h); }
    void Close() override { handles_.clear(); }

private:
    std::map<GenCounterHandle, std::string> handles_;
    GenCounterHandle next_ = 0;
};

}  // namespace perf_test
