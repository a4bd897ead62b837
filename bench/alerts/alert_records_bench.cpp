// Alerts per second through NotifyError (record written and queued) and
// through the notification pass with no channel configured (record read,
// marker written, list replaced), with every flush an alert needs before it
// counts: the record and its directory, the unsent list's append, the
// settings store's "StoredMsgNo" (file and directory), and each list
// replacement and its directory. The figures therefore follow the disk's
// flush time; the label says so.
#include <benchmark/benchmark.h>

#include "bench_instance.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "alerts/alert_notification.h"
#include "alerts/alert_records.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace {

using namespace twrv;

// A fresh instance root for one benchmark, removed afterwards.
class Root : public bench::BenchInstance {
public:
    Root() : BenchInstance("alerts") {
        twRVREG_WriteNumber(kProductKey, "MaxStoredMsgs", 1000);
        twRVREG_WriteNumber(kProductKey, "StoredMsgNo", 0);
        alerts::ResetNotificationHooks();
        alerts::ResetDeliveredMarker();
    }
};

void BM_NotifyError(benchmark::State& state) {
    Root root;
    std::string message;
    for (auto _ : state) {
        message = "Processor time exceeded its threshold on the monitored server";
        benchmark::DoNotOptimize(alerts::NotifyError(8, 4, 0, "Processor Time", "Processor Time",
                                                     message, "Processor Time", "90", "97", 1));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("flushed to disk");
}
BENCHMARK(BM_NotifyError)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Eight raisers at once (checks failing together): they share the flushes
// of the data directory, the unsent list and "StoredMsgNo".
void BM_NotifyErrorEightRaisers(benchmark::State& state) {
    Root root;
    constexpr int kRaisers = 8, kEach = 25;
    for (auto _ : state) {
        std::vector<std::thread> raisers;
        for (int t = 0; t < kRaisers; ++t) {
            raisers.emplace_back([] {
                for (int i = 0; i < kEach; ++i) {
                    alerts::NotifyError(8, 4, 0, "Processor Time", "Processor Time",
                                        std::string_view("Processor time exceeded its threshold"));
                }
            });
        }
        for (std::thread& r : raisers) r.join();
        state.PauseTiming();
        twRVREG_WriteNumber(kProductKey, "StoredMsgNo", 0);
        alerts::DeleteUnsentList(alerts::UnsentListPath());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRaisers * kEach);
    state.SetLabel("flushed to disk");
}
BENCHMARK(BM_NotifyErrorEightRaisers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NotificationPass(benchmark::State& state) {
    Root root;
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < batch; ++i) {
            alerts::NotifyError(8, 4, 0, "Processor Time", "Processor Time",
                                std::string_view("Processor time exceeded its threshold"));
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(alerts::RunNotificationPass(true));
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetLabel("flushed to disk");
}
BENCHMARK(BM_NotificationPass)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
