// "/metrics" with 500 custom checks (and the nine built-in ones), all judged
// once by the real sampling thread on scripted counters:
// - BM_MetricsText: building the exposition text alone;
// - BM_MetricsScrape: whole scrapes over loopback through the embedded web
//   server (connect, GET, the whole answer, close), from 1 and 8 scrapers.
// The target: at least 5,000 scrapes a second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "performance/check_config.h"
#include "performance/perf_monitor.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "bench_instance.h"
#include "scripted_source.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/scramble_key.h"
#include "twRVREG/twRVREG.h"
#include "web/metrics_pages.h"
#include "web/web_server.h"

namespace {

constexpr int kCustomChecks = 500;
// Stays 0 until main has picked a port. It is written before the server thread and the benchmarks
// start, so the scraper threads read it without a lock.
unsigned g_port = 0;

// One scrape: the size of the answer, 0 on failure.
std::size_t Scrape() {
    // Built once and shared by the scraper threads; C++ makes the first initialisation of a local
    // static thread-safe.
    static const std::string kRequest = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    return twrv::bench::Exchange(g_port, kRequest);
}

void BM_MetricsText(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = twrv::web::MetricsText();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MetricsText)->Unit(benchmark::kMicrosecond);

void BM_MetricsScrape(benchmark::State& state) {
    // Each benchmark thread counts its own failures. An answer under 1000 bytes counts as one, so
    // neither a failed exchange (0) nor a short error reply is timed as a good scrape.
    int failed = 0;
    for (auto _ : state) {
        if (Scrape() < 1000) ++failed;
    }
    if (failed) state.SkipWithError("a scrape failed");
    state.SetItemsProcessed(state.iterations());
}
// The work happens in the server's threads, so the rate has to come from wall time; the CPU time
// of the scraper threads would leave most of the cost out.
BENCHMARK(BM_MetricsScrape)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(8);

}  // namespace

int main(int argc, char** argv) {
    namespace pm = twrv::performance;
    const std::string root = twrv::bench::MakeInstance("twrv-bench-metrics");
    if (root.empty()) return 1;
    twrv::state::MonitorSettings& st = twrv::state::Settings();

    // 500 custom checks, every one judged by one sampling cycle.
    auto source = std::make_shared<perf_test::ScriptedSource>();
    // Counter i reads i * 7, so Counter 3 gives 21 and Counter 500 gives 3500, all far below the
    // Threshold of 1000000.
    for (int i = 1; i <= kCustomChecks; ++i) {
        const std::string key =
            std::string(kProductKey) + "\\CustomPerformance\\Counter" + std::to_string(i);
        const std::string name = "Custom check " + std::to_string(i);
        const std::string counter = "Counter " + std::to_string(i);
        twRVREG_WriteFlag(key.c_str(), "Enabled", 1);
        twRVREG_WriteText(key.c_str(), "Name", name.c_str());
        twRVREG_WriteText(key.c_str(), "ObjectName", "Bench");
        twRVREG_WriteText(key.c_str(), "CounterName", counter.c_str());
        twRVREG_WriteText(key.c_str(), "DisplaySuffix", "ms");
        twRVREG_WriteNumber(key.c_str(), "Threshold", 1000000);
        twRVREG_WriteNumber(key.c_str(), "ResultComparison", 2);
        source->values[counter] = {i * 7};
    }
    twRVREG_WriteNumber(kProductKey, "PerfInterval", 30);
    twRVREG_WriteNumber(kProductKey, "WebSessionLogon", 3);
    // Must be in place before the sampler thread starts, or its cycle would not read the scripted
    // values.
    pm::SetCounterSource(source);
    std::mutex m;
    std::condition_variable cv;
    bool cycled = false, finish = false;
    int waits = 0;
    // The first wait returns at once, letting the sampler go on. The second reports the cycle as
    // done and blocks until finish is set, which keeps the sampler idle while the benchmarks run.
    // The lambda holds references to main's locals, so main must join the sampler before it
    // returns.
    pm::SetSampleWait([&](uint32_t) {
        if (++waits < 2) return false;
        std::unique_lock<std::mutex> lock(m);
        cycled = true;
        cv.notify_all();
        cv.wait(lock, [&] { return finish; });
        return true;
    });
    std::thread sampler([] { pm::PerformanceCounter(nullptr); });
    {
        // The predicate covers a sampler that signals before main gets here: cycled is then
        // already true and the wait ends at once.
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return cycled; });
    }

    twrv::web::WebServerSeams seams;
    seams.bindAddress = "127.0.0.1";
    seams.workerWaitMs = 10000;
    twrv::web::SetSeams(seams);
    g_port = twrv::bench::FreeLoopbackPort();
    // The server learns its port from this file, so it is written before the server thread starts.
    twrv::platform::ini::WriteString(st.home + "/twRVWebServer.ini", "RavelinPerformance", "Port",
                                     std::to_string(g_port));
    twrv::state::ResumeComponents();
    std::thread server([] { twrv::web::EmbeddedWebServer(); });
    // Polls until the server answers: up to 1000 tries with 5 ms between them, about 5 seconds of
    // pauses. If it never answers, the run goes on and BM_MetricsScrape reports the failure.
    for (int i = 0; i < 1000 && Scrape() == 0; ++i) usleep(5000);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    twrv::web::ShutDownWebListener();
    server.join();
    {
        // Set under the mutex, so the sampler cannot miss the wake-up between testing finish and
        // going to sleep.
        std::lock_guard<std::mutex> lock(m);
        finish = true;
    }
    cv.notify_all();
    sampler.join();
    // The source is taken away only after the join, when the sampler can no longer be using it.
    pm::SetCounterSource(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
