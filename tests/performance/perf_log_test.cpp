// The CSV performance log: the heading line and its check, the backup when
// the columns change, cells and rows on the movable clock, and the trimming
// of old rows before every 32nd row.
#include "performance/perf_log.h"

#include <sys/stat.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "perf_test_env.h"

namespace {

using namespace twrv::performance;
using perf_test::PerfTest;
using perf_test::ReadFile;
using perf_test::WriteFile;

class PerfLogTest : public PerfTest {
protected:
    void SetUp() override {
        PerfTest::SetUp();
        ResetPerformanceLogState();
        table_ = DefaultBuiltInChecks();
        table_[0].enabled = true;
        table_[0].threshold = 90;
        table_[1].enabled = true;
        table_[1].threshold = 500;
        path_ = root_ + "/perf.csv";
        clock_->SetNow(At(2026, 12, 18, 9, 47, 10));
    }
    void TearDown() override {
        ResetPerformanceLogState();
        PerfTest::TearDown();
    }

    // "dd/mm/yyyy hh:mm:ss" of a time, day first.
    static std::string Stamp(time_t t) { return FormatLogTime(twrv::platform::ToLocal(t), 1); }

    // Appends a row of these values at the clock's time.
    int Append(std::initializer_list<int64_t> values, const std::string& path = {}) {
        LoggedRow row;
        row.Start();
        row.values = values;
        return AppendLoggedRow(path.empty() ? path_ : path, 24, row);
    }

