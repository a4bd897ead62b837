// The counter browser without its widgets: every counter of the monitor's
// performance data library on this machine (object, instance, counter)
// with its path in the syntax the monitor's custom checks read, and the
// value now beside it. A rate needs two collects: it shows "..." until the
// second one; a counter that cannot be read shows "n/a".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace twrv::config {

struct BrowserEntry {
    std::string object, instance, counter;
    std::string path;
    std::string value;
};

// This machine's catalogue on a query of its own: Load lists every counter
// and collects once, Collect collects again (after a moment, for the rates).
// The catalogue owns the performance data library's state while it lives.
class CounterCatalogue {
public:
    CounterCatalogue() = default;
    CounterCatalogue(const CounterCatalogue&) = delete;
    CounterCatalogue& operator=(const CounterCatalogue&) = delete;
    ~CounterCatalogue();
    void Load();
    void Collect();
    // The entries (their values from the collects so far).
    std::vector<BrowserEntry>& Entries() { return entries_; }
    // True when a rate waits for its second collect.
    bool RatesPending() const { return collects_ < 2 && rateCount_ > 0; }

private:
    void ReadValues();
    std::vector<BrowserEntry> entries_;
    std::vector<bool> rates_;
    std::vector<uint32_t> handles_;  // the library's counter handles
    uint32_t query_ = 0;
    bool open_ = false;
    int collects_ = 0;
    size_t rateCount_ = 0;
};

// The pause between the two collects of BrowseCounters.
inline constexpr int kRateCollectGapMs = 250;

// This machine's counters, rates included (two collects a moment apart).
std::vector<BrowserEntry> BrowseCounters(int gapMs = kRateCollectGapMs);
// The selected server's: this machine's, or a remote server's through its
// "twrvsc counters" over the remote transport.
std::vector<BrowserEntry> BrowseServerCounters();

}  // namespace twrv::config
