// The status page over HTTPS beside plain HTTP, 10 clients at once, each
// answer on a connection of its own (the server closes after each answer,
// as it always has): the HTTPS clients resume their TLS session, as a
// browser does. The page is a stand-in of the status page's size (8 KiB),
// so the figures compare the transports, not the page builder. Printed at
// the end: both rates, the share of resumed handshakes and the ratio (the
// target: HTTPS at least half the plain rate), and the CPU time per answer
// of the server's threads (the loop and page workers, the TLS workers) and
// of the benchmark's own clients (from /proc and the clients' thread
// clocks): the clients share the machine with the server, so on few cores
// they take CPU the server would have.
// BENCH_TLS12=1 makes the clients speak TLS 1.2.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "bench_instance.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "test_pki.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/scramble_key.h"
#include "twRVREG/twRVREG.h"
#include "web/page_builders.h"
#include "web/web_server.h"

namespace {

constexpr int kClients = 10;
const std::string kRequest = "GET /PerfStatus.htm HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

unsigned g_port = 0, g_httpsPort = 0;
SSL_CTX* g_client = nullptr;
double g_rate[2] = {0, 0};  // answers per second: plain, HTTPS
std::atomic<long> g_resumed{0}, g_handshakes{0};
constexpr const char* kClientName = "bench-client";

// CPU seconds of each thread of this process: tid -> (name, seconds).
using ThreadTimes = std::map<std::string, std::pair<std::string, double>>;
ThreadTimes ReadThreadTimes() {
    ThreadTimes out;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(f, line)) continue;
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::atof(field.c_str());
            if (i == 15) stime = std::atof(field.c_str());
        }
        out[e->d_name] = {line.substr(open + 1, close - open - 1), (utime + stime) / tick};
    }
    ::closedir(dir);
    return out;
}

// CPU per answer of one run, by thread group, in microseconds.
struct CpuShare {
    double server = 0, tls = 0, clients = 0;
};
CpuShare g_cpu[2];
double g_answers[2] = {0, 0};
std::atomic<long long> g_clientNs[2] = {0, 0};  // the clients' own CPU time, per run

long long ThreadCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

CpuShare PerAnswer(const ThreadTimes& before, const ThreadTimes& after, double answers) {
    CpuShare c;
    if (answers <= 0) return c;
    for (const auto& [tid, named] : after) {
        const auto it = before.find(tid);
        const double used = named.second - (it != before.end() ? it->second.second : 0.0);
        if (named.first == kClientName) continue;  // they count their own time
        (named.first == "twrv-tls" ? c.tls : c.server) += used * 1e6 / answers;
    }
    return c;
}

std::size_t PlainGet() { return twrv::bench::Exchange(g_port, kRequest); }

// One HTTPS answer, resuming *session when there is one and keeping the
// newest session for the next call.
std::size_t HttpsGet(SSL_SESSION** session) {
    const int fd = twrv::bench::ConnectLoopback(g_httpsPort);
    if (fd < 0) return 0;
    const int one = 1;  // as browsers do
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = SSL_new(g_client);
    SSL_set_fd(ssl, fd);
    if (*session) SSL_set_session(ssl, *session);
    std::size_t total = 0;
    if (SSL_connect(ssl) == 1) {
        ++g_handshakes;
        if (SSL_session_reused(ssl)) ++g_resumed;
        if (SSL_write(ssl, kRequest.data(), static_cast<int>(kRequest.size())) > 0) {
            char buf[65536];
            int n;
            while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) total += static_cast<std::size_t>(n);
        }
        // A session ended without close_notify is marked not resumable.
        SSL_shutdown(ssl);
        if (SSL_SESSION* s = SSL_get1_session(ssl)) {
            if (*session) SSL_SESSION_free(*session);
            *session = s;
        }
    }
    SSL_free(ssl);
    ::close(fd);
    return total;
}

