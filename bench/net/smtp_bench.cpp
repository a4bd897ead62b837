// SMTP sessions, one message each, as the alert path sends them:
// - to aiosmtpd on 127.0.0.1 (a real server; its Python cost dominates),
//   giving messages per second and the time of one session;
// - to an in-process server that answers every command at once, where the
//   CPU time is the client's own cost per session (the target: at most 1 ms);
// - to aiosmtpd with STARTTLS and a logon required (a throw-away CA): the CPU
//   time is the client's cost of one STARTTLS + AUTH session (the target: at
//   most 5 ms more than the plain session to aiosmtpd).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "net/smtp_client.h"
#include "smtp_servers.h"
#include "test_pki.h"
#include "twRVLog/twRVLog.h"

namespace {

twrv::testing::SmtpSink* g_sink = nullptr;
twrv::testing::SmtpSink* g_tlsSink = nullptr;
std::string g_caFile;

const std::string kBody =
    "\nThe Tarnwell/Ravelin Performance Monitor has detected the following error on server "
    "web1 ...\r\n\r\nProcessor time exceeded its threshold\r\n\r\n"
    "Error/Check Being Performed: Processor Time\r\nError Detected at: 18/12/2026 09:47:10\r\n";

void BM_SessionToAiosmtpd(benchmark::State& state) {
    if (!g_sink) {
        state.SkipWithError("aiosmtpd could not be started");
        return;
    }
    int failed = 0;
    for (auto _ : state) {
        failed += 1 - twRVNotify_SMTPConnectAndSend("127.0.0.1", "127.0.0.1", g_sink->Port(),
                                                   "monitor@example.com", "ops@example.com",
                                                   "* Error detected on Server web1 (CPU)", kBody);
    }
    if (failed) state.SkipWithError("a message was not accepted");
    state.SetItemsProcessed(state.iterations());
    g_sink->Clear();
}
BENCHMARK(BM_SessionToAiosmtpd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartTlsAuthSessionToAiosmtpd(benchmark::State& state) {
    if (!g_tlsSink) {
        state.SkipWithError("aiosmtpd with TLS could not be started");
        return;
    }
    twrv::net::SmtpOptions options;
    options.security = twrv::net::SmtpSecurity::kStartTlsRequired;
    options.user = "bench";
    options.password = "bench-password";
    options.caFile = g_caFile;
    int failed = 0;
    for (auto _ : state) {
        failed +=
            1 - twRVNotify_SMTPConnectAndSendWith("127.0.0.1", "127.0.0.1", g_tlsSink->Port(),
                                                  options, "monitor@example.com", "ops@example.com",
                                                  "* Error detected on Server web1 (CPU)", kBody);
    }
    if (failed) state.SkipWithError("a message was not accepted");
    state.SetItemsProcessed(state.iterations());
    g_tlsSink->Clear();
}
BENCHMARK(BM_StartTlsAuthSessionToAiosmtpd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionToInstantServer(benchmark::State& state) {
    twrv::testing::SmtpScript script;
    script.record = false;
    twrv::testing::ScriptedSmtpServer server(script);
    int failed = 0;
    for (auto _ : state) {
        failed += 1 - twRVNotify_SMTPConnectAndSend("127.0.0.1", "127.0.0.1", server.Port(),
                                                   "monitor@example.com", "ops@example.com",
                                                   "* Error detected on Server web1 (CPU)", kBody);
    }
    if (failed) state.SkipWithError("a message was not accepted");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionToInstantServer)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/twrv-bench-net-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    setenv("TWRV_ROOT", dir.c_str(), 1);
    twrv::log::SetSyslogEnabled(false);
    twRVLog_SetFile((dir + "/bench.log").c_str());

    twrv::testing::SmtpSink sink;
    std::string why;
    if (sink.Start(dir, &why)) {
        g_sink = &sink;
    } else {
        std::fprintf(stderr, "aiosmtpd: %s\n", why.c_str());
    }
    twrv::testing::TestPki pki;
    twrv::testing::SmtpSink tlsSink;
    const std::string tlsDir = dir + "/tls";
    if (pki.Make(&why) && mkdir(tlsDir.c_str(), 0700) == 0 &&
        tlsSink.Start(tlsDir, &why,
                      {"--tls", "starttls", "--cert", pki.Path("good.pem"), "--key",
                       pki.Path("good.key"), "--user", "bench", "--password", "bench-password"})) {
        g_tlsSink = &tlsSink;
        g_caFile = pki.Path("ca.pem");
    } else {
        std::fprintf(stderr, "aiosmtpd with TLS: %s\n", why.c_str());
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sink.Stop();
    tlsSink.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
