// Loading the checks: defaults and limits of every setting, the built-in
// checks' settings, the custom counter list and its end, the one-off
// warning when the list cannot grow, and the configuration status file.
#include "performance/check_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "perf_test_env.h"
#include "performance/config_status.h"
#include "platform/ini.h"

namespace {

using namespace twrv::performance;
using perf_test::Key;
using perf_test::PerfTest;

class CheckConfigTest : public PerfTest {
protected:
    void TearDown() override {
        SetCustomCounterAllocationLimit(SIZE_MAX);
        ResetOneOffWarnings();
        PerfTest::TearDown();
    }

    int Load() {
        return PerformanceCounter_Config(table_, interval_, csvPath_, age_, custom_, status_);
    }
    static void Number(const std::string& sub, const char* name, long v) {
        ASSERT_EQ(twRVREG_WriteNumber(Key(sub).c_str(), name, v), kRegOk);
    }
    static void Text(const std::string& sub, const char* name, const std::string& v) {
        ASSERT_EQ(twRVREG_WriteText(Key(sub).c_str(), name, v.c_str()), kRegOk);
    }
    static void Flag(const std::string& sub, const char* name, int v) {
        ASSERT_EQ(twRVREG_WriteFlag(Key(sub).c_str(), name, v), kRegOk);
    }
    static void Custom(int n, int enabled, const std::string& name) {
        const std::string sub = "CustomPerformance\\Counter" + std::to_string(n);
        Flag(sub, "Enabled", enabled);
        Text(sub, "Name", name);
    }

    CheckTable table_{};
    uint32_t interval_ = 99;
    std::string csvPath_ = "stale";
    uint32_t age_ = 99;
    CustomCounterList custom_;
    uint32_t status_ = 7;
};

TEST_F(CheckConfigTest, EmptyStoreGivesTheDefaults) {
    custom_.emplace_back();  // a list left from an earlier start is replaced
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(interval_, 30u);
    EXPECT_EQ(csvPath_, "");
    EXPECT_EQ(age_, 24u);
    EXPECT_TRUE(custom_.empty());
    EXPECT_EQ(status_, 0u);
    for (const CheckRecord& r : table_) EXPECT_FALSE(r.enabled) << r.name;
    EXPECT_EQ(table_[0].name, "High CPU usage");
    EXPECT_EQ(table_[8].name, "High Disk Queue Length");
}

// The sampling interval and the performance log settings.
TEST_F(CheckConfigTest, IntervalAndLogSettings) {
    const std::string longPath = "/" + std::string(259, 'p');  // 260 characters
    struct Case {
        const char* what;
        long interval;      // -1: not stored
        long enableLog;     // -1: not stored
        std::string path;   // "": not stored
        long autoDelTime;   // -1: not stored
        uint32_t wantInterval;
        std::string wantPath;
        uint32_t wantAge;
        const char* wantLog;  // a log line, or nullptr
    };
    const std::vector<Case> cases = {
        {"interval 0 switches monitoring off", 0, -1, "", -1, 0, "", 24, nullptr},
        {"logging on, age missing", 45, 1, "/var/log/perf.csv", -1, 45, "/var/log/perf.csv", 24,
         nullptr},
        {"logging on with an age", -1, 1, "\"/tmp/a b.csv\"", 48, 30, "\"/tmp/a b.csv\"", 48,
         nullptr},
        {"logging off: path and age not read", -1, 0, "/x.csv", 48, 30, "", 24, nullptr},
        {"a path of 260 characters inside quotes", -1, 1, "\"" + longPath + "\"", -1, 30,
         "\"" + longPath + "\"", 24, nullptr},
        {"a path of 261 characters is refused", -1, 1, longPath + "x", -1, 30, "", 24,
         "The CSV logging file path is longer than 260 characters. Logging is disabled"},
        {"logging on without a path", -1, 1, "", -1, 30, "", 24,
         "Performance logging is enabled but no CSV logging file is set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshStore();
        if (c.interval >= 0) {
            ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "PerfInterval", c.interval), 0);
        }
        if (c.enableLog >= 0) {
            Flag("AlertLogging", "EnablePerfLogging", static_cast<int>(c.enableLog));
        }
        if (!c.path.empty()) Text("AlertLogging", "PerfDataFile", c.path);
        if (c.autoDelTime >= 0) Number("AlertLogging", "AutoDelTime", c.autoDelTime);
        Load();
        EXPECT_EQ(interval_, c.wantInterval);
        EXPECT_EQ(csvPath_, c.wantPath);
        EXPECT_EQ(age_, c.wantAge);
        if (c.wantLog) {
            EXPECT_TRUE(Logged(c.wantLog));
        }
    }
}