void Run(benchmark::State& state, bool https) {
    pthread_setname_np(pthread_self(), kClientName);  // apart from the server's threads
    SSL_SESSION* session = nullptr;
    int failed = 0;
    ThreadTimes before;
    if (state.thread_index() == 0) {
        g_clientNs[https ? 1 : 0] = 0;
        before = ReadThreadTimes();
    }
    const long long cpuStart = ThreadCpuNs();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if ((https ? HttpsGet(&session) : PlainGet()) < 8192) ++failed;
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_clientNs[https ? 1 : 0] += ThreadCpuNs() - cpuStart;
    if (session) SSL_SESSION_free(session);
    if (failed) state.SkipWithError("an answer failed");
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0 && secs > 0) {
        const double answers = static_cast<double>(state.iterations()) * state.threads();
        g_rate[https ? 1 : 0] = answers / secs;
        g_answers[https ? 1 : 0] = answers;
        g_cpu[https ? 1 : 0] = PerAnswer(before, ReadThreadTimes(), answers);
    }
}

void BM_StatusPlain(benchmark::State& state) { Run(state, false); }
void BM_StatusHttpsResumed(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_StatusPlain)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(kClients);
BENCHMARK(BM_StatusHttpsResumed)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(kClients);

}  // namespace

int main(int argc, char** argv) {
    const std::string root = twrv::bench::MakeInstance("twrv-bench-https");
    if (root.empty()) return 1;
    twrv::testing::TestPki pki;
    std::string why;
    if (!pki.Make(&why)) {
        std::fprintf(stderr, "https bench: %s\n", why.c_str());
        return 1;
    }
    twrv::state::MonitorSettings& st = twrv::state::Settings();
    twRVREG_WriteNumber(kProductKey, "WebSessionLogon", 3);
    g_httpsPort = twrv::bench::FreeLoopbackPort();
    twRVREG_WriteNumber(kProductKey, "WebServerHTTPSPort", static_cast<long>(g_httpsPort));
    twRVREG_WriteText(kProductKey, "WebServerCertificateFile", pki.Path("good.pem").c_str());
    twRVREG_WriteText(kProductKey, "WebServerKeyFile", pki.Path("good.key").c_str());
    twrv::web::PageBuilders builders;
    const std::string page = "<html>" + std::string(8192, 's') + "</html>";
    builders.status = [&page](const twrv::web::PageRequest& req) {
        *req.out << page;
        return 1;
    };
    twrv::web::InstallPageBuilders(builders);

    twrv::web::WebServerSeams seams;
    seams.bindAddress = "127.0.0.1";
    seams.workerWaitMs = 10000;
    twrv::web::SetSeams(seams);
    g_port = twrv::bench::FreeLoopbackPort();
    twrv::platform::ini::WriteString(st.home + "/twRVWebServer.ini", "RavelinPerformance", "Port",
                                     std::to_string(g_port));
    twrv::state::ResumeComponents();
    std::thread server([] { twrv::web::EmbeddedWebServer(); });

    g_client = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(g_client, TLS1_2_VERSION);
    // BENCH_TLS12=1: TLS 1.2 clients, whose resumption needs no key exchange.
    if (const char* v = std::getenv("BENCH_TLS12"); v && *v == '1')
        SSL_CTX_set_max_proto_version(g_client, TLS1_2_VERSION);
    SSL_CTX_load_verify_locations(g_client, pki.Path("ca.pem").c_str(), nullptr);
    SSL_CTX_set_verify(g_client, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(g_client, SSL_SESS_CACHE_CLIENT);
    SSL_SESSION* probe = nullptr;
    for (int i = 0; i < 1000 && (PlainGet() == 0 || HttpsGet(&probe) == 0); ++i) usleep(5000);
    if (probe) SSL_SESSION_free(probe);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_rate[0] > 0 && g_rate[1] > 0) {
        std::printf("status page, %d clients: plain %.0f/s, HTTPS %.0f/s (%ld of %ld handshakes "
                    "resumed): HTTPS = %.2f x plain (target >= 0.5)\n",
                    kClients, g_rate[0], g_rate[1], g_resumed.load(), g_handshakes.load(),
                    g_rate[1] / g_rate[0]);
    }
    for (int i = 0; i < 2; ++i) {
        if (g_rate[i] <= 0) continue;
        g_cpu[i].clients = static_cast<double>(g_clientNs[i].load()) / 1e3 / g_answers[i];
        std::printf("CPU per %s answer: server %.0f us (loop and pages %.0f, TLS workers %.0f), "
                    "benchmark clients %.0f us\n",
                    i ? "HTTPS" : "plain", g_cpu[i].server + g_cpu[i].tls, g_cpu[i].server,
                    g_cpu[i].tls, g_cpu[i].clients);
    }
    twrv::web::ShutDownWebListener();
    server.join();
    SSL_CTX_free(g_client);
    std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
