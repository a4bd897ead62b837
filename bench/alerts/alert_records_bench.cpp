// Alerts per second through NotifyError (record written and queued) and
// through the notification pass with no channel configured (record read,
// marker written, list replaced), with every flush an alert needs before it
// counts: the record and its directory, and the unsent list's append (the
// ring position reaches the settings store at most once a second, outside
// the alert's path); each list replacement and its directory. The figures
// follow the disk's flush time, so each is printed beside the disk's own
// flush loop measured in the same run (write 1 KB, fdatasync, rename, fsync
// the directory): "x_flush_loop" is the alert rate over the loop's rate.
#include <benchmark/benchmark.h>

#include "bench_instance.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "alerts/alert_notification.h"
#include "alerts/alert_records.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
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

// The disk's own flush loop in dir: 1 KB written, fdatasync, renamed,
// the directory fsynced; loops a second.
double FlushLoopRate(const std::string& dir) {
    const std::string tmp = dir + "/loop.tmp", name = dir + "/loop.dat";
    const std::string block(1024, 'x');
    const auto start = std::chrono::steady_clock::now();
    int loops = 0;
    double seconds = 0;
    while (seconds < 1.0) {
        platform::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640));
        if (fd.Get() < 0 || ::write(fd.Get(), block.data(), block.size()) != 1024 ||
            ::fdatasync(fd.Get()) != 0 || ::rename(tmp.c_str(), name.c_str()) != 0 ||
            !platform::SyncDirectoryOf(name)) {
            return 0;
        }
        ++loops;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ::unlink(name.c_str());
    return loops / seconds;
}

// The alert rate beside the flush loop's, both of this run.
void ReportAgainstFlushLoop(benchmark::State& state, const std::string& dir, double alerts,
                            double seconds, double loopBefore) {
    // The disk's pace moves with the other load of the machine: the mean of
    // the loop just before and just after the alerts.
    const double loop = (loopBefore + FlushLoopRate(dir)) / 2;
    state.counters["flush_loop/s"] = loop;
    state.counters["alerts/s"] = seconds > 0 ? alerts / seconds : 0;
    state.counters["x_flush_loop"] = loop > 0 && seconds > 0 ? alerts / seconds / loop : 0;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_NotifyError(benchmark::State& state) {
    Root root;
    std::string message;
    const double loopBefore = FlushLoopRate(root.Dir() + "/data");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        message = "Processor time exceeded its threshold on the monitored server";
        benchmark::DoNotOptimize(alerts::NotifyError(8, 4, 0, "Processor Time", "Processor Time",
                                                     message, "Processor Time", "90", "97", 1));
    }
    const double seconds = Seconds(start);
    state.SetItemsProcessed(state.iterations());
    ReportAgainstFlushLoop(state, root.Dir() + "/data", static_cast<double>(state.iterations()),
                           seconds, loopBefore);
    state.SetLabel("flushed to disk");
}
BENCHMARK(BM_NotifyError)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Eight raisers at once (checks failing together): they share the flushes
// of the data directory and the unsent list.
void BM_NotifyErrorEightRaisers(benchmark::State& state) {
    Root root;
    constexpr int kRaisers = 8, kEach = 25;
    const double loopBefore = FlushLoopRate(root.Dir() + "/data");
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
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
        seconds += Seconds(start);
        state.PauseTiming();
        alerts::DeleteUnsentList(alerts::UnsentListPath());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRaisers * kEach);
    ReportAgainstFlushLoop(state, root.Dir() + "/data",
                           static_cast<double>(state.iterations() * kRaisers * kEach), seconds,
                           loopBefore);
    state.SetLabel("flushed to disk");
}
BENCHMARK(BM_NotifyErrorEightRaisers)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU per alert (this process, every thread) with a small settings store
// (6 KB) and a large one (900 KB: about 2,000 custom counters), in one run:
// the ring position no longer rewrites the store per alert, so the two stay
// close ("x_small_store" is the large store's CPU over the small one's).
double CpuSecondsNow() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void PadStore(size_t bytes) {
    const std::string key = std::string(kProductKey) + "\\CustomPerformance\\Padding";
    const std::string value(400, 'p');
    for (size_t i = 0; i * 440 < bytes; ++i) {
        twRVREG_WriteText(key.c_str(), ("Value" + std::to_string(i)).c_str(), value.c_str());
    }
}

void BM_NotifyErrorCpuBySettingsStore(benchmark::State& state) {
    // Enough alerts for a few seconds: the position's store write comes once
    // a second whatever the rate, as it does in the monitor.
    constexpr int kAlerts = 3000;
    double perAlert[2] = {0, 0};
    for (auto _ : state) {
        for (int large = 0; large < 2; ++large) {
            state.PauseTiming();
            Root root;
            PadStore(large ? 900 * 1024 : 6 * 1024);
            state.ResumeTiming();
            const double cpu = CpuSecondsNow();
            for (int i = 0; i < kAlerts; ++i) {
                alerts::NotifyError(8, 4, 0, "Processor Time", "Processor Time",
                                    std::string_view("Processor time exceeded its threshold"));
                // The notification thread's share: the position once a second.
                alerts::SaveRingPositionIfDue();
            }
            alerts::SaveRingPosition();
            perAlert[large] += (CpuSecondsNow() - cpu) / kAlerts;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_us_6KB"] = perAlert[0] / n * 1e6;
    state.counters["cpu_us_900KB"] = perAlert[1] / n * 1e6;
    state.counters["x_small_store"] = perAlert[0] > 0 ? perAlert[1] / perAlert[0] : 0;
    state.SetLabel("flushed to disk");
}
BENCHMARK(BM_NotifyErrorCpuBySettingsStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The start-up recovery of the ring position: every record of a full ring
// of the largest size read once (10,000 records), as at the first start
// after a crash.
void BM_RecoverRingPosition(benchmark::State& state) {
    Root root;
    const long ring = state.range(0);
    twRVREG_WriteNumber(kProductKey, "MaxStoredMsgs", ring);
    for (long n = 1; n <= ring; ++n) {
        platform::ini::WriteRecordFile(
            alerts::RecordPath(n), "Default",
            {{"Message", "Processor time exceeded its threshold"}, {"ErrorType", "8"},
             {"ErrorTitle", "Processor Time"}, {"Sequence", std::to_string(n)}});
    }
    const std::string dataDir = state::Settings().dataDir;
    for (auto _ : state) {
        state::Settings().dataDir = root.Dir();  // another directory: forgotten
        alerts::RingPosition();
        state::Settings().dataDir = dataDir;
        benchmark::DoNotOptimize(alerts::RingPosition());
    }
    state.SetItemsProcessed(state.iterations() * ring);
    state.SetLabel("records read");
}
BENCHMARK(BM_RecoverRingPosition)->Arg(50)->Arg(10000)->Unit(benchmark::kMillisecond);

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