TEST_F(CheckConfigTest, BuiltInChecksReadTheirSubKey) {
    const std::string cpu = "Performance\\High CPU usage";
    Flag(cpu, "Enabled", 1);
    Number(cpu, "ActionToTake", 2);
    Number(cpu, "AlertLevel", 3);
    Number(cpu, "CountBeforeAction", 4);
    Number(cpu, "Threshold", 0xFFFFFFFFL);  // the 32-bit pattern of -1
    Number(cpu, "NonNotificationPeriod", 10);
    Text(cpu, "Command", "/usr/local/bin/fix-cpu --now");
    Flag("Performance\\Memory low", "Enabled", 0);          // present but off
    Number("Performance\\Memory low", "Threshold", 500);
    Flag("Performance\\High Disk Queue Length", "Enabled", 1);  // only "Enabled"
    // A state left from an earlier run does not survive the load.
    table_ = DefaultBuiltInChecks();
    table_[0].failureCount = 5;
    table_[0].unavailable = true;
    table_[1].threshold = 77;

    EXPECT_EQ(Load(), 2);
    const CheckRecord& r = table_[0];
    EXPECT_TRUE(r.enabled);
    EXPECT_FALSE(r.unavailable);
    EXPECT_EQ(r.action, 2u);
    EXPECT_TRUE(r.rebootAction);
    EXPECT_EQ(r.alertLevel, 3u);
    EXPECT_EQ(r.countBeforeAction, 4u);
    EXPECT_EQ(r.threshold, 4294967295LL);
    EXPECT_EQ(r.nonNotificationPeriod, 10u);
    EXPECT_EQ(r.command, "/usr/local/bin/fix-cpu --now");
    EXPECT_EQ(r.failureCount, 0u);
    EXPECT_EQ(r.objectName, "Processor");
    EXPECT_EQ(r.instanceIndex, 0);

    EXPECT_FALSE(table_[1].enabled);
    EXPECT_EQ(table_[1].threshold, 0);  // a disabled check's values are not read
    EXPECT_FALSE(table_[2].enabled);    // key missing
    const CheckRecord& disk = table_[8];
    EXPECT_TRUE(disk.enabled);
    EXPECT_EQ(disk.threshold, 0);
    EXPECT_EQ(disk.action, 0u);
    EXPECT_FALSE(disk.rebootAction);
    EXPECT_EQ(disk.command, "");
    EXPECT_EQ(disk.displaySuffix, " reqs.");
}

