// The alert log: its header, the rows and the trim at every 50th append.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>

#include "alert_test_support.h"
#include "alerts/alert_log.h"

namespace twrv::alerts {
namespace {

using testing::AlertFixture;
using testing::ReadText;

const char* const kHeaderLines[kAlertLogHeaderLines] = {
    "",
    "Monitor: Tarnwell Ravelin Performance Monitor",
    "Version: 4.3",
    "",
    "Recent Alerts generated from testhost will be listed below",
    "--------------------------------------------------------------------------",
    "",
    "Date/Time          \tError Source/Check Title      \tDetails or Message",
    "",
};

// The lines of a file ended by CR LF (false when a line lacks its CR).
std::vector<std::string> CrLfLines(const std::string& text, bool* allCrLf = nullptr) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool ok = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        } else {
            ok = false;
        }
        lines.push_back(line);
    }
    if (allCrLf) *allCrLf = ok;
    return lines;
}

std::vector<std::string> Rows(const std::string& text) {
    auto lines = CrLfLines(text);
    if (lines.size() <= kAlertLogHeaderLines) return {};
    return {lines.begin() + kAlertLogHeaderLines, lines.end()};
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

class AlertLogTest : public AlertFixture {
protected:
    void SetUp() override {
        AlertFixture::SetUp();
        ResetAlertLogState();
        log_ = Data(kAlertLogName);
    }
    void TearDown() override {
        ResetAlertLogState();
        AlertFixture::TearDown();
    }
    // A record with the given title and message; returns its path.
    std::string Record(const std::string& title, const std::string& message) {
        EXPECT_EQ(NotifyError(8, 4, 0, title, title, std::string_view(message)), 1);
        return RecordPath(RingPosition());
    }
    int Append(const std::string& record) { return AppendAlertLog(&record, 0); }
    std::string log_;
};

// A fresh data directory: the start writes the nine header lines; the first
// alert (a trim) writes the header and its row.
TEST_F(AlertLogTest, FreshDataDirectoryGetsTheHeaderAndTheFirstRow) {
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    bool crlf = false;
    const auto lines = CrLfLines(ReadText(log_), &crlf);
    EXPECT_TRUE(crlf);
    ASSERT_EQ(lines, std::vector<std::string>(std::begin(kHeaderLines), std::end(kHeaderLines)));

    const std::string record = Record("Processor time", "Processor time exceeds 90");
    ASSERT_EQ(Append(record), 1);
    const auto rows = Rows(ReadText(log_));
    ASSERT_EQ(rows.size(), 1u);
    platform::ini::Document doc;
    ASSERT_TRUE(platform::ini::Load(record, doc));
    const std::string time = RecordText(doc, "Time");
    ASSERT_EQ(time.size(), 19u);
    EXPECT_EQ(rows[0], time + "\tProcessor time                \tProcessor time exceeds 90");
    // Starting again keeps the rows.
    ResetAlertLogState();
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    EXPECT_EQ(Rows(ReadText(log_)).size(), 1u);
}

// With "MaxStoredMsgs" 50 and 60 rows, the first append after start keeps the
// 49 newest rows and adds the new one; the next 49 appends only add rows, and
// the 50th trims again, always through a temporary file that is gone after.
TEST_F(AlertLogTest, TrimAtEveryFiftiethAppendKeepsTheNewestRows) {
    ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "MaxStoredMsgs", 50), 0);
    {
        std::ofstream out(log_, std::ios::binary);
        out << AlertLogHeader("testhost");
        for (int i = 1; i <= 60; ++i) out << AlertLogRow("t", "old" + std::to_string(i), "m");
    }
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    const std::string record = Record("new", "message");

    ASSERT_EQ(Append(record), 1);
    auto rows = Rows(ReadText(log_));
    ASSERT_EQ(rows.size(), 50u);
    EXPECT_NE(rows.front().find("old12 "), std::string::npos) << rows.front();
    EXPECT_NE(rows[48].find("old60 "), std::string::npos) << rows[48];
    EXPECT_NE(rows.back().find("\tnew "), std::string::npos) << rows.back();
    EXPECT_EQ(CrLfLines(ReadText(log_)).size(), 59u);

    for (int i = 0; i < 49; ++i) ASSERT_EQ(Append(record), 1);
    EXPECT_EQ(Rows(ReadText(log_)).size(), 99u);
    ASSERT_EQ(Append(record), 1);
    rows = Rows(ReadText(log_));
    EXPECT_EQ(rows.size(), 50u);
    EXPECT_EQ(rows.front().find("old"), std::string::npos) << rows.front();

    for (const std::string& name : FilesIn(root_ + "/data")) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

