// The console feed's cost to the threads that report activity, and the rate
// of console registrations the web port answers.
//
//   ActivityNobodyListening  a line with console support on and no console on
//                            the feed (target: 100 ns per call)
//   ActivityOneConsole       a line pushed to one feed console on loopback;
//                            CPU is the calling thread's (target: 100 us)
//   FeedTwoHundredConsoles   one second of activity lines offered at the
//                            given rate to 200 feed consoles, each on its own
//                            loopback address (127.0.1.1 ...); counts the
//                            connections the consoles accept (target: at
//                            most 20 x 200 a second) and the reporting
//                            thread's CPU (target: under 5 % of one core)
//   RegistrationsOnWebPort   REGISTER requests on fresh connections to the
//                            real web server (target: 2,000 a second)
#include <benchmark/benchmark.h>

#include <filesystem>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/console_message.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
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
        platform::MakeDirs(dir_ + "/data");
        log::SetSyslogEnabled(false);
        twRVLog_SetFile((dir_ + "/bench.log").c_str());
        twRVLog_SetLevel(1);
        if (std::getenv("TWRV_BENCH_KEEP")) std::fprintf(stderr, "instance %s\n", dir_.c_str());
        state::ResetMonitorState();
        state::Settings().home = dir_ + "/home";
        state::Settings().htmlDir = dir_ + "/html";
        // The monitor's own files (a configuration error's report among
        // them) go here, never into the directory the bench runs in.
        state::Settings().dataDir = dir_ + "/data";
        state::Settings().computerName = "bench";
        state::Settings().enableConsoleSupport = 1;
        console::ResetConsoleRegistry();
    }
    ~Instance() {
        console::ResetConsoleRegistry();
        if (!std::getenv("TWRV_BENCH_KEEP")) { std::error_code ignored; std::filesystem::remove_all(dir_, ignored); }
        unsetenv("TWRV_ROOT");
    }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

void ActivityNobodyListening(benchmark::State& state) {
    Instance instance;
    console::ManageConsoleClient(console::kOpStartedToAll, nullptr, 0, nullptr, nullptr, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ReportRunTimeActivity(console::kCompPerformance, "ss", "Verifying ", "data"));
}
BENCHMARK(ActivityNobodyListening);

// Consoles' listening ports, one per loopback address, drained by one
// thread: each connection is counted, read to its end and closed.
class ManyDrains {
public:
    explicit ManyDrains(int n) {
        epoll_.Reset(epoll_create1(EPOLL_CLOEXEC));
        for (int i = 0; i < n; ++i) {
            char address[32];
            std::snprintf(address, sizeof address, "127.0.%d.%d", 1 + i / 250, 1 + i % 250);
            platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            inet_pton(AF_INET, address, &a.sin_addr);
            socklen_t len = sizeof a;
            if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                listen(fd.Get(), 128) != 0 ||
                getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
                continue;
            Watch(fd.Get(), true);
            consoles_.push_back({address, ntohs(a.sin_port)});
            listeners_.push_back(std::move(fd));
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~ManyDrains() {
        stop_ = true;
        thread_.join();
    }
    struct Console {
        std::string address;
        unsigned port;
    };
    const std::vector<Console>& Consoles() const { return consoles_; }
    long Accepted() const { return accepted_.load(); }

private:
    void Watch(int fd, bool listener) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = (static_cast<uint64_t>(listener) << 32) | static_cast<uint32_t>(fd);
        epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &e);
    }
    void Run() {
        epoll_event events[64];
        char buffer[4096];
        while (!stop_) {
            const int n = epoll_wait(epoll_.Get(), events, 64, 50);
            for (int i = 0; i < n; ++i) {
                const int fd = static_cast<int>(events[i].data.u64 & 0xffffffff);
                if (events[i].data.u64 >> 32) {
                    for (int c; (c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                        accepted_.fetch_add(1);
                        Watch(c, false);
                    }
                    continue;
                }
                ssize_t got;
                while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) {
                }
                if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) close(fd);
            }
        }
    }
    platform::UniqueFd epoll_;
    std::vector<platform::UniqueFd> listeners_;
    std::vector<Console> consoles_;
    std::atomic<long> accepted_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Each iteration is one second of real time, the lines spread evenly over