TEST_F(CheckConfigTest, CustomCountersEndAtTheFirstMissingNumber) {
    Custom(1, 1, "first");
    Custom(2, 0, "switched off");
    Custom(3, 1, "third");
    Custom(5, 1, "after the gap");
    const std::string c3 = "CustomPerformance\\Counter3";
    Number(c3, "ResetCounterValue", 1);
    Number(c3, "InstanceIndex", 2);
    Number(c3, "ResultComparison", 5);
    Number(c3, "ActionToTake", 5);
    Number(c3, "AlertLevel", 512);
    Number(c3, "CountBeforeAction", 1);
    Number(c3, "Threshold", 1000);
    Number(c3, "NonNotificationPeriod", 15);
    Text(c3, "DisplayName", "Web server processes");
    Text(c3, "ObjectName", "Process");
    Text(c3, "InstanceName", "nginx");
    Text(c3, "InstanceParent", "parent");
    Text(c3, "CounterName", "Working Set");
    Text(c3, "Command", "nginx");
    Text(c3, "DisplaySuffix", "b");
    Flag("Performance\\Memory low", "Enabled", 1);

    EXPECT_EQ(Load(), 3);
    ASSERT_EQ(custom_.size(), 2u);
    const CheckRecord& first = custom_[0];
    EXPECT_EQ(first.name, "first");
    EXPECT_TRUE(first.enabled);
    EXPECT_FALSE(first.delta);
    EXPECT_EQ(first.instanceIndex, 0);  // missing: 0, not the built-ins' -1
    EXPECT_EQ(first.comparison, 0u);

    const CheckRecord& r = custom_[1];
    EXPECT_EQ(r.name, "third");
    EXPECT_TRUE(r.enabled);
    EXPECT_FALSE(r.unavailable);
    EXPECT_TRUE(r.delta);
    EXPECT_EQ(r.instanceIndex, 2);
    EXPECT_EQ(r.comparison, 5u);
    EXPECT_EQ(r.action, 5u);
    EXPECT_FALSE(r.rebootAction);
    EXPECT_EQ(r.alertLevel, 512u);
    EXPECT_EQ(r.countBeforeAction, 1u);
    EXPECT_EQ(r.threshold, 1000);
    EXPECT_EQ(r.nonNotificationPeriod, 15u);
    EXPECT_EQ(r.displayName, "Web server processes");
    EXPECT_EQ(r.objectName, "Process");
    EXPECT_EQ(r.instanceName, "nginx");
    EXPECT_EQ(r.instanceParent, "parent");
    EXPECT_EQ(r.counterName, "Working Set");
    EXPECT_EQ(r.command, "nginx");
    EXPECT_EQ(r.displaySuffix, "b");
    EXPECT_EQ(r.objectNameIndex, 0u);
}

// Texts too long for their field: names and suffixes are cut to fit, a
// command is refused (a cut command line would run something else), and a
// value of the wrong type falls back to its default with a warning.
TEST_F(CheckConfigTest, TextLimitsAndUnusableValues) {
    const std::string c1 = "CustomPerformance\\Counter1";
    Flag(c1, "Enabled", 1);
    Text(c1, "Name", std::string(300, 'n'));
    Text(c1, "DisplayName", std::string(255, 'd'));
    Text(c1, "DisplaySuffix", std::string(25, 's'));
    Text(c1, "Command", "rm -rf /tmp/x" + std::string(290, ' ') + "/y");
    Text(c1, "Threshold", "90");

    EXPECT_EQ(Load(), 1);
    ASSERT_EQ(custom_.size(), 1u);
    const CheckRecord& r = custom_[0];
    EXPECT_EQ(r.name, std::string(255, 'n'));
    EXPECT_EQ(r.displayName, std::string(255, 'd'));
    EXPECT_EQ(r.displaySuffix, std::string(19, 's'));
    EXPECT_EQ(r.command, "");
    EXPECT_EQ(r.threshold, 0);
    EXPECT_TRUE(Logged("Counter1\\Command is longer than 255 characters; it is ignored"));
    EXPECT_TRUE(Logged("Counter1\\Name is longer than 255 characters; it is cut"));
    EXPECT_TRUE(Logged("Counter1\\Threshold is not a number; the default is used"));
}

