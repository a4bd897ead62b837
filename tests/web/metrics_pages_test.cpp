// "/metrics" and "/status.json" while the real sampling thread runs on
// scripted counters: the series and their values, promtool's verdict on
// the text, a real Prometheus scraping the web server and answering a
// query, the JSON of the status page, and the access list and logon gate.
#include "web/metrics_pages.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "../support/child_process.h"
#include "performance/perf_monitor.h"
#include "platform/unique_fd.h"
#include "scripted_source.h"
#include "state/metrics_counters.h"
#include "web_test_env.h"

namespace twrv::web::testing {
namespace {

namespace pm = twrv::performance;
using perf_test::ScriptedSource;

// Registry path below the product key, so ProductSubKey("Performance\\High CPU usage") yields
// kProductKey, a backslash, then that text.
std::string ProductSubKey(const std::string& sub) { return std::string(kProductKey) + "\\" + sub; }

// Runs `command` with `input` on its standard input; the exit status and
// the output (standard output and error).
int RunWithInput(const std::string& command, const std::string& input, const std::string& dir,
                 std::string* output) {
    // The file names are fixed, so a second call with the same `dir` overwrites the first call's
    // files. The output is read back before returning, so successive calls do not mix.
    const std::string in = dir + "/input.txt", out = dir + "/output.txt";
    WriteText(in, input);
    // The single quotes keep blanks in the paths together. "2>&1" has to follow the output
    // redirection, otherwise standard error would go to the test's own output instead of the file.
    const int rc = std::system((command + " < '" + in + "' > '" + out + "' 2>&1").c_str());
    *output = ReadText(out);
    // std::system returns a wait status, not an exit code. A shell killed by a signal, or one that
    // could not be started, becomes -1, which no exit code (0 to 255) can equal.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Fixture that lets the real sampler run on a scripted source and then parks it, so the pages are
// read while the thread is alive but its samples stand still. SampleOnce starts the thread and
// TearDown joins it, whichever way the test ended.
class MetricsPagesTest : public WebFixture {
protected:
    void SetUp() override {
        WebFixture::SetUp();
        // The monitor's state and the metric counters outlive a single test, so both are cleared
        // here for the exact values expected below.
        pm::ResetPerformanceMonitorState();
        state::ResetMetricsCounts();
        state::Settings().firstRun = 0;
        // A fixed starting tick. From here the sampler's own waits move the clock on, see
        // SampleOnce.
        clock_->SetTick(5000000);
        SetNumber("WebSessionLogon", 3);
    }
    // The thread is joined first because it still uses the counter source and the wait function,
    // and the wait function captures this fixture. Only then are the hooks and the check table put
    // back, and the base class is torn down last.
    void TearDown() override {
        FinishSampling();
        pm::SetCounterSource(nullptr);
        pm::SetSampleWait(nullptr);
        pm::BuiltInChecks() = pm::DefaultBuiltInChecks();
        pm::ResetPerformanceMonitorState();
        WebFixture::TearDown();
    }

    // Configures a built-in check through the registry. `name` is the key's name, which differs
    // from the name on the pages: "High CPU usage" shows up as "CPU Usage" with the id builtin1.
    static void EnableBuiltIn(const std::string& name, long threshold) {
        const std::string key = ProductSubKey("Performance\\" + name);
        twRVREG_WriteFlag(key.c_str(), "Enabled", 1);
        twRVREG_WriteNumber(key.c_str(), "Threshold", threshold);
        twRVREG_WriteNumber(key.c_str(), "AlertLevel", 1);
        twRVREG_WriteNumber(key.c_str(), "NonNotificationPeriod", 10);
    }
    // `n` selects the key CounterN and returns in the id, so 1 becomes custom1. `counter` is the
    // name under which the scripted source holds the values. With the comparison written here, 300
    // against a threshold of 250 counts as failing.
    static void AddCustom(int n, const std::string& name, const std::string& counter,
                          long threshold) {
        const std::string key = ProductSubKey("CustomPerformance\\Counter" + std::to_string(n));
        twRVREG_WriteFlag(key.c_str(), "Enabled", 1);
        twRVREG_WriteText(key.c_str(), "Name", name.c_str());
        twRVREG_WriteText(key.c_str(), "DisplayName", name.c_str());
        twRVREG_WriteText(key.c_str(), "ObjectName", "Test");
        twRVREG_WriteText(key.c_str(), "CounterName", counter.c_str());
        twRVREG_WriteText(key.c_str(), "DisplaySuffix", "ms");
        twRVREG_WriteNumber(key.c_str(), "Threshold", threshold);
        twRVREG_WriteNumber(key.c_str(), "ResultComparison", 2);
        twRVREG_WriteNumber(key.c_str(), "AlertLevel", 0);
    }

    // Runs the sampling thread through one cycle and holds it in its wait
    // (the performance lock free) until FinishSampling.
    void SampleOnce(std::shared_ptr<ScriptedSource> source) {
        twRVREG_WriteNumber(kProductKey, "PerfInterval", 30);
        pm::SetCounterSource(source);
        // Called on the sampling thread in place of a real sleep: the clock jumps by the requested
        // time and the call returns at once. The hook and the source must be set before the thread
        // starts.
        pm::SetSampleWait([this](uint32_t ms) {
            clock_->Advance(ms);
            // Between the first and the second wait lies a full pass of the sampler's loop, so at
            // the second one the samples are there to read.
            if (++waits_ == 2) {
                std::unique_lock<std::mutex> lock(mutex_);
                cycled_ = true;
                cv_.notify_all();
                // Blocks the sampler here until FinishSampling sets the flag. The limit keeps a
                // stuck test from holding the thread forever; either way the result is true, the
                // same answer a set stop event gives.
                cv_.wait_for(lock, std::chrono::seconds(120), [this] { return finish_; });
                return true;
            }
            return state::StopEvent().IsSet();
        });
        sampler_ = std::thread([] { pm::PerformanceCounter(nullptr); });
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate also covers a sampler that signalled before this thread began to wait.
        // ASSERT_TRUE returns from this helper on a timeout, and TearDown still joins the thread.
        ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(20), [this] { return cycled_; }));
    }
    void FinishSampling() {
        // Nothing to do when no sampler was started or it has already been joined, so TearDown can
        // call this for every test.
        if (!sampler_.joinable()) return;
        {
            // Setting the flag under the mutex means the sampler cannot miss it between testing
            // the predicate and going to sleep. The lock must be released before the join, because
            // the sampler needs it to leave its wait.
            std::lock_guard<std::mutex> lock(mutex_);
            finish_ = true;
        }
        cv_.notify_all();
        sampler_.join();
    }
    // CPU 95% over 90 (failing), memory fine, processes unavailable, and a
    // custom check over its threshold.
    void SampleTypicalChecks() {
        EnableBuiltIn("Memory low", 4000);
        EnableBuiltIn("High CPU usage", 90);
        EnableBuiltIn("High no. Running processes", 500);  // its counter cannot be added
        AddCustom(1, "Queue \"latency\"", "Latency", 250);
        auto source = std::make_shared<ScriptedSource>();
        // The memory check fails in the other direction from the CPU check: 8000 available against
        // a threshold of 4000 passes, while 95 against 90 fails.
        source->values["Available Bytes"] = {8000};
        source->values["% Processor Time"] = {95};
        source->values["Latency"] = {300};
        SampleOnce(source);
    }