// it; the feed's own clock is the real one, so the rate limit meets the
// load as it would in the monitor.
void FeedTwoHundredConsoles(benchmark::State& state) {
    Instance instance;
    ManyDrains drains(200);
    if (drains.Consoles().size() != 200) {
        state.SkipWithError("cannot listen on 200 loopback addresses");
        return;
    }
    for (const auto& c : drains.Consoles())
        console::ManageConsoleClient(console::kOpRunTimeOn, c.address.c_str(), c.port, nullptr,
                                     nullptr, nullptr);
    console::ManageConsoleClient(console::kOpStartedToAll, nullptr, 0, nullptr, nullptr, nullptr);
    if (console::RunTimeConsoleCount() != 200) {
        state.SkipWithError("not every console joined the feed");
        return;
    }
    const long linesPerSecond = state.range(0);
    const auto gap = std::chrono::nanoseconds(1000000000L / linesPerSecond);
    // Connections of the start announcement are not the feed's.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long acceptedBefore = drains.Accepted();
    double cpu = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < linesPerSecond; ++i) {
            // Only the reporting call counts: the bench's own sleeps between
            // lines would cost more than the feed at a thousand lines a second.
            const double cpuStart = ThreadCpuSeconds();
            ReportRunTimeActivity(console::kCompPerformance, "sl", "Sample line ", i);
            cpu += ThreadCpuSeconds() - cpuStart;
            std::this_thread::sleep_until(start + gap * (i + 1));
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last ones drained
    const double connections = static_cast<double>(drains.Accepted() - acceptedBefore);
    // The limit holds in every one-second window of each console, so a run
    // of T seconds may see 20 x (floor(T) + 1) per console at its edges.
    state.counters["connections_per_s"] = connections / seconds;
    state.counters["per_console_per_s"] = connections / seconds / 200;
    state.counters["cpu_pct_of_one_core"] = 100.0 * cpu / seconds;
    state.counters["us_cpu_per_connection"] = connections > 0 ? 1e6 * cpu / connections : 0;
    if (console::RunTimeConsoleCount() != 200) state.SkipWithError("a console left the table");
}
BENCHMARK(FeedTwoHundredConsoles)->Arg(20)->Arg(1000)->Iterations(5)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void ActivityOneConsole(benchmark::State& state) {
    Instance instance;
    ManyDrains drain(1);
    // Time moves 60 ms a line, so the feed's rate of 20 pushes a second
    // (the start lines among them) never drops one: every line measured is
    // a push.
    auto clock = std::make_shared<platform::ManualClock>();
    platform::SetClock(clock);
    const ManyDrains::Console& at = drain.Consoles().at(0);
    console::ManageConsoleClient(console::kOpRunTimeOn, at.address.c_str(), at.port, nullptr,
                                 nullptr, nullptr);
    console::ManageConsoleClient(console::kOpStartedToAll, nullptr, 0, nullptr, nullptr, nullptr);
    const long acceptedBefore = drain.Accepted();
    for (auto _ : state) {
        clock->Advance(60);
        if (!ReportRunTimeActivity(console::kCompPerformance, "ss", "Verifying ", "data"))
            state.SkipWithError("line dropped");
    }
    if (console::RunTimeConsoleCount() != 1) state.SkipWithError("the console left the table");
    platform::SetClock(nullptr);
    // Let the drain catch up before counting what it accepted.
    for (int i = 0; i < 200 && drain.Accepted() - acceptedBefore < state.iterations(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (drain.Accepted() - acceptedBefore < static_cast<long>(state.iterations()))
        state.SkipWithError("a line was not pushed");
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
