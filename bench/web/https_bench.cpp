// The status page over HTTPS beside plain HTTP, 10 clients at once: plain,
// each answer on a connection of its own (the plain port closes after each
// answer, as it always has); HTTPS the same way, the clients resuming their
// TLS session as a browser does; and HTTPS on kept connections (HTTP/1.1,
// the server's limit of answers a connection, then a resumed connection),
// as a browser or a scraper uses the HTTPS port. The page is a stand-in of
// the status page's size (8 KiB), so the figures compare the transports,
// not the page builder. Printed at the end: the rates, the share of resumed
// handshakes, the kept connections beside plain (the targets: HTTPS answers
// a second at least half the plain ones, CPU per answer at most 1.5 times
// the plain one), and the CPU time per answer of the server's threads (the
// loop and page workers, the TLS workers) and of the benchmark's own
// clients (from /proc and the clients' thread clocks): the clients share
// the machine with the server, so on few cores they take CPU the server
// would have.
// BENCH_TLS12=1 makes the clients speak TLS 1.2.
//
// With BENCH_HTTPS_PORT set the clients fetch the real status page of a
// running monitor instead (bench/web/https_status.sh starts one): no server
// of its own; BENCH_PLAIN_PORT and BENCH_HTTPS_PORT are the monitor's two
// ports, BENCH_CA the CA file its certificate is checked against,
// BENCH_SERVER_PID its process (CPU per answer from /proc/PID/task),
// BENCH_COOKIE and BENCH_HTTPS_COOKIE optional "Cookie: ..." header lines
// of each port. Only complete answers carrying values count: a page without
// BENCH_VALUES (default "Custom Performance Monitoring") or with the busy
// row is counted apart and left out of the rate.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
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
// The runs: plain, HTTPS a connection per answer, HTTPS on kept connections.
enum Mode { kPlain, kHttps, kKept, kModes };
const char* const kModeNames[kModes] = {"plain", "HTTPS", "HTTPS kept"};
const std::string kRequest = "GET /PerfStatus.htm HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kKeptRequest = "GET /PerfStatus.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
std::string g_request[kModes] = {kRequest, kRequest, kKeptRequest};

// The running monitor's page (external mode): its process, the text that
// shows values, and what was wrong with the answers left out.
bool g_external = false;
std::string g_taskDir = "/proc/self/task";
std::string g_valuesMarker = "Custom Performance Monitoring";
std::atomic<long> g_good[kModes] = {};  // of the current run
std::atomic<long> g_total[kModes] = {}, g_busy[kModes] = {}, g_noValues[kModes] = {},
                  g_incomplete[kModes] = {};  // over all runs

unsigned g_port = 0, g_httpsPort = 0;
SSL_CTX* g_client = nullptr;
double g_rate[kModes] = {};  // answers per second
std::atomic<long> g_resumed{0}, g_handshakes{0};  // of the HTTPS run
std::atomic<long> g_keptConnections{0};           // of the kept run
constexpr const char* kClientName = "bench-client";

