// The sampling thread and the judging of samples: the evaluation rules as a
// table driven through the counter seam, the thread against scripted
// counters and against this machine's real counters, with no real waiting.
#include "performance/perf_monitor.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

#include "alerts/alert_records.h"
#include "perf_test_env.h"
#include "scripted_source.h"
#include "performance/config_status.h"
#include "performance/perf_log.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "shared/automatic_responses.h"

namespace pm = twrv::performance;
using perf_test::Key;
using perf_test::ReadFile;

namespace {

class MonitorTest : public perf_test::PerfTest {
protected:
    void SetUp() override {
        PerfTest::SetUp();
        pm::ResetPerformanceMonitorState();
        twrv::shared::ResetRebootInProgress();
        twrv::alerts::ResetAlertDateFormat();
        twrv::state::Settings().firstRun = 0;
        clock_->SetTick(5000000);
    }
    void TearDown() override {
        pm::SetCounterSource(nullptr);
        pm::SetSampleWait(nullptr);
        twrv::shared::SetCommandWait(nullptr);
        PerfTest::TearDown();
    }
    std::string Record(int n, const char* key) {
        return twrv::platform::ini::GetString(root_ + "/data/PRF" + std::to_string(n) + ".err",
                                              "Default", key, "");
    }
    int RecordCount() {
        int n = 0;
        while (perf_test::fs::exists(root_ + "/data/PRF" + std::to_string(n + 1) + ".err")) ++n;
        return n;
    }
    static pm::CheckRecord Check(uint32_t comparison, int64_t threshold, uint32_t before = 0) {
        pm::CheckRecord r;
        r.enabled = true;
        r.name = "CPU Usage";
        r.displaySuffix = " %";
        r.comparison = comparison;
        r.threshold = threshold;
        r.countBeforeAction = before;
        r.alertLevel = 1;
        return r;
    }
    // One sample as the loop judges it: only when the check is due.
    void Sample(pm::CheckRecord& r, int64_t v) {
        if (pm::IsCheckDue(clock_->TickMs(), r.lastActionTime, r.nonNotificationPeriod))
            pm::CheckCounterForError(r, v, clock_->TickMs());
    }
};

TEST_F(MonitorTest, ComparisonsJudgeAndReportTheValue) {
    struct Case {
        uint32_t comparison;
        int64_t threshold, sample;
        bool fails;
        const char* reported;
    };
    const Case cases[] = {
        {1, 5, 5, true, "5"},     {1, 5, 6, false, ""},     {2, 90, 91, true, "91"},
        {2, 90, 90, false, ""},   {3, 500, 499, true, "499"}, {3, 500, 500, false, ""},
        {4, 20, 85, true, "15"},  {4, 20, 70, false, ""},    {5, 10, 0, false, ""},
        {5, 10, 3, true, "3"},    {6, 10, 3, false, ""},     {0, 10, 99, false, ""},
        {2, -1, 0, true, "0"},
    };
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.comparison << " " << c.threshold << " " << c.sample);
        pm::CheckRecord r = Check(c.comparison, c.threshold);
        int64_t v = c.sample;
        pm::CheckCounterForError(r, v, clock_->TickMs());
        ASSERT_EQ(RecordCount(), expected + (c.fails ? 1 : 0));
        if (!c.fails) continue;
        ++expected;
        EXPECT_EQ(Record(expected, "ErrorType"), "8");
        EXPECT_EQ(Record(expected, "ErrorTitle"), "CPU Usage");
        EXPECT_EQ(Record(expected, "AdditionalInfo1"), "CPU Usage");
        EXPECT_EQ(Record(expected, "AdditionalInfo2"), std::to_string(c.threshold));
        EXPECT_EQ(Record(expected, "AdditionalInfo3"), c.reported);
        EXPECT_EQ(Record(expected, "Message"),
                  "The performance check CPU Usage failed on this server. The threshold value "
                  "is " + std::to_string(c.threshold) + " %, but the actual value is " +
                      c.reported + " % ...");
        EXPECT_EQ(r.lastActionTime, clock_->TickMs());
    }
}

