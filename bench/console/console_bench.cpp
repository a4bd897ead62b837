// The console feed's cost to the threads that report activity, and the rate
// of console registrations the web port answers.
//
//   ActivityNobodyListening  a line with console support on and no console on
//                            the feed (target: 100 ns per call)
//   ActivityOneConsole       a line pushed to one feed console on loopback;
//                            CPU is the calling thread's (target: 100 us)
//   RegistrationsOnWebPort   REGISTER requests on fresh connections to the
//                            real web server (target: 2,000 a second)
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/console_message.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"
#include "web/web_server.h"

namespace {

using namespace twrv;

class Instance {
public:
    Instance() {
        char tmpl[] = "/tmp/twrv_bench_console_XXXXXX";
        dir_ = mkdtemp(tmpl) ? tmpl : "";
        setenv("TWRV_ROOT", dir_.c_str(), 1);
        platform::MakeDirs(dir_ + "/etc/twrv");
        platform::MakeDirs(dir_ + "/home");
        platform::MakeDirs(dir_ + "/html");
        log::SetSyslogEnabled(false);
        twRVLog_SetFile((dir_ + "/bench.log").c_str());
        twRVLog_SetLevel(1);
        if (std::getenv("TWRV_BENCH_KEEP")) std::fprintf(stderr, "instance %s\n", dir_.c_str());
        state::ResetMonitorState();
        state::Settings().home = dir_ + "/home";
        state::Settings().htmlDir = dir_ + "/html";
        state::Settings().computerName = "bench";
        state::Settings().enableConsoleSupport = 1;
        console::ResetConsoleRegistry();
    }
    ~Instance() {
        console::ResetConsoleRegistry();
        if (!std::getenv("TWRV_BENCH_KEEP")) std::system(("rm -rf '" + dir_ + "'").c_str());
        unsetenv("TWRV_ROOT");
    }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

// A console's listening port that reads and drops every push.
class Drain {
public:
    Drain() {
        twRVIP_OpenListener(&listener_, 0, 1, &port_, 0, "127.0.0.1");
        twRVIP_Listen(&listener_);
        handle_ = listener_;
        thread_ = std::thread([this] {
            for (;;) {
                uint32_t c = 0;
                std::string peer, chunk;
                const int r = twRVIP_Accept(&listener_, &c, peer, 1);
                if (r == ip::kShutDown) return;
                if (r != 0) continue;
                while (twRVIP_Receive(&c, chunk, 65536, 2) == 0) {
                }
                twRVIP_Close(&c);
            }
        });
    }
    ~Drain() {
        twRVIP_ShutdownListener(handle_);
        thread_.join();
        twRVIP_Close(&listener_);
    }
    unsigned Port() const { return port_; }

private:
    uint32_t listener_ = 0, handle_ = 0, port_ = 0;
    std::thread thread_;
};

void ActivityNobodyListening(benchmark::State& state) {
    Instance instance;
    console::ManageConsoleClient(console::kOpStartedToAll, nullptr, 0, nullptr, nullptr, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ReportRunTimeActivity(console::kCompPerformance, "ss", "Verifying ", "data"));
}
BENCHMARK(ActivityNobodyListening);

void ActivityOneConsole(benchmark::State& state) {
    Instance instance;
    Drain drain;
    console::ManageConsoleClient(console::kOpRunTimeOn, "127.0.0.1", drain.Port(), nullptr,
                                 nullptr, nullptr);
    console::ManageConsoleClient(console::kOpStartedToAll, nullptr, 0, nullptr, nullptr, nullptr);
    for (auto _ : state)
        if (!ReportRunTimeActivity(console::kCompPerformance, "ss", "Verifying ", "data"))
            state.SkipWithError("line dropped");
    if (console::RunTimeConsoleCount() != 1) state.SkipWithError("the console left the table");
}
BENCHMARK(ActivityOneConsole)->UseRealTime();

void RegistrationsOnWebPort(benchmark::State& state) {
    Instance instance;
    twRVREG_WriteNumber(kProductKey, "WebSessionLogon", 3);  // no logon needed
    web::ResetWebServerState();
    web::WebServerSeams seams;
    seams.bindAddress = "127.0.0.1";
    seams.consoleStopPauseMs = 0;
    web::SetSeams(seams);
    // A free port for the server (bound and released at once).
    uint32_t probe = 0, port = 0;
    twRVIP_OpenListener(&probe, 0, 1, &port, 0, "127.0.0.1");
    twRVIP_Close(&probe);
    platform::ini::WriteString(instance.Dir() + "/home/twRVWebServer.ini", "RavelinPerformance",
                               "Port", std::to_string(port));
    state::ResumeComponents();
    std::thread server([] { web::EmbeddedWebServer(); });
    for (int i = 0; i < 2000 && !web::WebServerListening(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string request;
    console::GenerateOutboundConsoleMessage(request, console::kOpRegister, "5000");
    for (auto _ : state) {
        uint32_t c = 0;
        if (twRVIP_Connect(&c, "127.0.0.1", port, 1, "", 5) != 0) {
            state.SkipWithError("connect failed");
            break;
        }
        twRVIP_SendText(&c, request, ip::kSendWaitAll);
        std::string answer, chunk;
        while (twRVIP_Receive(&c, chunk, 65536, 5) == 0) answer += chunk;
        twRVIP_Close(&c);
        if (answer.rfind("CSL##", 0) != 0) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    web::ShutDownWebListener();
    server.join();
    web::ResetWebServerState();
}
BENCHMARK(RegistrationsOnWebPort)->UseRealTime()->MinTime(2.0);

}  // namespace