// CPU seconds of each thread of the server (this process, or the running
// monitor): tid -> (name, seconds).
using ThreadTimes = std::map<std::string, std::pair<std::string, double>>;
ThreadTimes ReadThreadTimes() {
    ThreadTimes out;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    DIR* dir = ::opendir(g_taskDir.c_str());
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(g_taskDir + "/" + e->d_name + "/stat");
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
CpuShare g_cpu[kModes];
double g_answers[kModes] = {};
std::atomic<long long> g_clientNs[kModes] = {};  // the clients' own CPU time, per run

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

// Whether an answer counts: the stand-in page's size, or (external mode) a
// complete 200 answer (as long as its Content-Length says, the page closed)
// carrying values. What fails is counted by its kind.
bool AnswerOk(std::size_t size, const std::string& answer, int mode) {
    ++g_total[mode];
    if (!g_external) return size >= 8192;
    const std::size_t head = answer.find("\r\n\r\n");
    bool complete = answer.rfind("HTTP/1.", 0) == 0 && answer.find(" 200 ") < head &&
                    head != std::string::npos;
    if (complete) {
        const std::size_t at = answer.find("\r\nContent-Length:");
        if (at < head) {
            const long length = std::atol(answer.c_str() + at + 17);
            complete = answer.size() - head - 4 == static_cast<std::size_t>(length);
        }
        const std::size_t end = answer.rfind("</html>");
        complete = complete && end != std::string::npos && answer.size() - end <= 16;
    }
    if (!complete) {
        ++g_incomplete[mode];
        return false;
    }
    if (answer.find("currently busy", head) != std::string::npos) {
        ++g_busy[mode];
        return false;
    }
    if (answer.find(g_valuesMarker, head) == std::string::npos) {
        ++g_noValues[mode];
        return false;
    }
    return true;
}

std::size_t PlainGet(std::string* answer = nullptr) {
    return twrv::bench::Exchange(g_port, g_request[kPlain], answer);
}

// One HTTPS answer, resuming *session when there is one and keeping the
// newest session for the next call; with answer, its bytes are kept there.
std::size_t HttpsGet(SSL_SESSION** session, std::string* answer = nullptr) {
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
        const std::string& request = g_request[kHttps];
        if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
            char buf[65536];
            int n;
            while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) {
                total += static_cast<std::size_t>(n);
                if (answer) answer->append(buf, static_cast<std::size_t>(n));
            }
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

// A client's kept HTTPS connection: answers one after another, each read by
// its Content-Length; a new connection (resuming the session) when the
// server has ended the last one.
class KeptConnection {
public:
    KeptConnection() = default;
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;
    ~KeptConnection() {
        Drop();
        if (session_) SSL_SESSION_free(session_);
    }
    // One answer; its bytes in *answer.
    std::size_t Get(std::string* answer) {
        answer->clear();
        if (!ssl_ && !Open()) return 0;
        const std::string& request = g_request[kKept];
        if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) <= 0) {
            Drop();
            return 0;
        }
        std::size_t want = 0;
        for (;;) {
            const std::size_t head = answer->find("\r\n\r\n");
            if (want == 0 && head != std::string::npos) {
                const std::size_t at = answer->find("\r\nContent-Length: ");
                if (at > head) break;  // no length: cannot be kept
                want = head + 4 + std::strtoul(answer->c_str() + at + 18, nullptr, 10);
            }
            if (want != 0 && answer->size() >= want) break;
            char buf[65536];
            const int n = SSL_read(ssl_, buf, sizeof buf);
            if (n <= 0) break;
            answer->append(buf, static_cast<std::size_t>(n));
        }
        const std::size_t head = answer->find("\r\n\r\n");
        if (want == 0 || answer->size() != want ||
            answer->find("\r\nConnection: keep-alive\r\n") > head)
            Drop();
        return answer->size();
    }

private:
    bool Open() {
        fd_ = twrv::bench::ConnectLoopback(g_httpsPort);
        if (fd_ < 0) return false;
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ssl_ = SSL_new(g_client);
        SSL_set_fd(ssl_, fd_);
        if (session_) SSL_set_session(ssl_, session_);
        if (SSL_connect(ssl_) != 1) {
            Drop();
            return false;
        }
        ++g_keptConnections;
        return true;
    }
    void Drop() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            if (SSL_SESSION* s = SSL_get1_session(ssl_)) {
                if (session_) SSL_SESSION_free(session_);
                session_ = s;
            }
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    SSL* ssl_ = nullptr;
    SSL_SESSION* session_ = nullptr;
};

