// From an alert to its e-mail stored at a local aiosmtpd
// (tests/net/smtp_sink.py): NotifyError is called, the notification thread
// wakes, reads the record and sends its e-mail through every channel of a
// default set-up (e-mail to one administrator; the other channels off). The
// time runs from the call until the sink has written the message file, for
// each of 120 alerts raised one after another. Beside it, measured the same
// way in the same run: a bare SMTP send of a message of the same size to the
// same server (SendEMailMessage), the floor this path builds on.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alerts/alert_notification.h"
#include "alerts/alert_records.h"
#include "alerts/email_alerts.h"
#include "alerts/recipients.h"
#include "bench_instance.h"
#include "smtp_servers.h"
#include "state/monitor_state.h"
#include "twRVREG/twRVREG.h"

namespace {

using namespace twrv;
using Clock = std::chrono::steady_clock;

constexpr int kAlerts = 120;

size_t FilesIn(const std::string& dir) {
    size_t n = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return 0;
    while (const dirent* e = ::readdir(d.get())) {
        if (e->d_name[0] != '.') ++n;
    }
    return n;
}

// Milliseconds from the start of send() until the sink holds one more
// message; -1 when none came within 5 s.
double TimeToStored(const std::string& sinkDir, const std::function<void()>& send) {
    const size_t before = FilesIn(sinkDir);
    const auto start = Clock::now();
    send();
    while (FilesIn(sinkDir) <= before) {
        if (Clock::now() - start > std::chrono::seconds(5)) return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

void BM_AlertToMailStored(benchmark::State& state) {
    bench::BenchInstance root("latency");
    const std::string sinkDir = root.Dir() + "/sink";
    platform::MakeDirs(sinkDir);
    alerts::ResetEMailTextCache();
    alerts::ResetNotificationHooks();
    alerts::ResetDeliveredMarker();
    testing::SmtpSink sink;
    std::string why;
    if (!sink.Start(sinkDir, &why)) {
        state.SkipWithError(("aiosmtpd did not start: " + why).c_str());
        return;
    }
    const std::string key = alerts::ContactsKeyPath();
    twRVREG_WriteText(key.c_str(), "E-Mail Server", "127.0.0.1");
    twRVREG_WriteNumber(key.c_str(), "E-Mail Server Port", static_cast<long>(sink.Port()));
    twRVREG_WriteText(key.c_str(), "Sender", "twrv@localhost");
    twRVREG_WriteText(key.c_str(), "EMail1", "admin@bench.test");
    twRVREG_WriteNumber(key.c_str(), "EMailLevel1", 1023);
    twRVREG_WriteNumber(kProductKey, "MaxStoredMsgs", 1000);

    state::ResumeComponents();
    std::thread notifier([] { alerts::AlertNotification(); });
    std::vector<double> alert, bare;
    bool lost = false;
    for (auto _ : state) {
        alert.clear();
        bare.clear();
        for (int i = 0; i < kAlerts && !lost; ++i) {
            const double a = TimeToStored(sinkDir, [] {
                alerts::NotifyError(8, 1, 0, "Processor Time", "Processor Time",
                                    std::string_view("Processor time exceeded its threshold"),
                                    "Processor Time", "90", "97", 1);
            });
            const double b = TimeToStored(sinkDir, [] {
                alerts::SendEMailMessage("Processor Time", "Alert from bench (Processor Time)",
                                         std::string(900, 'x'), "admin@bench.test", {});
            });
            lost = a < 0 || b < 0;
            alert.push_back(a);
            bare.push_back(b);
        }
    }
    state::StopEvent().Set();
    notifier.join();
    if (lost) {
        state.SkipWithError("a message did not arrive within 5 s; see the log");
        return;
    }
    state.counters["alerts"] = static_cast<double>(alert.size());
    state.counters["alert_p50_ms"] = Percentile(alert, 0.50);
    state.counters["alert_p99_ms"] = Percentile(alert, 0.99);
    state.counters["alert_max_ms"] = Percentile(alert, 1.0);
    state.counters["bare_p50_ms"] = Percentile(bare, 0.50);
    state.counters["bare_p99_ms"] = Percentile(bare, 0.99);
    state.SetLabel("from NotifyError to the message file");
}
BENCHMARK(BM_AlertToMailStored)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