// When the list cannot grow, the counters read so far stay, reading stops,
// and the one-off alert is raised once per process, only when asked for.
TEST_F(CheckConfigTest, ListThatCannotGrowKeepsWhatWasRead) {
    for (int n = 1; n <= 3; ++n) Custom(n, 1, "c" + std::to_string(n));
    SetCustomCounterAllocationLimit(2);
    twrv::state::Settings().sendOneOffWarnings = 1;

    EXPECT_EQ(Load(), 2);
    ASSERT_EQ(custom_.size(), 2u);
    EXPECT_EQ(custom_[1].name, "c2");
    EXPECT_TRUE(Logged(
        "Insufficient memory available while allocating custom Performance Counters"));
    const std::string record = root_ + "/data/PRF1.err";
    EXPECT_EQ(twrv::platform::ini::GetString(record, "Default", "ErrorTitle", ""),
              "Insufficient Memory");
    // A second start in the same process raises no second alert.
    EXPECT_EQ(Load(), 2);
    EXPECT_FALSE(perf_test::fs::exists(root_ + "/data/PRF2.err"));
    // Not even after a restart of the count when one-off warnings are off.
    ResetOneOffWarnings();
    twrv::state::Settings().sendOneOffWarnings = 0;
    EXPECT_EQ(Load(), 2);
    EXPECT_FALSE(perf_test::fs::exists(root_ + "/data/PRF2.err"));
}

TEST_F(CheckConfigTest, ConfigurationStatusEntriesCountFromOne) {
    CheckRecord r = DefaultBuiltInChecks()[0];
    r.instanceParent = "";
    const std::string path = ConfigStatusFilePath();
    EXPECT_EQ(path, root_ + "/twRVConfigStatus_PRF.err");
    EXPECT_EQ(AddFailureReason(r),
              "Error initialising the Performance Counter. The counter (Object: Processor, "
              "Counter: % Processor Time, Parent: , Name: _Total, Index: 0) is currently "
              "unavaialble on this host");
    EXPECT_EQ(ReadFailureReason(DefaultBuiltInChecks()[1]),
              "Information for the Performance Counter (Object: Memory, Counter: Available "
              "Bytes, Parent: , Name: , Index: -1) is currently unavaialble on this host");

    // A step's entries reach the file together at its flush, numbered on.
    using twrv::platform::ini::GetString;
    ConfigStatusBatch status;
    status.Add(r, AddFailureReason(r));
    EXPECT_EQ(GetString(path, "Performance", "Title1", "not yet"), "not yet");
    EXPECT_EQ(status.Flush(), 1);
    status.Add(DefaultBuiltInChecks()[1], "second");
    EXPECT_EQ(status.Flush(), 1);
    EXPECT_EQ(status.Counter(), 2u);
    EXPECT_EQ(GetString(path, "Performance", "Title1", ""), "CPU Usage");
    EXPECT_EQ(GetString(path, "Performance", "Reason1", ""), AddFailureReason(r));
    EXPECT_EQ(GetString(path, "Performance", "Title2", ""), "Available memory");
    EXPECT_EQ(GetString(path, "Performance", "Reason2", ""), "second");

    // The recheck: the section is replaced by what is found after it, or
    // removed when nothing is.
    status.Clear();
    EXPECT_EQ(status.Counter(), 0u);
    status.Add(r, "again");
    EXPECT_EQ(status.Flush(), 1);
    EXPECT_EQ(GetString(path, "Performance", "Title1", ""), "CPU Usage");
    EXPECT_EQ(GetString(path, "Performance", "Reason1", ""), "again");
    EXPECT_EQ(GetString(path, "Performance", "Title2", "gone"), "gone");
    status.Clear();
    EXPECT_EQ(status.Flush(), 1);
    EXPECT_EQ(GetString(path, "Performance", "Title1", "gone"), "gone");

    // A file that cannot be written keeps the entries for the next flush.
    ::unlink(path.c_str());
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);  // the name taken by a directory
    status.Add(r, "kept");
    EXPECT_EQ(status.Flush(), 0);
    EXPECT_TRUE(Logged("Unable to write the configuration status file " + path));
    ASSERT_EQ(::rmdir(path.c_str()), 0);
    EXPECT_EQ(status.Flush(), 1);
    EXPECT_EQ(GetString(path, "Performance", "Reason1", ""), "kept");

    EXPECT_EQ(WriteNoConfigValues(), 1);
    EXPECT_EQ(GetString(path, "Performance", "NoConfigValues", ""), "1");
}

}  // namespace