TEST_F(MonitorTest, DeltaChecksCompareTheChangeSinceThePrimedValue) {
    pm::CheckRecord r = Check(2, 0);
    r.delta = true;
    r.previousRawValue = 1000;  // as primed by the initial fetch
    Sample(r, 1000);            // did not move: 0, passes
    EXPECT_EQ(RecordCount(), 0);
    Sample(r, 1007);
    ASSERT_EQ(RecordCount(), 1);
    EXPECT_EQ(Record(1, "AdditionalInfo3"), "7");
    EXPECT_EQ(r.previousRawValue, 1007);
}

TEST_F(MonitorTest, WorkedSequenceCountsActsAndStaysQuietForTheNonNotificationPeriod) {
    pm::CheckRecord r = Check(2, 90, 2);
    r.nonNotificationPeriod = 10;
    const int expectedAlerts[] = {0, 0, 1, 1, 1};
    for (int i = 0; i < 5; ++i) {  // 30-second interval: 5 samples in 2.5 minutes
        Sample(r, 95);
        EXPECT_EQ(RecordCount(), expectedAlerts[i]) << "sample " << i + 1;
        clock_->Advance(30000);
    }
    // Ten minutes after the alert the check is judged again, counting from 0.
    clock_->SetTick(r.lastActionTime + 10 * 60000);
    Sample(r, 95);
    Sample(r, 95);
    EXPECT_EQ(RecordCount(), 1);
    Sample(r, 95);
    EXPECT_EQ(RecordCount(), 2);
    // A passing sample clears the count.
    r.lastActionTime = 0;
    Sample(r, 95);
    Sample(r, 10);
    EXPECT_EQ(r.failureCount, 0u);
}