    CheckTable table_;
    CustomCounterList custom_;
    std::string path_;
};

constexpr const char* kHeading = "Date/Time,CPU Usage (> 90 %),Available memory (< 500 b)";

TEST_F(PerfLogTest, HeadingLineNamesEachColumn) {
    EXPECT_EQ(HeadingLine(table_, custom_), kHeading);
    CheckRecord c;
    c.displayName = "Queue";
    c.threshold = 4294967295LL;
    struct Case {
        uint32_t comparison;
        const char* want;
    };
    for (const Case& k : std::vector<Case>{{1, "Queue (= 4294967295 )"},
                                           {2, "Queue (> 4294967295 )"},
                                           {3, "Queue (< 4294967295 )"},
                                           {4, "Queue (< 4294967295 )"},
                                           {5, "Queue (< (but not 0) 4294967295 )"},
                                           {9, "Queue (< (but not 0) 4294967295 )"}}) {
        c.comparison = k.comparison;
        EXPECT_EQ(HeadingCell(c), k.want) << k.comparison;
    }
    custom_.push_back(c);
    table_[0].enabled = false;
    EXPECT_EQ(HeadingLine(table_, custom_),
              "Date/Time,Available memory (< 500 b),Queue (< (but not 0) 4294967295 )");
}

TEST_F(PerfLogTest, HeadingCheckWantsExactlyTheCurrentColumns) {
    struct Case {
        const char* what;
        const char* file;  // nullptr: no file
        int want;
    };
    const std::vector<Case> cases = {
        {"same columns, rows after", "Date/Time,CPU Usage (> 90 %),Available memory (< 500 b)\n1",
         1},
        {"letter case is ignored", "DATE,cpu usage (> 90 %),AVAILABLE MEMORY (< 500 B)", 1},
        {"no file", nullptr, 0},
        {"empty file", "", 0},
        {"empty first line", "\nDate/Time,CPU Usage (> 90 %),Available memory (< 500 b)", 0},
        {"a column fewer", "Date/Time,CPU Usage (> 90 %)", 0},
        {"a column more",
         "Date/Time,CPU Usage (> 90 %),Available memory (< 500 b),Queue (> 5 )", 0},
        {"another threshold", "Date/Time,CPU Usage (> 80 %),Available memory (< 500 b)", 0},
        {"an empty cell", "Date/Time,,CPU Usage (> 90 %),Available memory (< 500 b)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        perf_test::fs::remove(path_);
        if (c.file) WriteFile(path_, c.file);
        EXPECT_EQ(CheckCSVLogHeadings(path_, table_, custom_), c.want);
    }
    // A heading far longer than any buffer is read whole.
    CheckRecord wide;
    wide.displayName = std::string(6000, 'w');
    custom_.push_back(wide);
    WriteFile(path_, HeadingLine(table_, custom_) + "\n1");
    EXPECT_EQ(CheckCSVLogHeadings(path_, table_, custom_), 1);
}

// A changed threshold moves the log to ".bak" and starts a new one with the
// new heading; an unchanged heading keeps the log as it is.
TEST_F(PerfLogTest, ChangedThresholdMovesTheLogToTheBackup) {
    const std::string oldLog =
        std::string(kHeading) + "\n18/12/2026 09:00:00,12,734003200\n18/12/2026 09:00:30,N/A,7";
    WriteFile(path_, oldLog);
    std::string path = "\"" + path_ + "\"";
    EXPECT_EQ(PreparePerformanceLog(path, table_, custom_), 1);
    EXPECT_EQ(path, path_);  // quotes stripped
    EXPECT_EQ(ReadFile(path_), oldLog);
    EXPECT_FALSE(perf_test::fs::exists(BackupPath(path_)));

    table_[0].threshold = 95;
    EXPECT_EQ(PreparePerformanceLog(path, table_, custom_), 1);
    EXPECT_EQ(ReadFile(BackupPath(path_)), oldLog);
    EXPECT_EQ(ReadFile(path_), "Date/Time,CPU Usage (> 95 %),Available memory (< 500 b)");
    EXPECT_EQ(path_ + ".bak", BackupPath(path_));
}

// The old rows outlive the backup: each renewal also keeps the old log under
// a dated name, which the trimming leaves alone; only the newest ten stay.
TEST_F(PerfLogTest, RenewedLogsStayReadableUnderDatedNames) {
    const std::string oldLog = std::string(kHeading) + "\n18/12/2026 09:00:00,12,734003200";
    WriteFile(path_, oldLog);
    table_[0].threshold = 95;
    std::string path = path_;
    ASSERT_EQ(PreparePerformanceLog(path, table_, custom_), 1);
    const std::string dated = DatedCopyPath(path_, clock_->Local());
    EXPECT_EQ(ReadFile(dated), oldLog);
    ASSERT_EQ(RemoveOldLoggedData(path_, 24), 1);
    EXPECT_FALSE(perf_test::fs::exists(BackupPath(path_)));
    EXPECT_EQ(ReadFile(dated), oldLog);

    for (int i = 0; i < 12; ++i) {
        clock_->Advance(60000);
        table_[0].threshold = 50 + i;
        ASSERT_EQ(PreparePerformanceLog(path, table_, custom_), 1);
    }
    size_t copies = 0;
    for (const auto& e : perf_test::fs::directory_iterator(perf_test::fs::path(path_).parent_path()))
        if (e.path().string() != path_ && e.path().extension() == ".csv") ++copies;
    EXPECT_EQ(copies, kKeptOldLogs);
    EXPECT_FALSE(perf_test::fs::exists(dated));  // the oldest went first
    EXPECT_TRUE(perf_test::fs::exists(DatedCopyPath(path_, clock_->Local())));
}

// The new log cannot be written (here: its temporary name is too long for
// the file system while the log's and the backup's are not): the old rows
// stay under the log's name, also at the next start, never only in a backup
// that the next start replaces.
TEST_F(PerfLogTest, FailedNewLogKeepsTheOldRows) {
    const std::string log = root_ + "/" + std::string(250, 'p');
    const std::string oldLog = std::string(kHeading) + "\n18/12/2026 09:00:00,12,734003200";
    WriteFile(log, oldLog);
    table_[0].threshold = 95;
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        std::string path = log;
        EXPECT_EQ(PreparePerformanceLog(path, table_, custom_), 0);
        EXPECT_EQ(ReadFile(log), oldLog);
        EXPECT_EQ(ReadFile(BackupPath(log)), oldLog);
    }
}

// A display name with a comma never matches its own heading cell, so the log
// is renewed at every start (the previous one kept as the backup).
TEST_F(PerfLogTest, CommaInDisplayNameRenewsTheLogAtEveryStart) {
    table_[1].displayName = "Memory, available";
    std::string path = path_;
    ASSERT_EQ(PreparePerformanceLog(path, table_, custom_), 1);
    const std::string heading = HeadingLine(table_, custom_);
    ASSERT_EQ(ReadFile(path_), heading);
    ASSERT_EQ(Append({1, 2}), 1);
    const std::string firstRun = ReadFile(path_);

    EXPECT_EQ(CheckCSVLogHeadings(path_, table_, custom_), 0);
    EXPECT_EQ(PreparePerformanceLog(path, table_, custom_), 1);
    EXPECT_EQ(ReadFile(BackupPath(path_)), firstRun);
    EXPECT_EQ(ReadFile(path_), heading);
}

// A log that cannot be created, or a path that names a directory, switches
// logging off for the run; the directory is not touched.
TEST_F(PerfLogTest, LogThatCannotBeWrittenSwitchesLoggingOff) {
    perf_test::fs::create_directories(root_ + "/a dir/inside");
    for (const std::string& bad : {root_ + "/no such dir/perf.csv", root_ + "/a dir"}) {
        SCOPED_TRACE(bad);
        std::string path = bad;
        EXPECT_EQ(PreparePerformanceLog(path, table_, custom_), 0);
        EXPECT_EQ(path, "");
        EXPECT_TRUE(Logged("1 twRVPerformanceMonitor PerformanceCounter: The CSV logging file " +
                           bad + " could not be written. Logging is disabled"));
    }
    EXPECT_TRUE(perf_test::fs::is_directory(root_ + "/a dir/inside"));
    EXPECT_FALSE(perf_test::fs::exists(root_ + "/a dir.bak"));
}

// Rows: a line feed, the local time in the "DateFormat" order, the values;
// -999 (unread) is "N/A"; a row without values writes nothing.
// reader between cycles never sees part of one; a row without values
// writes nothing.
TEST_F(PerfLogTest, RowsInTheDateFormat) {
    WriteFile(path_, kHeading);
    ASSERT_EQ(Append({12, kUnreadValue}), 1);
    clock_->Advance(30000);
    ASSERT_EQ(Append({kUnreadValue, -5, INT64_MIN, INT64_MAX}), 1);
    ASSERT_EQ(Append({}), 1);
    EXPECT_EQ(ReadFile(path_), std::string(kHeading) +
                                   "\n18/12/2026 09:47:10,12,N/A\n18/12/2026 09:47:40,N/A,-5,"
                                   "-9223372036854775808,9223372036854775807");

    ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "DateFormat", 2), kRegOk);
    ResetPerformanceLogState();
    WriteFile(path_, kHeading);
    ASSERT_EQ(Append({7}), 1);
    EXPECT_EQ(ReadFile(path_), std::string(kHeading) + "\n12/18/2026 09:47:40,7");

    EXPECT_EQ(Append({7}, root_ + "/no such dir/perf.csv"), 0);
}

