// Process-wide counters for the metrics endpoint: alerts raised by error
// type, failed alert channels, web requests and busy web workers.
//
// Each count is one relaxed atomic add on the path it counts (or a short
// lock for a channel name seen the first time), so counting never slows
// what is counted. Counters start at 0 with the process, as Prometheus
// counters do (a restart is seen as a reset).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace twrv::state {

// An alert record was stored; errorType as written into the record.
void CountAlertRaised(int errorType);
// An alert channel (its function name) failed for a record.
void CountChannelFailure(const std::string& channel);
// An alert's e-mail was never sent: its record, still marked for the re-send,
// was reused for a new alert.
void CountEMailLost();
// A web request was read whole and routed.
void CountWebRequest();
// A web worker began / ended (the gauge of busy workers).
void CountWebWorker(int delta);
// Counts a worker for its lifetime.
struct WebWorkerGauge {
    WebWorkerGauge() { CountWebWorker(1); }
    ~WebWorkerGauge() { CountWebWorker(-1); }
    WebWorkerGauge(const WebWorkerGauge&) = delete;
    WebWorkerGauge& operator=(const WebWorkerGauge&) = delete;
};

struct MetricsCounts {
    std::vector<std::pair<int, uint64_t>> alertsByType;             // by error type, ascending
    std::vector<std::pair<std::string, uint64_t>> channelFailures;  // by name, ascending
    uint64_t emailsLost = 0;
    uint64_t webRequests = 0;
    int64_t webWorkers = 0;
};
MetricsCounts ReadMetricsCounts();

// Back to 0 (tests).
void ResetMetricsCounts();

}  // namespace twrv::state