void Run(benchmark::State& state, Mode mode) {
    pthread_setname_np(pthread_self(), kClientName);  // apart from the server's threads
    SSL_SESSION* session = nullptr;
    KeptConnection kept;
    int failed = 0;
    ThreadTimes before;
    if (state.thread_index() == 0) {
        // Before the loop's start barrier: no client of this run counts yet.
        g_clientNs[mode] = 0;
        g_good[mode] = 0;
        if (mode == kKept) g_keptConnections = 0;
        before = ReadThreadTimes();
    }
    std::string answer;
    std::string* keep = g_external ? &answer : nullptr;  // the kept run reads by its length
    const long long cpuStart = ThreadCpuNs();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        answer.clear();
        const std::size_t size = mode == kKept    ? kept.Get(&answer)
                                 : mode == kHttps ? HttpsGet(&session, keep)
                                                  : PlainGet(keep);
        if (AnswerOk(size, answer, mode))
            ++g_good[mode];
        else if (!g_external)
            ++failed;
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_clientNs[mode] += ThreadCpuNs() - cpuStart;
    if (session) SSL_SESSION_free(session);
    if (failed) state.SkipWithError("an answer failed");
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0 && secs > 0) {
        // After the loop's end barrier: every client's answers are counted.
        const double answers = static_cast<double>(g_good[mode].load());
        g_rate[mode] = answers / secs;
        g_answers[mode] = answers;
        g_cpu[mode] = PerAnswer(before, ReadThreadTimes(), answers);
    }
}

void BM_StatusPlain(benchmark::State& state) { Run(state, kPlain); }
void BM_StatusHttpsResumed(benchmark::State& state) { Run(state, kHttps); }
void BM_StatusHttpsKept(benchmark::State& state) { Run(state, kKept); }
BENCHMARK(BM_StatusPlain)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(kClients);
BENCHMARK(BM_StatusHttpsResumed)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(kClients);
BENCHMARK(BM_StatusHttpsKept)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(kClients);