// Trimming keeps the rows of the last "AutoDelTime" hours (seconds of a row
// count as 0) and the heading, and deletes the backup in every case.
TEST_F(PerfLogTest, TrimmingKeepsTheLastHours) {
    const time_t now = At(2026, 12, 18, 12, 0);
    clock_->SetNow(now);
    auto row = [](time_t t, int v) { return "\n" + Stamp(t) + "," + std::to_string(v); };
    // Hourly rows over three days, oldest first, each at hh:00:59. Read as
    // hh:00, the row of 24 hours ago is exactly the age old: still recent.
    std::string all = kHeading;
    std::string recent = kHeading;
    std::string past = kHeading;  // every row before now
    for (int h = 71; h >= 0; --h) {
        const time_t t = now - h * 3600 + 59;
        all += row(t, h);
        if (h <= 24) recent += row(t, h);
        if (h > 0) past += row(t, h);
    }
    struct Case {
        const char* what;
        std::string file;
        uint32_t hours;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"three days, keep 24 hours", all, 24, recent},
        {"every row old keeps the heading alone", past, 0, kHeading},
        {"no old row leaves the log", recent, 24, recent},
        {"heading only", kHeading, 24, kHeading},
        {"rows without a time stamp are old", std::string(kHeading) + "\nx,1\n\n" +
             row(now, 5).substr(1), 24, std::string(kHeading) + row(now, 5)},
        {"a row one minute past the age is old",
         std::string(kHeading) + row(now - 24 * 3600 - 60, 1) + row(now - 24 * 3600, 2), 24,
         std::string(kHeading) + row(now - 24 * 3600, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path_, c.file);
        WriteFile(BackupPath(path_), "previous log");
        EXPECT_EQ(RemoveOldLoggedData(path_, c.hours), 1);
        EXPECT_EQ(ReadFile(path_), c.want);
        EXPECT_FALSE(perf_test::fs::exists(BackupPath(path_)));
    }
    perf_test::fs::remove(path_);
    EXPECT_EQ(RemoveOldLoggedData(path_, 24), 0);
    WriteFile(path_, "");
    EXPECT_EQ(RemoveOldLoggedData(path_, 24), 1);
}

TEST_F(PerfLogTest, TrimmingReadsMonthFirstStampsWhenAsked) {
    ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "DateFormat", 2), kRegOk);
    clock_->SetNow(At(2026, 3, 2, 10, 0));
    // Month first: 01/03 is 3 January (old), 03/02 is 2 March (recent).
    WriteFile(path_, std::string(kHeading) + "\n01/03/2026 10:00:00,1\n03/02/2026 09:30:00,2");
    EXPECT_EQ(RemoveOldLoggedData(path_, 24), 1);
    EXPECT_EQ(ReadFile(path_), std::string(kHeading) + "\n03/02/2026 09:30:00,2");
}

// The trimming runs before every 32nd row, on the rows written so far.
TEST_F(PerfLogTest, TrimmingRunsBeforeEvery32ndRow) {
    const time_t now = At(2026, 12, 18, 12, 0);
    clock_->SetNow(now);
    const std::string oldRow = "\n" + Stamp(now - 48 * 3600) + ",1";
    for (int round = 1; round <= 2; ++round) {  // and again 32 rows later
        SCOPED_TRACE(round);
        WriteFile(path_, std::string(kHeading) + oldRow);
        for (int i = 1; i <= 31; ++i) ASSERT_EQ(Append({i, 0}), 1);
        EXPECT_NE(ReadFile(path_).find(oldRow), std::string::npos);  // not trimmed yet
        ASSERT_EQ(Append({32, 0}), 1);
        const std::string text = ReadFile(path_);
        EXPECT_EQ(text.find(oldRow), std::string::npos);
        EXPECT_EQ(text.rfind(std::string(kHeading) + "\n" + Stamp(now) + ",1,0\n", 0), 0u);
        EXPECT_NE(text.find(",32,0"), std::string::npos);
    }
}

}  // namespace
