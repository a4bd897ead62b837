// The alert engine's own cost:
// - one alert through an entry of each of the five kinds (a shell command, a
//   python3 script, aiosmtpd, rsyslogd, python3's http.server), reporting
//   the wall time of the alert and the engine's own CPU time per entry
//   (this process's user and system time: the children, the interpreters
//   and the peers are other processes) — the target is at most 2 ms;
// - reading a 1 MB script file of each kind (the target: at most 20 ms).
#include <benchmark/benchmark.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "alerts/alert_records.h"
#include "engine/alert_engine.h"
#include "engine/script_format.h"
#include "peer_servers.h"
#include "platform/paths.h"
#include "smtp_servers.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace {

// User plus system time of this whole process, all its threads included, in seconds. Children are
// left out by RUSAGE_SELF. For example, 1 s and 250,000 us in total give 1.25.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Everything one alert needs: a private root, three peers, five script files, their registry
// entries and one recorded alert. A constructor step that fails sets error and returns early,
// leaving record empty, so error must be checked before record is used.
struct Instance {
    std::string root;
    twrv::testing::HttpRecorder http;
    twrv::testing::SmtpSink smtp;
    twrv::testing::SysLogServer syslog;
    std::string record;
    std::string error;

    Instance() {
        char tmpl[] = "/tmp/twrv-engine-bench-XXXXXX";
        // On failure root stays empty, which the destructor reads as nothing to remove.
        if (!mkdtemp(tmpl)) {
            error = "mkdtemp failed";
            return;
        }
        root = tmpl;
        setenv("TWRV_ROOT", root.c_str(), 1);
        for (const char* d : {"/etc/twrv", "/data", "/home", "/files", "/http", "/smtp", "/syslog"})
            twrv::platform::MakeDirs(root + d);
        twrv::log::SetSyslogEnabled(false);
        twRVLog_SetLevel(1);
        twRVLog_SetFile((root + "/bench.log").c_str());
        auto& s = twrv::state::Settings();
        s.dataDir = root + "/data";
        s.home = root + "/home";
        s.computerName = "SRV1";
        // The peers come first because the files below embed the ports they listen on. The chain
        // stops at the first one that fails to start.
        if (!http.Start(root + "/http", &error) || !smtp.Start(root + "/smtp", &error) ||
            !syslog.Start(root + "/syslog", &error))
            return;
        const std::string f = root + "/files";
        // Each stream is a temporary, closed at the end of its statement, so the files are
        // complete before an alert can run them.
        std::ofstream(f + "/cmd.sh") << "echo \"<$$TITLE> $1\" > /dev/null\n";
        std::ofstream(f + "/note.py") << "x = '<$$PERFNAME>'\n";
        std::ofstream(f + "/mail.txt") << "RV-Server: 127.0.0.1\nRV-Port: " << smtp.Port()
                                       << "\nRV-SendFrom: monitor@test\nRV-SendTo: oncall@test\n"
                                          "RV-Subject: <$$TITLE>\n<$$ERROR>\n";
        std::ofstream(f + "/log.txt") << "RV-Server: 127.0.0.1\nRV-Port: " << syslog.Port()
                                      << "\n<$$TITLE> <$$ERROR>\n";
        std::ofstream(f + "/web.txt") << "RV-HTTPServer: 127.0.0.1\nRV-Port: " << http.Port()
                                      << "\nRV-URL: /sms\nRV-Method: POST\nRV-Param: text=<$$ERROR>\n"
                                         "RV-HTTPResult: 200\nRV-SuccessText: OK\n";
        const std::string key = twrv::engine::AlertEngineKeyPath();
        const std::pair<const char*, std::string> entries[] = {
            {"ScriptCMD", f + "/cmd.sh one"}, {"ScriptVB", f + "/note.py"},
            {"ScriptSMTP", f + "/mail.txt"},  {"ScriptSysLog", f + "/log.txt"},
            {"ScriptHTTP", f + "/web.txt"}};
        // Each kind gets two values numbered 1, such as ScriptCMD1 for the command and
        // ScriptCMDLevel1 for its level.
        for (const auto& [base, entry] : entries) {
            twRVREG_WriteText(key.c_str(), (std::string(base) + "1").c_str(), entry.c_str());
            twRVREG_WriteNumber(key.c_str(), (std::string(base) + "Level1").c_str(), 1);
        }
        std::string message = "The performance check CPU Usage failed on this server.";
        twrv::alerts::NotifyError(8, 1, 0, "High CPU usage", "CPU Usage", message, "CPU Usage",
                                  "90", "97", 0);
        // Read after NotifyError, so that the position belongs to the alert just raised. The path
        // is kept and each iteration replays that same record.
        const long no = twrv::alerts::RingPosition();
        record = twrv::alerts::RecordPath(no);
    }
    ~Instance() {
        http.Stop();
        smtp.Stop();
        syslog.Stop();
        // The peers are stopped before their working directories are deleted.
        if (!root.empty()) { std::error_code ignored; std::filesystem::remove_all(root, ignored); }
    }
};

