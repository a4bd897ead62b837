// Reliability of the delayed e-mail path: the SMTP server is down for ten
// minutes of simulated time while 500 alerts are raised and delivered by the
// notification pass (each failed e-mail marks its record), then it comes up
// (a local aiosmtpd). The delayed e-mail thread itself runs, its waits moved
// through its seam. Printed: alerts raised, records marked, mails delivered,
// distinct alerts delivered, duplicates, and how many marks are left.
//
// Run once with a ring large enough for the outage ("MaxStoredMsgs" 2000)
// and once with the default ring of 50 records: every failed e-mail also
// writes an "Alerting Error" record, and a record overwritten by the ring
// before the server comes back can no longer be sent.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "alerts/alert_notification.h"
#include "alerts/alert_records.h"
#include "alerts/delayed_notification.h"
#include "alerts/email_alerts.h"
#include "alerts/recipients.h"
#include "bench_instance.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/unique_fd.h"
#include "smtp_servers.h"
#include "state/monitor_state.h"
#include "twRVREG/twRVREG.h"

namespace {

using namespace twrv;

constexpr int kAlerts = 500;
constexpr int kOutageMinutes = 10;

// A port that refuses connections while the object lives: bound, never
// listening, so no other program can take it meanwhile.
class RefusingPort {
public:
    RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (bind(fd_.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&sa), &len) == 0)
            port_ = ntohs(sa.sin_port);
    }
    unsigned Port() const { return port_; }

private:
    platform::UniqueFd fd_;
    unsigned port_ = 0;
};

void UseServer(unsigned port) {
    const std::string key = alerts::ContactsKeyPath();
    twRVREG_WriteText(key.c_str(), "E-Mail Server", "127.0.0.1");
    twRVREG_WriteNumber(key.c_str(), "E-Mail Server Port", static_cast<long>(port));
}

void BM_DelayedEMailAfterOutage(benchmark::State& state) {
    const long ring = state.range(0);
    for (auto _ : state) {
        bench::BenchInstance root("delayed");
        platform::MakeDirs(root.Dir() + "/sink");
        auto clock = std::make_shared<platform::ManualClock>();
        clock->SetNow(1800000000);
        platform::SetClock(clock);
        alerts::ResetEMailTextCache();
        twRVREG_WriteNumber(kProductKey, "MaxStoredMsgs", ring);
        const std::string key = alerts::ContactsKeyPath();
        twRVREG_WriteText(key.c_str(), "Sender", "twrv@localhost");
        twRVREG_WriteText(key.c_str(), "EMail1", "ops@bench.test");
        twRVREG_WriteNumber(key.c_str(), "EMailLevel1", 1);
        twRVREG_WriteNumber(key.c_str(), "DelayedSMTPCheckInterval", 1);

        // The notification thread's dispatch with the e-mail channel only.
        alerts::NotificationHooks hooks;
        for (alerts::AlertChannel& c : hooks.channels) {
            if (std::string(c.name) != "SendEMailMessageFromFile") c.call = {};
        }
        hooks.buildHtmlErrorFile = {};
        hooks.appendAlertLog = [](const std::string*, int) { return 1; };
        alerts::SetNotificationHooks(std::move(hooks));

        RefusingPort down;
        UseServer(down.Port());
        testing::SmtpSink sink;
        std::string why;
        if (!sink.Start(root.Dir() + "/sink", &why)) {
            state.SkipWithError(("aiosmtpd did not start: " + why).c_str());
            break;
        }

        int raised = 0, minute = 0;
        size_t deliveredAfterFirstScan = 0;
        alerts::SetDelayedScanWait([&](uint32_t ms) {
            ++minute;
            if (minute <= kOutageMinutes) {
                // One minute of the outage: a share of the alerts, each
                // delivered (and failing) as it is raised.
                const int upTo = kAlerts * minute / kOutageMinutes;
                for (; raised < upTo; ++raised) {
                    clock->SetNow(clock->Now() + 60 * kOutageMinutes / kAlerts);
                    alerts::NotifyError(alerts::kErrorTypePerformance, 1, 0, "Bench check",
                                        "Bench check",
                                        std::string_view("Alert number " + std::to_string(raised)));
                    alerts::RunNotificationPass(true);
                }
                if (minute == kOutageMinutes) UseServer(sink.Port());  // the server is back
            } else if (minute == kOutageMinutes + 1) {
                deliveredAfterFirstScan = sink.Messages().size();
            } else {
                state::StopEvent().Set();  // a further scan has run: enough
            }
            clock->SetNow(clock->Now() + ms / 1000);
            return state::StopEvent().IsSet();
        });
        state::ResumeComponents();
        std::thread t(alerts::DelayedAlertNotification);
        t.join();
        alerts::SetDelayedScanWait(nullptr);

        std::set<std::string> distinct;
        size_t delivered = 0;
        for (const auto& m : sink.Messages()) {
            const size_t at = m.data.find("Alert number ");
            if (at == std::string::npos) continue;
            ++delivered;
            distinct.insert(m.data.substr(at, m.data.find_first_of("\r\n", at) - at));
        }
        int stillMarked = 0;
        for (long n = 1; n <= ring; ++n) {
            const std::string v =
                platform::ini::GetString(alerts::RecordPath(n), "Default", "SMTPDelayed", "");
            if (v == "TRUE") ++stillMarked;
        }
        state.counters["raised"] = raised;
        state.counters["delivered"] = static_cast<double>(delivered);
        state.counters["distinct"] = static_cast<double>(distinct.size());
        state.counters["duplicates"] = static_cast<double>(delivered - distinct.size());
        state.counters["firstScan"] = static_cast<double>(deliveredAfterFirstScan);
        state.counters["stillMarked"] = stillMarked;
        std::printf(
            "ring %ld: %d alerts raised during a %d-minute outage; %zu mails delivered by "
            "the first scan after it, %zu in all, %zu distinct, %zu twice; %d records "
            "still marked\n",
            ring, raised, kOutageMinutes, deliveredAfterFirstScan, delivered, distinct.size(),
            delivered - distinct.size(), stillMarked);
        sink.Stop();
        alerts::ResetNotificationHooks();
        platform::SetClock(nullptr);
    }
}
BENCHMARK(BM_DelayedEMailAfterOutage)
    ->Arg(2000)
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