// "MaxStoredMsgs" missing (or 0) sizes the log at 50 rows; a smaller value
// keeps that many.
TEST_F(AlertLogTest, SizeComesFromMaxStoredMsgs) {
    const struct {
        long setting;  // -1: missing
        size_t rowsKept;
    } cases[] = {{-1, 50}, {0, 50}, {5, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        ResetAlertLogState();
        if (c.setting < 0) {
            testing::DeleteSetting("MaxStoredMsgs");
        } else {
            ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "MaxStoredMsgs", c.setting), 0);
        }
        {
            std::ofstream out(log_, std::ios::binary | std::ios::trunc);
            out << AlertLogHeader("testhost");
            for (int i = 1; i <= 70; ++i) out << AlertLogRow("t", "old", "m");
        }
        ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
        ASSERT_EQ(Append(Record("new", "m")), 1);
        EXPECT_EQ(Rows(ReadText(log_)).size(), c.rowsKept);
    }
}

// Columns: time padded to 19, title to 30, neither ever cut; the message
// whole.
TEST_F(AlertLogTest, LongTitleIsWrittenWholeInItsColumn) {
    const std::string title40(40, 'T');
    const std::string message(1500, 'm');
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    ASSERT_EQ(Append(Record("short", "a")), 1);  // the trim
    ASSERT_EQ(Append(Record(title40, message)), 1);  // a plain append
    const auto rows = Rows(ReadText(log_));
    ASSERT_EQ(rows.size(), 2u);
    const auto fields = [](const std::string& row) {
        std::vector<std::string> f;
        std::istringstream in(row);
        for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
        return f;
    };
    const auto first = fields(rows[0]), second = fields(rows[1]);
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(first[1], "short" + std::string(25, ' '));
    EXPECT_EQ(second[0].size(), 19u);
    EXPECT_EQ(second[1], title40);
    EXPECT_EQ(second[2], message);
}

// A last row without its line end (a crash while it was written) keeps its
// own line when the log is trimmed.
TEST_F(AlertLogTest, UnterminatedLastRowStaysARowOfItsOwn) {
    {
        std::ofstream out(log_, std::ios::binary);
        out << AlertLogHeader("testhost") << AlertLogRow("t", "one", "m") << "t\ttwo\tcut sho";
    }
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    ASSERT_EQ(Append(Record("three", "m")), 1);
    const auto rows = Rows(ReadText(log_));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], "t\ttwo\tcut sho");
    EXPECT_NE(rows[2].find("three"), std::string::npos);
}

// Failures are logged with the operation's texts, return 0 and leave what
// is there: a record that cannot be read, a log that cannot be opened (here
// a directory in its place), a data directory that cannot take the
// temporary file of a trim.
TEST_F(AlertLogTest, FailuresAreLoggedAndLoseNothing) {
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    const std::string record = Record("r", "m");
    ASSERT_EQ(Append(record), 1);
    const std::string before = ReadText(log_);

    const std::string missing = Data("PRF99.err");
    EXPECT_EQ(Append(missing), 0);
    EXPECT_NE(LogText().find("Unable to open the Alert file " + missing +
                             ". No entry will be written"),
              std::string::npos);
    EXPECT_EQ(ReadText(log_), before);

    // A directory in the log's place (permissions would not stop root):
    // neither a plain append nor a trim can write it, and the trim keeps it.
    ASSERT_EQ(std::rename(log_.c_str(), (log_ + ".saved").c_str()), 0);
    ASSERT_EQ(::mkdir(log_.c_str(), 0755), 0);
    EXPECT_EQ(Append(record), 0);  // a plain append
    EXPECT_NE(LogText().find("Unable to open the Alert Log " + log_ +
                             ". One or more entries may be missing"),
              std::string::npos);
    for (int i = 0; i < 48; ++i) Append(record);
    EXPECT_EQ(Append(record), 0);  // the 50th: a trim
    EXPECT_TRUE(testing::Exists(log_ + "/"));  // not replaced
    ASSERT_EQ(::rmdir(log_.c_str()), 0);
    ASSERT_EQ(std::rename((log_ + ".saved").c_str(), log_.c_str()), 0);

    // No data directory: the trim cannot create its temporary file.
    state::Settings().dataDir = root_ + "/gone";
    ResetAlertLogState();
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    EXPECT_EQ(Append(record), 0);
    EXPECT_NE(LogText().find("Unable to open the Alert log " + root_ + "/gone/AlertLog.txt"),
              std::string::npos);
    EXPECT_NE(LogText().find(". One or more entries will be missing"), std::string::npos);
}

TEST(AlertLogStreams, CountAndRewriteCountFromTheFirstLine) {
    std::string text = AlertLogHeader("h");
    for (int i = 1; i <= 5; ++i) text += AlertLogRow("t", std::to_string(i), "m");
    std::istringstream in(text);
    EXPECT_EQ(CountAlertLogRecords(in), 5);
    std::istringstream empty("");
    EXPECT_EQ(CountAlertLogRecords(empty), 0);

    std::istringstream again(text);
    std::ostringstream out;
    ASSERT_EQ(RewriteAlertLog(again, out, 13), 1);  // rows 4 and 5
    EXPECT_EQ(out.str(), AlertLogRow("t", "4", "m") + AlertLogRow("t", "5", "m"));
}

}  // namespace
}  // namespace twrv::alerts
