// E-mail alerts per second to a local aiosmtpd (tests/net/smtp_sink.py):
// one alert record, its recipients selected from the settings, the fixed
// layout composed, one SMTP session per recipient. The sink, a Python
// server that writes each message to a file, bounds the figure; the client's
// own cost per session is shown by bench_net.
#include <benchmark/benchmark.h>

#include "bench_instance.h"

#include <cstdlib>
#include <string>

#include "alerts/alert_records.h"
#include "alerts/email_alerts.h"
#include "alerts/recipients.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "smtp_servers.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace {

using namespace twrv;

// An instance root with the sink as common server and n administrators.
class MailRoot : public bench::BenchInstance {
public:
    explicit MailRoot(int recipients) : BenchInstance("mail") {
        platform::MakeDirs(Dir() + "/sink");
        alerts::ResetEMailTextCache();
        std::string why;
        ok_ = sink_.Start(Dir() + "/sink", &why);
        if (!ok_) error_ = "aiosmtpd did not start: " + why;
        const std::string key = alerts::ContactsKeyPath();
        twRVREG_WriteText(key.c_str(), "E-Mail Server", "127.0.0.1");
        twRVREG_WriteNumber(key.c_str(), "E-Mail Server Port", static_cast<long>(sink_.Port()));
        twRVREG_WriteText(key.c_str(), "Sender", "twrv@localhost");
        for (int n = 1; n <= recipients; ++n) {
            const std::string address = "admin" + std::to_string(n) + "@bench.test";
            twRVREG_WriteText(key.c_str(), ("EMail" + std::to_string(n)).c_str(), address.c_str());
            twRVREG_WriteNumber(key.c_str(), ("EMailLevel" + std::to_string(n)).c_str(), 1023);
        }
        alerts::NotifyError(8, 4, 0, "Processor Time", "Processor Time",
                            std::string_view("Processor time exceeded its threshold"),
                            "Processor Time", "90", "97", 1);
        record_ = alerts::RecordPath(1);
    }
    ~MailRoot() { sink_.Stop(); }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& record() const { return record_; }
    size_t Received() const { return sink_.Messages().size(); }

private:
    std::string record_, error_;
    testing::SmtpSink sink_;
    bool ok_ = false;
};

void BM_EMailAlert(benchmark::State& state) {
    const int recipients = static_cast<int>(state.range(0));
    MailRoot root(recipients);
    if (!root.ok()) {
        state.SkipWithError(root.error().c_str());
        return;
    }
    int failed = 0;
    for (auto _ : state) {
        if (alerts::SendEMailMessageFromFile(root.record()) != 1) ++failed;
    }
    if (failed) state.SkipWithError("some e-mail alerts failed; see the log");
    state.SetItemsProcessed(state.iterations());  // alerts
    state.counters["messages/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * recipients), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EMailAlert)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
