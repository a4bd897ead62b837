/*
 * Keeps process-wide counts of alerts, channel failures, lost e-mails and web requests, and the
 * current number of web workers. The counting functions can be called from several threads: plain
 * numbers are relaxed atomics, while the map of channel names is guarded by a mutex.
 * ReadMetricsCounts copies the values out and ResetMetricsCounts sets them to zero. Neither holds
 * all counters still at once, so a copy taken during counting can mix older and newer values.
 */
#include "state/metrics_counters.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>

namespace twrv::state {
namespace {

// Error types are small numbers (1..16 in use); others share the last slot.
constexpr std::size_t kTypeSlots = 33;
std::array<std::atomic<uint64_t>, kTypeSlots> g_alerts{};
std::atomic<uint64_t> g_emailsLost{0};
std::atomic<uint64_t> g_webRequests{0};
std::atomic<int64_t> g_webWorkers{0};
std::mutex g_channelsMutex;
std::map<std::string, uint64_t> g_channels;

// Types 0 to 31 have their own slot; negative ones and those from 32 up share slot 32, so the
// index stays inside the array.
std::size_t Slot(int errorType) {
    return errorType >= 0 && static_cast<std::size_t>(errorType) < kTypeSlots - 1
               ? static_cast<std::size_t>(errorType)
               : kTypeSlots - 1;
}

}  // namespace

void CountAlertRaised(int errorType) {
    g_alerts[Slot(errorType)].fetch_add(1, std::memory_order_relaxed);
}

void CountChannelFailure(const std::string& channel) {
    try {
        std::lock_guard<std::mutex> lock(g_channelsMutex);
        ++g_channels[channel];
    } catch (...) {
        // A count lost to a failed allocation is not worth an error path.
    }
}

void CountEMailLost() { g_emailsLost.fetch_add(1, std::memory_order_relaxed); }

void CountWebRequest() { g_webRequests.fetch_add(1, std::memory_order_relaxed); }

// A negative delta takes workers off again, which is why this counter is signed.
void CountWebWorker(int delta) { g_webWorkers.fetch_add(delta, std::memory_order_relaxed); }

MetricsCounts ReadMetricsCounts() {
    MetricsCounts c;
    for (std::size_t i = 0; i < kTypeSlots; ++i) {
        const uint64_t n = g_alerts[i].load(std::memory_order_relaxed);
        // Types with no alerts are left out, and the shared last slot is reported as type -1.
        if (n) c.alertsByType.emplace_back(i == kTypeSlots - 1 ? -1 : static_cast<int>(i), n);
    }
    {
        std::lock_guard<std::mutex> lock(g_channelsMutex);
        c.channelFailures.assign(g_channels.begin(), g_channels.end());
    }
    c.emailsLost = g_emailsLost.load(std::memory_order_relaxed);
    c.webRequests = g_webRequests.load(std::memory_order_relaxed);
    c.webWorkers = g_webWorkers.load(std::memory_order_relaxed);
    return c;
}

void ResetMetricsCounts() {
    for (auto& a : g_alerts) a.store(0);
    g_emailsLost.store(0);
    g_webRequests.store(0);
    g_webWorkers.store(0);
    std::lock_guard<std::mutex> lock(g_channelsMutex);
    g_channels.clear();
}

}  // namespace twrv::state
