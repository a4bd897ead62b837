// The performance content of the status and log pages: the status section
// written while the real sampling thread runs on scripted counters, the
// busy and no-data rows, the status bars, and the log page read from a real
// CSV file.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "perf_test_env.h"
#include "scripted_source.h"
#include "performance/perf_monitor.h"
#include "performance/perf_pages.h"
#include "shared/automatic_responses.h"
#include "alerts/alert_records.h"

namespace pm = twrv::performance;
using perf_test::Key;

namespace {

using perf_test::ScriptedSource;

class PerfPagesTest : public perf_test::PerfTest {
protected:
    void SetUp() override {
        PerfTest::SetUp();
        pm::ResetPerformanceMonitorState();
        twrv::shared::ResetRebootInProgress();
        twrv::alerts::ResetAlertDateFormat();
        twrv::state::Settings().firstRun = 0;
        clock_->SetTick(5000000);
        clock_->SetNow(At(2026, 12, 18, 9, 30, 0));
    }
    void TearDown() override {
        pm::SetCounterSource(nullptr);
        pm::SetSampleWait(nullptr);
        pm::BuiltInChecks() = pm::DefaultBuiltInChecks();
        PerfTest::TearDown();
    }

    static void EnableBuiltIn(const std::string& name, long threshold) {
        const std::string key = Key("Performance\\" + name);
        twRVREG_WriteFlag(key.c_str(), "Enabled", 1);
        twRVREG_WriteNumber(key.c_str(), "Threshold", threshold);
        twRVREG_WriteNumber(key.c_str(), "AlertLevel", 1);
        twRVREG_WriteNumber(key.c_str(), "NonNotificationPeriod", 10);
    }

    static std::string Page(int mode, long lines = 0) {
        std::ostringstream out;
        pm::PerformancePageRequest req{&out, lines, mode};
        EXPECT_EQ(pm::PerformanceCounter(&req), 1);
        return out.str();
    }