// Benchmark functions receive only the state, so main hands them the instance through this
// pointer. It must be set before the benchmarks run.
Instance* g_instance = nullptr;

void BM_OneAlertThroughFiveKinds(benchmark::State& state) {
    if (!g_instance->error.empty()) {
        state.SkipWithError(g_instance->error.c_str());
        return;
    }
    const double cpu0 = CpuSeconds();
    for (auto _ : state) twrv::engine::RunAlertEngineScripts(g_instance->record);
    const double cpu = CpuSeconds() - cpu0;
    // Five entries run per iteration: 0.1 s of CPU over 10 iterations is 100 ms / 50, or 2 ms per
    // entry.
    state.counters["engine_cpu_ms_per_entry"] =
        cpu * 1000.0 / (5.0 * static_cast<double>(state.iterations()));
    if (g_instance->smtp.Messages().size() < static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("an e-mail did not arrive");
    // The library may call this function again with another iteration count. Without clearing,
    // earlier messages would count towards the check above and hide a missing e-mail.
    g_instance->smtp.Clear();
    g_instance->http.Clear();
}
BENCHMARK(BM_OneAlertThroughFiveKinds)->Unit(benchmark::kMillisecond)->UseRealTime();

// A megabyte of script: the headers of each kind and long body lines.
std::string MegabyteScript() {
    std::string text = "RV-Server: mail\nRV-HTTPServer: web\nRV-URL: /a b\nRV-SendFrom: a@b\n"
                       "RV-SendTo: c@d\n# comment\n";
    const std::string line(120, 'x');
    // One round adds 135 + 127 = 262 bytes. From the 90-byte header, 4,002 rounds give 1,048,614
    // bytes, slightly over 1 MB.
    while (text.size() < (1u << 20)) {
        text += "  RV-Param: p=" + line + "\n" + line + " body\r\n";
    }
    return text;
}

void BM_ReadMegabyteScriptFile(benchmark::State& state) {
    const std::string text = MegabyteScript();
    for (auto _ : state) {
        // Fresh results each time, so no reader starts from fields filled by an earlier iteration;
        // building and destroying them is part of the measured time.
        twrv::engine::SmtpFile m;
        twrv::engine::SysLogFile s;
        twrv::engine::HttpFile h;
        benchmark::DoNotOptimize(twrv::engine::ReadSmtpFile(text, m));
        benchmark::DoNotOptimize(twrv::engine::ReadSysLogFile(text, s));
        benchmark::DoNotOptimize(twrv::engine::ReadHttpFile(text, h));
    }
    // The text is read three times per iteration, hence the factor 3.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 *
                            static_cast<int64_t>(text.size()));
    state.SetLabel("three kinds per iteration");
}
BENCHMARK(BM_ReadMegabyteScriptFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // A local of main, so it outlives the benchmarks, and its destructor stops the peers and
    // removes the root on return.
    Instance instance;
    g_instance = &instance;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