    // Touched by the sampling thread alone, hence no lock. The two flags below are shared and
    // guarded by mutex_; one condition variable carries both signals, which is why each waiter
    // tests its own flag.
    int waits_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool cycled_ = false;
    bool finish_ = false;
    // Must be joined before the fixture is destroyed, since destroying a joinable std::thread
    // terminates the process.
    std::thread sampler_;
};

TEST_F(MetricsPagesTest, SeriesCarryTheLastJudgedSamples) {
    SampleTypicalChecks();
    state::ResetMetricsCounts();  // the sampling thread's own alerts
    // Alert type 8 is expected under the label "performance", and the two calls make its total 2.
    // The failing function's name below is likewise turned into a channel label, "email".
    state::CountAlertRaised(8);
    state::CountAlertRaised(8);
    state::CountChannelFailure("SendEMailMessageFromFile");
    const std::string text = MetricsText();
    // The closing newline in an expected line pins the whole value, so 95 does not match 950. The
    // unsent alerts entry stops after the blank because its value is not fixed here.
    for (const char* line : {
             "twrv_build_info{version=\"4.3\",computer=\"testhost\"} 1\n",
             "twrv_check_value{id=\"builtin1\",check=\"CPU Usage\",unit=\"%\"} 95\n",
             "twrv_check_failing{id=\"builtin1\",check=\"CPU Usage\",unit=\"%\"} 1\n",
             "twrv_check_threshold{id=\"builtin1\",check=\"CPU Usage\",unit=\"%\"} 90\n",
             "twrv_check_failing_samples{id=\"builtin1\",check=\"CPU Usage\",unit=\"%\"} 0\n",
             "twrv_check_failing{id=\"builtin2\",check=\"Available memory\",unit=\"b\"} 0\n",
             "twrv_check_value{id=\"builtin2\",check=\"Available memory\",unit=\"b\"} 8000\n",
             "twrv_check_available{id=\"builtin5\",check=\"No. Running processes\",unit=\"\"} 0\n",
             "twrv_check_value{id=\"custom1\",check=\"Queue \\\"latency\\\"\",unit=\"ms\"} 300\n",
             "twrv_check_failing{id=\"custom1\",check=\"Queue \\\"latency\\\"\",unit=\"ms\"} 1\n",
             "twrv_alerts_raised_total{error_type=\"performance\"} 2\n",
             "twrv_alert_channel_failures_total{channel=\"email\"} 1\n",
             "twrv_unsent_alerts ",
             "twrv_web_requests_total 0\n",
             "# TYPE twrv_alerts_raised_total counter\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // An unavailable check has no sample to show.
    EXPECT_EQ(text.find("twrv_check_value{id=\"builtin5\""), std::string::npos);

    // Skipping comes after the checks above, so they count even on a machine without promtool.
    if (access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool is not installed";
    std::string verdict;
    EXPECT_EQ(RunWithInput("/usr/bin/promtool check metrics", text, root_, &verdict), 0) << verdict;
}

TEST_F(MetricsPagesTest, LabelValuesAreUtf8AndEscaped) {
    EXPECT_EQ(AsUtf8("caf\xe9"), "caf\xc3\xa9");        // Latin-1 read as such
    EXPECT_EQ(AsUtf8("caf\xc3\xa9"), "caf\xc3\xa9");    // UTF-8 kept
    EXPECT_EQ(AsUtf8("\xc0\xaf"), "\xc3\x80\xc2\xaf");  // an overlong form is no UTF-8
    // One name with the three awkward cases: a newline, a backslash and a lone Latin-1 byte.
    AddCustom(1, "line\nbreak \\ and caf\xe9", "Latency", 250);
    auto source = std::make_shared<ScriptedSource>();
    source->values["Latency"] = {1};
    SampleOnce(source);
    const std::string text = MetricsText();
    // In the text the newline is a backslash and an n, the backslash is doubled, and the byte e9
    // has become c3 a9.
    EXPECT_NE(text.find("check=\"line\\nbreak \\\\ and caf\xc3\xa9\""), std::string::npos) << text;
    if (access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool is not installed";
    std::string verdict;
    EXPECT_EQ(RunWithInput("/usr/bin/promtool check metrics", text, root_, &verdict), 0) << verdict;
}

TEST_F(MetricsPagesTest, StatusJsonIsThePageContent) {
    // Before any cycle: the page's "no data".
    EXPECT_NE(StatusJson().find("\"state\":\"no_data\",\"checks\":[],\"custom_checks\":[]"),
              std::string::npos);
    SampleTypicalChecks();
    const std::string json = StatusJson();
    // Valid JSON with the page's rows, checked by Python's parser.
    const std::string script = root_ + "/check.py";
    // A failed assert or a parse error makes Python exit non-zero, with the traceback in the
    // captured output. The status of 50 percent is the threshold of 4000 against the 8000
    // available, and the unavailable check must be null rather than 0.
    WriteText(script,
              "import json, sys\n"
              "d = json.load(sys.stdin)\n"
              "c = {r['name']: r for r in d['checks']}\n"
              "u = {r['name']: r for r in d['custom_checks']}\n"
              "assert d['server'] == 'testhost' and d['state'] == 'ok', d\n"
              "assert c['CPU Usage']['value'] == 95 and c['CPU Usage']['failing'] is True, c\n"
              "assert c['CPU Usage']['threshold'] == 90, c\n"
              "assert c['Available memory']['status_percent'] == 50, c\n"
              "assert c['Available memory']['failing'] is False, c\n"
              "assert c['No. Running processes']['value'] is None, c\n"
              "assert u['Queue \"latency\"']['value'] == 300, u\n");
    std::string out;
    EXPECT_EQ(RunWithInput("/usr/bin/python3 '" + script + "'", json, root_, &out), 0)
        << out << "\n"
        << json;
}

TEST_F(MetricsPagesTest, ServedBehindTheAccessListAndTheLogonGate) {
    SampleTypicalChecks();
    StartServer();
    ASSERT_TRUE(WebServerListening());
    const std::string metrics = Exchange(port_, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    // rfind with position 0 can match only at the very start, so this is a prefix test. The reply
    // is HTTP/1.0 although the request says 1.1.
    EXPECT_EQ(metrics.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << metrics.substr(0, 200);
    EXPECT_EQ(HeaderValue(metrics, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(HeaderValue(metrics, "Content-Length"), std::to_string(Body(metrics).size()));
    // No web session is made for a scraper (it would push out the logons).
    EXPECT_EQ(HeaderValue(metrics, "Set-Cookie"), "");
    EXPECT_NE(Body(metrics).find("twrv_check_failing{id=\"builtin1\""), std::string::npos);
    // The one busy worker is the one serving this very request.
    EXPECT_NE(Body(metrics).find("twrv_web_workers_busy 1\n"), std::string::npos);

    const std::string json = Exchange(port_, "GET /status.json HTTP/1.0\r\n\r\n");
    EXPECT_EQ(HeaderValue(json, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(Body(json).rfind("{\"server\":\"testhost\"", 0), 0u) << json;
    // Calling MetricsText directly sends no request, so the total is just the two exchanges above.
    EXPECT_NE(MetricsText().find("twrv_web_requests_total 2\n"), std::string::npos);

    // Logon required for every page: the logon page instead.
    StopServer();
    ResetWebServerState();
    SetNumber("WebSessionLogon", 1);
    SetPassword("supervisor-pw");
    StartServer();
    EXPECT_EQ(Exchange(port_, "GET /metrics HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 302", 0), 0u);
    // A client outside the access list.
    StopServer();
    ResetWebServerState();
    // The logon setting goes back to the value that served the pages above, so the 403 can only
    // come from the access list, whose entry does not cover this client.
    SetNumber("WebSessionLogon", 3);
    ASSERT_EQ(twRVREG_WriteText(kWebAccessKey, "Address1", "10.9.8."), kRegOk);
    StartServer();
    EXPECT_EQ(Exchange(port_, "GET /status.json HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 403", 0), 0u);
}

TEST_F(MetricsPagesTest, PrometheusScrapesAndFindsTheFailingCheck) {
    if (access("/usr/bin/prometheus", X_OK) != 0) GTEST_SKIP() << "prometheus is not installed";
    SampleTypicalChecks();
    StartServer();
    ASSERT_TRUE(WebServerListening());
    const unsigned promPort = FreeLoopbackPort();
    const std::string config = root_ + "/prometheus.yml";
    // No metrics path is given because /metrics is Prometheus's default. The one second interval
    // replaces a default of a minute, which would outlast the polling below.
    WriteText(config,
              "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
              "scrape_configs:\n  - job_name: twrv\n    static_configs:\n"
              "      - targets: ['127.0.0.1:" +
                  std::to_string(port_) + "']\n");
    const std::string log = root_ + "/prometheus.log";
    const platform::UniqueFd logFd(
        ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // It dies with the test.
    testsupport::ChildProcess prometheus;
    ASSERT_TRUE(prometheus.Start(
        {"/usr/bin/prometheus", "--config.file=" + config, "--storage.tsdb.path=" + root_ + "/tsdb",
         "--web.listen-address=127.0.0.1:" + std::to_string(promPort)},
        {.out = logFd.Get(), .err = logFd.Get(), .deathSignal = SIGKILL}));
    // The query Prometheus answers once it has scraped the monitor.
    const std::string query =
        "GET /api/v1/query?query=twrv_check_failing%7Bcheck%3D%22CPU%20Usage%22%7D HTTP/1.0\r\n"
        "Host: 127.0.0.1\r\n\r\n";
    std::string answer;
    // Until the first scrape is stored the result list is empty, so the query is repeated, with up
    // to 30 seconds of pauses (300 times 100 ms). Decoded, it asks for
    // twrv_check_failing{check="CPU Usage"}.
    for (int i = 0; i < 300; ++i) {
        answer = Exchange(promPort, query, 2000);
        if (answer.find("\"result\":[{") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(answer.find("\"job\":\"twrv\""), std::string::npos)
        << answer << "\n"
        << ReadText(root_ + "/prometheus.log");
    EXPECT_NE(answer.find("\"id\":\"builtin1\""), std::string::npos) << answer;
    // Prometheus gives a sample as a timestamp and a quoted value, so this ending means the value
    // is 1, failing.
    EXPECT_NE(answer.find(",\"1\"]"), std::string::npos) << answer;
}

}  // namespace
}  // namespace twrv::web::testing