    // Runs the sampling thread for one cycle and returns the status section
    // written after it, from the thread's own wait (the lock is free then).
    std::string StatusAfterOneCycle(std::shared_ptr<ScriptedSource> source) {
        twRVREG_WriteNumber(kProductKey, "PerfInterval", 30);
        pm::SetCounterSource(source);
        std::string page;
        int waits = 0;
        pm::SetSampleWait([&](uint32_t ms) {
            clock_->Advance(ms);
            if (++waits == 2) {
                page = Page(pm::kPageModeStatus);
                twrv::state::StopEvent().Set();
            }
            return twrv::state::StopEvent().IsSet();
        });
        std::thread t([] { pm::PerformanceCounter(nullptr); });
        t.join();
        return page;
    }
};

// The row of a check: from its display name to the end of its row.
std::string RowOf(const std::string& page, const std::string& name) {
    const size_t at = page.find(">" + name + "<");
    if (at == std::string::npos) return {};
    return page.substr(at, page.find("</tr>", at) - at);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(StatusBar, WidthByComparison) {
    struct Case {
        int64_t value, threshold;
        uint32_t comparison;
        int width;
    } cases[] = {
        {8000, 4000, 3, 50},    // memory low: threshold over value
        {45, 90, 2, 50},        // exceeds: value over threshold
        {200, 90, 2, 100},      // capped
        {7, 0, 2, 100},         // threshold 0: full for any positive value
        {0, 0, 3, 0},
        {0, 500, 3, 100},       // below, value 0
        {0, 500, 5, 100},
        {30, 20, 4, 70},        // 100 minus the value
        {3, 9, 1, 33},
        {INT64_MAX, 10, 2, 100},  // no overflow of value * 100
        {-50, 10, 2, 0},        // never a negative width
    };
    for (const Case& c : cases)
        EXPECT_EQ(pm::StatusBarWidth(c.value, c.threshold, c.comparison), c.width)
            << c.value << " " << c.threshold << " " << c.comparison;
}

TEST_F(PerfPagesTest, StatusSectionShowsEveryRowKindWhileTheThreadRuns) {
    EnableBuiltIn("Memory low", 4000);
    EnableBuiltIn("High CPU usage", 90);
    EnableBuiltIn("High no. Running processes", 500);  // its counter cannot be added
    EnableBuiltIn("Suspicious no. Server Access attempts", 5);
    const std::string custom = Key("CustomPerformance\\Counter1");
    twRVREG_WriteFlag(custom.c_str(), "Enabled", 1);
    twRVREG_WriteText(custom.c_str(), "Name", "Disk free");
    twRVREG_WriteText(custom.c_str(), "DisplayName", "Disk free");
    twRVREG_WriteText(custom.c_str(), "ObjectName", "LogicalDisk");
    twRVREG_WriteText(custom.c_str(), "CounterName", "% Used Space");
    twRVREG_WriteText(custom.c_str(), "DisplaySuffix", "%");
    twRVREG_WriteNumber(custom.c_str(), "Threshold", 20);
    twRVREG_WriteNumber(custom.c_str(), "ResultComparison", 4);

    auto source = std::make_shared<ScriptedSource>();
    source->values["Available Bytes"] = {8000};
    source->values["% Processor Time"] = {95};
    // Delta check: initial fetch 10, the cycle 12, the page 20.
    source->values["Errors Access Permissions"] = {10, 12, 20};
    source->values["% Used Space"] = {90};
    const std::string page = StatusAfterOneCycle(source);
    ASSERT_FALSE(page.empty());

    EXPECT_NE(page.find("Last Checked: 18/12/2026 09:30:01"), std::string::npos) << page;
    EXPECT_LT(page.find("Server Performance ..."), page.find("Custom Performance Monitoring ..."));

    const std::string memory = RowOf(page, "Available memory");
    // Byte counts are grouped in threes, their unit apart.
    EXPECT_NE(memory.find(">8,000&nbsp;b<"), std::string::npos) << memory;
    EXPECT_NE(memory.find("&lt; 4,000&nbsp;b"), std::string::npos);
    EXPECT_NE(memory.find("<hr width=\"50%\" noshade size=\"10\" color=\"#008000\""),
              std::string::npos);

    const std::string cpu = RowOf(page, "CPU Usage");
    EXPECT_NE(cpu.find("&gt; 90%"), std::string::npos) << cpu;
    EXPECT_NE(cpu.find("<hr noshade size=\"10\" width=\"100%\" color=\"#D3302C\""),
              std::string::npos);

    // The shown delta is the page's sample minus the thread's last raw value.
    const std::string access = RowOf(page, "No. Recent Suspect Access Attempts");
    EXPECT_NE(access.find(">8 (20)<"), std::string::npos) << access;
    EXPECT_NE(access.find("color=\"#D3302C\""), std::string::npos);

    EXPECT_EQ(Count(RowOf(page, "No. Running processes"), ">N/A<"), 3u);

    // Comparison 4 shows and judges 100 minus the value.
    const std::string disk = RowOf(page, "Disk free");
    EXPECT_NE(disk.find(">10%<"), std::string::npos) << disk;
    EXPECT_NE(disk.find("&lt; 20%"), std::string::npos);
    EXPECT_NE(disk.find("width=\"10%\" color=\"#D3302C\""), std::string::npos);
    EXPECT_EQ(page.find("Not being monitored"), std::string::npos);
}

TEST_F(PerfPagesTest, StatusSectionWithoutDataBusyLockOrFailedCollection) {
    // Before any cycle: one no-data row, no sampling.
    std::string page = Page(pm::kPageModeStatus);
    EXPECT_EQ(Count(page, "Not being monitored or no data currently available ..."), 1u);
    EXPECT_NE(page.find("Last Checked: N/A"), std::string::npos);

    // A sampling cycle holding the lock: the page does not wait for it.
    EnableBuiltIn("Memory low", 4000);
    auto source = std::make_shared<ScriptedSource>();
    source->values["Available Bytes"] = {8000};
    source->collectFails = false;
    StatusAfterOneCycle(source);  // leaves the data marked available
    clock_->Advance(pm::kStatusFreshMs);  // that page's values are no longer fresh
    std::promise<void> held, release;
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> lock(twrv::state::Locks().performance);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    pm::SetStatusCollectWaitMs(50);  // held past the bound
    page = Page(pm::kPageModeStatus);
    pm::SetStatusCollectWaitMs(pm::kStatusCollectWaitMs);
    release.set_value();
    holder.join();
    EXPECT_NE(page.find("Last Checked: N/A"), std::string::npos);
    EXPECT_NE(page.find("The Server is currently busy. Data is unavailable at this time ..."),
              std::string::npos);
    EXPECT_EQ(page.find("Available memory"), std::string::npos);

    // The fresh collection failing: the error row.
    source->collectFails = true;
    page = Page(pm::kPageModeStatus);
    EXPECT_NE(page.find("color=\"#D3302C\">Error retrieving info. ...</font>"),
              std::string::npos);
    EXPECT_EQ(page.find("Available memory"), std::string::npos);
}

// Pages asked for while a sampling cycle holds the lock wait for it
// (within the bound) and share one collect: each shows the values.
TEST_F(PerfPagesTest, ConcurrentStatusPagesShareOneCollect) {
    EnableBuiltIn("Memory low", 4000);
    auto source = std::make_shared<ScriptedSource>();
    source->values["Available Bytes"] = {8000};
    StatusAfterOneCycle(source);
    clock_->Advance(pm::kStatusFreshMs);
    const int before = source->collects.load();
    pm::SetStatusCollectWaitMs(5000);
    std::promise<void> held, release;
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> lock(twrv::state::Locks().performance);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    std::vector<std::string> pages(4);
    std::vector<std::thread> readers;
    for (auto& p : pages) readers.emplace_back([&p] { p = Page(pm::kPageModeStatus); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all four are waiting
    release.set_value();
    holder.join();
    for (auto& t : readers) t.join();
    pm::SetStatusCollectWaitMs(pm::kStatusCollectWaitMs);
    for (const std::string& p : pages) {
        EXPECT_EQ(p.find("The Server is currently busy"), std::string::npos);
        // The check's row from the collect (its handle was closed with the
        // sampling thread's query, so its value reads as N/A).
        EXPECT_NE(p.find("Available memory"), std::string::npos) << p;
    }
    // One collect for the first page, at most one more for pages that came
    // after it had ended.
    EXPECT_GE(source->collects.load() - before, 1);
    EXPECT_LE(source->collects.load() - before, 2);
}

// Pages within the freshness window of a finished collect show its values
// without collecting; after the window the next page collects, and one
// collect of the sampling thread within the window serves as well.
TEST_F(PerfPagesTest, StatusPagesWithinTheWindowShowTheLastCollect) {
    EnableBuiltIn("Memory low", 4000);
    auto source = std::make_shared<ScriptedSource>();
    // The cycle's read, then the first page's.
    source->values["Available Bytes"] = {1000, 8000};
    const std::string first = StatusAfterOneCycle(source);
    EXPECT_NE(RowOf(first, "Available memory").find(">8,000&nbsp;b<"), std::string::npos)
        << first;
    const int collects = source->collects.load();

    clock_->Advance(pm::kStatusFreshMs - 1);
    EXPECT_EQ(Page(pm::kPageModeStatus), first);  // every byte of the same section
    EXPECT_EQ(pm::CollectStatusSnapshot().builtIn.at(0).value, 8000);
    EXPECT_EQ(source->collects.load(), collects);
    // The sampling thread's clean-up leaves values still in their window.
    pm::ForgetStaleStatusCollect();
    EXPECT_EQ(Page(pm::kPageModeStatus), first);
    EXPECT_EQ(source->collects.load(), collects);

    clock_->Advance(1);
    // Read afresh: the counter was closed with the thread's query, so N/A.
    const std::string after = Page(pm::kPageModeStatus);
    EXPECT_EQ(Count(RowOf(after, "Available memory"), ">N/A<"), 3u) << after;
    EXPECT_EQ(source->collects.load(), collects + 1);

    // Values of a failed collect are not kept: the next page tries again.
    clock_->Advance(pm::kStatusFreshMs);
    source->collectFails = true;
    EXPECT_NE(Page(pm::kPageModeStatus).find("Error retrieving info. ..."), std::string::npos);
    EXPECT_NE(Page(pm::kPageModeStatus).find("Error retrieving info. ..."), std::string::npos);
    EXPECT_EQ(source->collects.load(), collects + 3);
}

class PerfLogPageTest : public PerfPagesTest {
protected:
    void SetUp() override {
        PerfPagesTest::SetUp();
        csv_ = root_ + "/perf.csv";
        // Two enabled built-in checks: CPU (exceeds 90) and memory (below 4000).
        pm::CheckTable& t = pm::BuiltInChecks();
        t = pm::DefaultBuiltInChecks();
        t[0].enabled = true;
        t[0].threshold = 90;
        t[1].enabled = true;
        t[1].threshold = 4000;
    }
    void EnableLogging(const std::string& path) {
        twRVREG_WriteFlag(Key("AlertLogging").c_str(), "EnablePerfLogging", 1);
        twRVREG_WriteText(Key("AlertLogging").c_str(), "PerfDataFile", path.c_str());
    }
    // A log of n rows: row i has CPU i and memory 5000, every tenth CPU N/A.
    void WriteLog(int rows) {
        std::string text = "Date/Time,CPU Usage (> 90 %),Available memory (< 4000 b)";
        for (int i = 1; i <= rows; ++i) {
            char row[96];
            std::snprintf(row, sizeof row, "\n18/12/2026 %02d:%02d:00,%s,%d", i / 60, i % 60,
                          i % 10 == 0 ? "N/A" : std::to_string(i).c_str(), i == 95 ? 3000 : 5000);
            text += row;
        }
        perf_test::WriteFile(csv_, text);
    }
    std::string csv_;
};

TEST_F(PerfLogPageTest, NewestRowsWithFailingValuesHighlighted) {
    EnableLogging("\"" + csv_ + "\"");  // enclosing quotes as the utility stores them
    WriteLog(150);
    for (long asked : {0L, 100L}) {  // 0 (or an empty "NoLines") means 100
        const std::string page = Page(pm::kPageModeLog, asked);
        EXPECT_NE(page.find("action=\"PerfPerfLog.twp\" name=\"NoLinesForm\""),
                  std::string::npos);
        EXPECT_NE(page.find("name=\"NoLines\" size=\"6\" value=\"100\""), std::string::npos);
        EXPECT_NE(page.find("records from " + csv_), std::string::npos);
        // Heading row plus the 100 newest rows (51 to 150).
        EXPECT_EQ(Count(page, "<tr>\n<td bgcolor=\"#C0C0C0\""), 101u);
        EXPECT_EQ(page.find(">18/12/2026 00:50:00<"), std::string::npos);
        EXPECT_NE(page.find(">18/12/2026 00:51:00<"), std::string::npos);
        EXPECT_NE(page.find(">18/12/2026 02:30:00<"), std::string::npos);
        EXPECT_NE(page.find(">Available memory (&lt; 4000 b)<"), std::string::npos);
        // CPU 91..149 fail (less the N/A ones), and memory 3000 in row 95.
        const size_t red = Count(page, "bgcolor=\"#FF0000\"");
        EXPECT_EQ(red, 150u - 90u - 6u + 1u);
        EXPECT_NE(page.find("color=\"#FFFFFF\">3000<"), std::string::npos);
        EXPECT_NE(page.find("<td><font face=\"Arial\" size=\"1\">89</font></td>"),
                  std::string::npos);  // below the threshold: plain
        EXPECT_EQ(Count(page, "bgcolor=\"#FFFF00\""), 10u);
    }
    const std::string few = Page(pm::kPageModeLog, 5);
    EXPECT_EQ(Count(few, "<tr>\n<td bgcolor=\"#C0C0C0\""), 6u);
    EXPECT_NE(few.find(">18/12/2026 02:26:00<"), std::string::npos);
}

TEST_F(PerfLogPageTest, LoggingOffOrNoLogYet) {
    std::string page = Page(pm::kPageModeLog);
    EXPECT_NE(page.find("Performance logging is not defined on this \nmachine. To enable it, "
                        "please run the Ravelin Monitor's Configuration Utility \n...\n"),
              std::string::npos);
    EXPECT_EQ(page.find("NoLinesForm"), std::string::npos);

    EnableLogging(csv_);
    page = Page(pm::kPageModeLog);
    EXPECT_NE(page.find("NoLinesForm"), std::string::npos);
    EXPECT_NE(page.find("Performance logging has yet to be collected."), std::string::npos);
    EXPECT_NE(page.find("images/tarnwellbaselogo.gif"), std::string::npos);
}

TEST_F(PerfLogPageTest, ColumnsFollowEnabledChecksThenCustomCounters) {
    pm::CustomCounterList custom(1);
    custom[0].threshold = 7;
    custom[0].comparison = pm::kCompareEqual;
    pm::CheckTable table = pm::BuiltInChecks();
    // Cells: CPU, memory, custom, and one cell no check owns; then a row
    // with memory above 4 GB, which must not wrap into a failing value.
    std::istringstream log("Date/Time,a,b,c,d\r\n18/12/2026 10:00:00,95,100,7,99999999999\n\n"
                           "18/12/2026 10:00:30,5,24331513856,6,1\n");
    std::ostringstream page;
    EXPECT_EQ(pm::ProcessLoggedData(log, page, 100, table, custom), 1);
    const std::string html = page.str();
    EXPECT_NE(html.find("color=\"#FFFFFF\">95<"), std::string::npos);   // CPU fails
    EXPECT_NE(html.find("color=\"#FFFFFF\">100<"), std::string::npos);  // memory fails
    EXPECT_NE(html.find("color=\"#FFFFFF\">7<"), std::string::npos);    // custom equals
    // A cell without a check is plain.
    EXPECT_NE(html.find("<td><font face=\"Arial\" size=\"1\">99999999999</font></td>"),
              std::string::npos);
    EXPECT_NE(html.find("<td><font face=\"Arial\" size=\"1\">24331513856</font></td>"),
              std::string::npos);
    EXPECT_EQ(Count(html, "bgcolor=\"#FF0000\""), 3u);
    EXPECT_EQ(Count(html, "<tr>"), 3u);

    std::istringstream empty("");
    std::ostringstream none;
    EXPECT_EQ(pm::ProcessLoggedData(empty, none, 100, table, custom), 0);
    EXPECT_TRUE(none.str().empty());
}

}  // namespace