TEST_F(MonitorTest, DueTestAcrossTheTickWrap) {
    struct Case {
        uint32_t tick, last, minutes;
        int due;
    };
    const Case cases[] = {
        {100, 0, 10, 1},
        {600000, 1, 10, 0},
        {600001, 1, 10, 1},
        {5000, 0xFFFFFFFFu - 594999, 10, 1},  // wrapped: 600000 ms have passed
        {5000, 0xFFFFFFFFu - 100, 10, 0},
        {7, 7, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pm::IsCheckDue(c.tick, c.last, c.minutes), c.due) << c.tick << " " << c.last;
}

TEST_F(MonitorTest, ResponseIsJudgedAtTheNextSample) {
    twrv::shared::SetCommandWait(
        [](int, unsigned, int*) { return twrv::shared::CommandWait::Exited; });
    struct Case {
        long notifyRunning;
        int64_t nextSample;
        const char* expectedStart;  // of the second record's message, "" for none
    };
    const Case cases[] = {
        {1, 10, "Automatic response was successful. The performance check CPU Usage failed "
                "previously on this server."},
        {0, 10, ""},
        {0, 95, "Automatic response failed. The performance check CPU Usage failed on this "
                "server and was not corrected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notifyRunning);
        TearDown();
        SetUp();
        twrv::shared::SetCommandWait(
            [](int, unsigned, int*) { return twrv::shared::CommandWait::Exited; });
        twrv::state::Settings().notifyRunningActions = c.notifyRunning;
        pm::CheckRecord r = Check(2, 90);
        r.action = pm::kActionRunCommand;
        r.command = "true";
        Sample(r, 95);
        EXPECT_TRUE(r.responsePending);
        EXPECT_EQ(RecordCount(), 0);
        Sample(r, c.nextSample);
        EXPECT_FALSE(r.responsePending);
        if (*c.expectedStart == 0) {
            EXPECT_EQ(RecordCount(), 0);
        } else {
            ASSERT_EQ(RecordCount(), 1);
            EXPECT_EQ(Record(1, "Message").rfind(c.expectedStart, 0), 0u) << Record(1, "Message");
        }
    }
}

using perf_test::ScriptedSource;

// Lets the thread run a number of waits, moving the clock instead of sleeping.
class ThreadRun {
public:
    ThreadRun(std::shared_ptr<twrv::platform::ManualClock> clock, int cycles)
        : clock_(std::move(clock)), left_(cycles) {
        pm::SetSampleWait([this](uint32_t ms) {
            clock_->Advance(ms);
            onWait(++waits);
            if (--left_ <= 0) twrv::state::StopEvent().Set();
            return twrv::state::StopEvent().IsSet();
        });
    }
    void Run() {
        std::thread t([] { pm::PerformanceCounter(nullptr); });
        t.join();
    }
    std::function<void(int)> onWait = [](int) {};
    int waits = 0;

private:
    std::shared_ptr<twrv::platform::ManualClock> clock_;
    int left_;
};

void WriteCustomCounter(int n, const char* object, const char* counter, long threshold,
                        const char* name) {
    const std::string key = Key("CustomPerformance\\Counter" + std::to_string(n));
    twRVREG_WriteFlag(key.c_str(), "Enabled", 1);
    twRVREG_WriteText(key.c_str(), "Name", name);
    twRVREG_WriteText(key.c_str(), "DisplayName", name);
    twRVREG_WriteText(key.c_str(), "ObjectName", object);
    twRVREG_WriteText(key.c_str(), "CounterName", counter);
    twRVREG_WriteNumber(key.c_str(), "Threshold", threshold);
    twRVREG_WriteNumber(key.c_str(), "ResultComparison", 2);
    twRVREG_WriteNumber(key.c_str(), "CountBeforeAction", 0);
    twRVREG_WriteNumber(key.c_str(), "AlertLevel", 1);
}

TEST_F(MonitorTest, UnavailableCounterIsListedWithoutAlertOnFirstRunAndAddedAgainLater) {
    twrv::state::Settings().firstRun = 1;
    WriteCustomCounter(1, "Widgets", "Spin Rate", 100, "Widget spin");
    twRVREG_WriteNumber(kProductKey, "PerfInterval", 30);
    auto source = std::make_shared<ScriptedSource>();
    source->values["Spin Rate"] = {50};
    source->present["Spin Rate"] = false;  // not there at the start
    pm::SetCounterSource(source);
    ThreadRun run(clock_, 1 + 7);  // the pause after the initial fetch, then 7 cycles
    const std::string status = pm::ConfigStatusFilePath();
    std::string reasonBeforeRecheck, reasonAfterRecheck;
    int availableAfterRecheck = -1;
    run.onWait = [&](int n) {
        if (n == 8) {  // after the recheck of the sixth cycle and one more cycle
            reasonAfterRecheck =
                twrv::platform::ini::GetString(status, "Performance", "Reason1", "none");
            availableAfterRecheck = pm::CustomCounters().size() == 1 &&
                                    !pm::CustomCounters()[0].unavailable;
        }
        if (n == 2) reasonBeforeRecheck = twrv::platform::ini::GetString(status, "Performance",
                                                                         "Reason1", "");
        if (n == 4) source->present["Spin Rate"] = true;  // the counter appears
    };
    run.Run();
    EXPECT_EQ(reasonBeforeRecheck,
              "Error initialising the Performance Counter. The counter (Object: Widgets, "
              "Counter: Spin Rate, Parent: , Name: , Index: 0) is currently unavaialble on "
              "this host");
    EXPECT_EQ(RecordCount(), 0);
    EXPECT_NE(LogText().find("Unable to add custom performance counter 1 (Widget spin). "
                             "Skipping entry"),
              std::string::npos);
    // Re-added at the sixth cycle: the section is gone and the counter reads.
    EXPECT_EQ(reasonAfterRecheck, "none");
    EXPECT_EQ(availableAfterRecheck, 1);
    EXPECT_TRUE(twrv::state::IsDataReady());
}

// Writes of the configuration status file since the last call, watched
// with inotify on its directory: each write makes a new temporary file
// beside it ("<name>.XXXXXX.tmp", a name of its own, so no two events are
// merged) that is renamed over it.
class StatusFileWrites {
public:
    StatusFileWrites() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        const std::string path = pm::ConfigStatusFilePath();
        prefix_ = path.substr(path.rfind('/') + 1) + ".";
        inotify_add_watch(fd_.Get(), path.substr(0, path.rfind('/')).c_str(), IN_CREATE);
    }
    int Count() {
        alignas(inotify_event) char buf[4096];
        int n = 0;
        ssize_t len;
        while ((len = read(fd_.Get(), buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + len;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0 && std::string(e->name).rfind(prefix_, 0) == 0) ++n;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return n;
    }

private:
    twrv::platform::UniqueFd fd_;
    std::string prefix_;
};

// With several counters unavailable, the configuration status file is
// written once for the start and once for each cycle that finds a problem,
// with the recheck and the cycle after it in one write; the CSV log gets one
// row per cycle with a cell for each counter, read or not.
TEST_F(MonitorTest, StatusFileOnceAStepAndOneCsvRowACycle) {
    pm::ResetPerformanceLogState();
    clock_->SetNow(1797585000);  // 18/12/2026 in any time zone
    const char* counters[] = {"Absent A", "Absent B", "Absent C", "Good", "Gone"};
    for (int i = 0; i < 5; ++i) WriteCustomCounter(i + 1, "Widgets", counters[i], 100, counters[i]);
    twRVREG_WriteNumber(kProductKey, "PerfInterval", 30);
    const std::string csv = root_ + "/perf.csv";
    twRVREG_WriteFlag(Key("AlertLogging").c_str(), "EnablePerfLogging", 1);
    twRVREG_WriteText(Key("AlertLogging").c_str(), "PerfDataFile", csv.c_str());
    auto source = std::make_shared<ScriptedSource>();
    source->values["Good"] = {7, 8, 9};
    source->values["Gone"] = {};  // added, never read
    pm::SetCounterSource(source);

    StatusFileWrites writes;
    std::vector<int> writesAtWait;
    std::string expectedCsv =
        "Date/Time,Absent A (> 100 ),Absent B (> 100 ),Absent C (> 100 ),Good (> 100 ),"
        "Gone (> 100 )";
    ThreadRun run(clock_, 1 + 7);  // the pause after the initial fetch, then 7 cycles
    run.onWait = [&](int n) {
        writesAtWait.push_back(writes.Count());
        if (n <= 7) {  // the time of the cycle that follows this wait
            expectedCsv += "\n" + pm::FormatLogTime(clock_->Local(), 1) + ",N/A,N/A,N/A," +
                           std::to_string(n == 1 ? 7 : n == 2 ? 8 : 9) + ",N/A";
        }
    };
    run.Run();
    // Start: the add failures; cycle 1: the read failure; cycles 2 to 6:
    // nothing new; the recheck after cycle 6 with cycle 7 (whose read fails
    // again): one write.
    EXPECT_EQ(writesAtWait, (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 1}));
    const std::string status = pm::ConfigStatusFilePath();
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(twrv::platform::ini::GetString(status, "Performance",
                                                 "Title" + std::to_string(i), ""),
                  counters[i == 4 ? 4 : i - 1]);
    EXPECT_EQ(twrv::platform::ini::GetString(status, "Performance", "Title5", "none"), "none");
    EXPECT_EQ(ReadFile(csv), expectedCsv);
}

// The state letter of /proc/PID/stat ('Z' for a zombie), or 0 when gone.
char ProcessState(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A command left running at its time-out is reaped by the next cycle once
// it has ended, though no other command starts meanwhile.
TEST_F(MonitorTest, CommandLeftAtItsTimeOutIsReapedByTheNextCycle) {
    WriteCustomCounter(1, "Widgets", "Spin Rate", 10, "Widget spin");
    const std::string key = Key("CustomPerformance\\Counter1");
    twRVREG_WriteNumber(key.c_str(), "ActionToTake", pm::kActionRunCommand);
    twRVREG_WriteText(key.c_str(), "Command", "exec /bin/sleep 0.05");
    twRVREG_WriteNumber(kProductKey, "PerfInterval", 30);
    auto source = std::make_shared<ScriptedSource>();
    source->values["Spin Rate"] = {50, 5};  // fails once, then passes
    pm::SetCounterSource(source);
    pid_t child = -1;
    twrv::shared::SetCommandWait([&](int pid, unsigned, int*) {
        child = pid;
        twrv::platform::WaitProcess(pid, 0, nullptr);  // gives up at once
        return twrv::shared::CommandWait::TimedOut;
    });
    auto state = [&] { return ProcessState(child); };
    char endedBeforeCycle2 = 0, afterCycle2 = 'R';
    ThreadRun run(clock_, 1 + 2);
    run.onWait = [&](int n) {
        if (n == 2) {
            for (int i = 0; i < 5000 && state() != 'Z'; ++i) usleep(1000);
            endedBeforeCycle2 = state();
        }
        if (n == 3) afterCycle2 = state();
    };
    run.Run();
    ASSERT_GT(child, 0);
    EXPECT_EQ(endedBeforeCycle2, 'Z');
    EXPECT_EQ(afterCycle2, 0);
}

TEST_F(MonitorTest, NothingToMonitorEndsTheThreadAndSaysSo) {
    twRVREG_WriteNumber(kProductKey, "PerfInterval", 0);
    pm::PerformanceCounter(nullptr);
    EXPECT_TRUE(twrv::state::IsDataReady());
    EXPECT_EQ(twrv::platform::ini::GetString(pm::ConfigStatusFilePath(), "Performance",
                                             "NoConfigValues", ""),
              "1");
}

TEST_F(MonitorTest, RealProcessesCounterRaisesARealAlertAndLogsEveryCycle) {
    WriteCustomCounter(1, "Objects", "Processes", 1, "Process count");
    twRVREG_WriteNumber(kProductKey, "PerfInterval", 30);
    const std::string csv = root_ + "/perf.csv";
    twRVREG_WriteFlag(Key("AlertLogging").c_str(), "EnablePerfLogging", 1);
    twRVREG_WriteText(Key("AlertLogging").c_str(), "PerfDataFile", csv.c_str());
    ThreadRun run(clock_, 1 + 3);
    run.Run();
    ASSERT_GE(RecordCount(), 1);
    EXPECT_EQ(Record(1, "ErrorType"), "8");
    EXPECT_EQ(Record(1, "AdditionalInfo1"), "Process count");
    EXPECT_EQ(Record(1, "AdditionalInfo2"), "1");
    EXPECT_GT(std::stol(Record(1, "AdditionalInfo3")), 1);
    EXPECT_NE(ReadFile(root_ + "/data/Unsent.prf").find(root_ + "/data/PRF1.err"),
              std::string::npos);
    // The heading and one row per cycle.
    std::istringstream in(ReadFile(csv));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "Date/Time,Process count (> 1 )");
    int rows = 0;
    while (std::getline(in, line)) ++rows;
    EXPECT_EQ(rows, 3);
}

// A query that cannot be opened disables monitoring and sends the
// monitoring-failure notice once, then the thread ends with its data ready.
TEST_F(MonitorTest, QueryThatCannotBeOpenedSendsTheMonitoringFailureNotice) {
    struct NoQuery : ScriptedSource {
        bool OpenQuery() override { return false; }
    };
    WriteCustomCounter(1, "Widgets", "Spin Rate", 100, "Widget spin");
    twRVREG_WriteNumber(kProductKey, "PerfInterval", 30);
    pm::SetCounterSource(std::make_shared<NoQuery>());
    std::vector<std::string> notices;
    pm::SetMonitoringFailureNotice([&notices](const std::string& r) { notices.push_back(r); });
    pm::PerformanceCounter(nullptr);
    pm::SetMonitoringFailureNotice(nullptr);
    EXPECT_TRUE(twrv::state::IsDataReady());
    EXPECT_EQ(notices, std::vector<std::string>{
                           "Performance checks cannot be performed on this Server because an "
                           "error occurred whilst initialising Performance Counters. Please "
                           "contact the System Administrator"});
}

}  // namespace