// The ports, CA, process and cookies of a running monitor (external mode);
// false with a message when one is missing.
bool UseRunningMonitor(std::string* caFile) {
    const char* plain = std::getenv("BENCH_PLAIN_PORT");
    const char* https = std::getenv("BENCH_HTTPS_PORT");
    const char* ca = std::getenv("BENCH_CA");
    const char* pid = std::getenv("BENCH_SERVER_PID");
    if (!plain || !https || !ca || !pid) {
        std::fprintf(stderr, "https bench: BENCH_HTTPS_PORT needs BENCH_PLAIN_PORT, BENCH_CA "
                             "and BENCH_SERVER_PID\n");
        return false;
    }
    g_external = true;
    g_port = static_cast<unsigned>(std::atoi(plain));
    g_httpsPort = static_cast<unsigned>(std::atoi(https));
    *caFile = ca;
    g_taskDir = std::string("/proc/") + pid + "/task";
    if (const char* v = std::getenv("BENCH_VALUES"); v && *v) g_valuesMarker = v;
    const char* cookies[kModes] = {std::getenv("BENCH_COOKIE"), std::getenv("BENCH_HTTPS_COOKIE"),
                                   std::getenv("BENCH_HTTPS_COOKIE")};
    for (int i = 0; i < kModes; ++i) {
        const std::string c = cookies[i] ? cookies[i] : "";
        if (!c.empty() && c.find_first_of("\r\n") == std::string::npos)
            g_request[i] = std::string("GET /PerfStatus.htm HTTP/1.") + (i == kKept ? "1" : "0") +
                           "\r\nHost: 127.0.0.1\r\n" + c + "\r\n\r\n";
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, caFile;
    twrv::testing::TestPki pki;
    std::thread server;
    twrv::web::PageBuilders builders;
    const std::string page = "<html>" + std::string(8192, 's') + "</html>";
    if (std::getenv("BENCH_HTTPS_PORT")) {
        if (!UseRunningMonitor(&caFile)) return 2;
    } else {
        root = twrv::bench::MakeInstance("twrv-bench-https");
        if (root.empty()) return 1;
        std::string why;
        if (!pki.Make(&why)) {
            std::fprintf(stderr, "https bench: %s\n", why.c_str());
            return 1;
        }
        caFile = pki.Path("ca.pem");
        twrv::state::MonitorSettings& st = twrv::state::Settings();
        twRVREG_WriteNumber(kProductKey, "WebSessionLogon", 3);
        g_httpsPort = twrv::bench::FreeLoopbackPort();
        twRVREG_WriteNumber(kProductKey, "WebServerHTTPSPort", static_cast<long>(g_httpsPort));
        twRVREG_WriteText(kProductKey, "WebServerCertificateFile", pki.Path("good.pem").c_str());
        twRVREG_WriteText(kProductKey, "WebServerKeyFile", pki.Path("good.key").c_str());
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
        twrv::platform::ini::WriteString(st.home + "/twRVWebServer.ini", "RavelinPerformance",
                                         "Port", std::to_string(g_port));
        twrv::state::ResumeComponents();
        server = std::thread([] { twrv::web::EmbeddedWebServer(); });
    }

    g_client = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(g_client, TLS1_2_VERSION);
    // BENCH_TLS12=1: TLS 1.2 clients, whose resumption needs no key exchange.
    if (const char* v = std::getenv("BENCH_TLS12"); v && *v == '1')
        SSL_CTX_set_max_proto_version(g_client, TLS1_2_VERSION);
    SSL_CTX_load_verify_locations(g_client, caFile.c_str(), nullptr);
    SSL_CTX_set_verify(g_client, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(g_client, SSL_SESS_CACHE_CLIENT);
    SSL_SESSION* probe = nullptr;
    for (int i = 0; i < 1000 && (PlainGet() == 0 || HttpsGet(&probe) == 0); ++i) usleep(5000);
    if (probe) SSL_SESSION_free(probe);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_rate[kPlain] > 0 && g_rate[kHttps] > 0) {
        std::printf("status page, %d clients: plain %.0f/s, HTTPS a connection per answer "
                    "%.0f/s (%ld of %ld handshakes resumed): %.2f x plain\n",
                    kClients, g_rate[kPlain], g_rate[kHttps], g_resumed.load(),
                    g_handshakes.load(), g_rate[kHttps] / g_rate[kPlain]);
    }
    for (int i = 0; i < kModes; ++i) {
        if (g_rate[i] <= 0) continue;
        g_cpu[i].clients = static_cast<double>(g_clientNs[i].load()) / 1e3 / g_answers[i];
        std::printf("CPU per %s answer: %s %.0f us (loop and pages %.0f, TLS workers %.0f), "
                    "benchmark clients %.0f us\n",
                    kModeNames[i], g_external ? "monitor process" : "server",
                    g_cpu[i].server + g_cpu[i].tls, g_cpu[i].server,
                    g_cpu[i].tls, g_cpu[i].clients);
    }
    if (g_rate[kPlain] > 0 && g_rate[kKept] > 0) {
        const double plainCpu = g_cpu[kPlain].server + g_cpu[kPlain].tls;
        const double keptCpu = g_cpu[kKept].server + g_cpu[kKept].tls;
        std::printf("kept HTTPS beside plain (%.1f answers a connection): answers a second %.0f "
                    "vs %.0f = %.2f x plain (target >= 0.5); %s CPU per answer %.0f vs %.0f us "
                    "= %.2f x plain (target <= 1.5)\n",
                    g_answers[kKept] / static_cast<double>(std::max(1L, g_keptConnections.load())),
                    g_rate[kKept], g_rate[kPlain], g_rate[kKept] / g_rate[kPlain],
                    g_external ? "monitor" : "server", keptCpu, plainCpu,
                    plainCpu > 0 ? keptCpu / plainCpu : 0.0);
    }
    if (g_external) {
        for (int i = 0; i < kModes; ++i) {
            std::printf("%s answers left out (all runs): %ld incomplete, %ld busy rows, %ld "
                        "without values, of %ld\n",
                        kModeNames[i], g_incomplete[i].load(), g_busy[i].load(),
                        g_noValues[i].load(), g_total[i].load());
        }
    } else {
        twrv::web::ShutDownWebListener();
        server.join();
    }
    SSL_CTX_free(g_client);
    if (!root.empty()) { std::error_code ignored; std::filesystem::remove_all(root, ignored); }
    return g_incomplete[kPlain] + g_incomplete[kHttps] + g_incomplete[kKept] > 0 ? 1 : 0;
}
