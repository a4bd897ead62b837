// The CSV performance log: one row per sampling cycle with one cell per
// enabled check, under a heading line that names each column with its
// comparison and threshold.
//
//   Date/Time,CPU Usage (> 90 %),Available memory (< 500 b)
//   18/12/2026 09:47:10,12,734003200
//   18/12/2026 09:47:40,N/A,733986816
//
// Lines are separated by a single line feed, with none after the last row.
// The heading is checked at every start; when the columns changed, the old
// log becomes "<path>.bak" and a new log starts. Rows older than
// "AutoDelTime" hours are trimmed before every 32nd row. Only the
// performance counter thread writes the file. A cycle's row is gathered in
// memory and appended with one open and one write, so other programs can read
// the file between cycles and never see half a row; the file holds the same
// bytes as when each cell was appended on its own (a cycle at 2,000 custom
// counters made 6,000 system calls that way). Rewrites go to a new file
// beside the log that is renamed over it. See docs/checks.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "performance/check_config.h"
#include "platform/clock.h"

namespace twrv::performance {

// Rows are at most this long in the format's own terms; the trimming here
// reads lines of any length.
inline constexpr size_t kMaxCsvRowLength = 2599;

// The path without one pair of enclosing double quotes.
std::string StripEnclosingQuotes(std::string_view path);
// The backup of a log: path + ".bak".
std::string BackupPath(const std::string& path);
// When the columns change, the old log is also kept under a dated name
// beside it ("PerformanceLog-20261218-091500.csv"), the newest kKeptOldLogs
// of them; the backup itself goes at the next trimming.
inline constexpr size_t kKeptOldLogs = 10;
std::string DatedCopyPath(const std::string& path, const platform::LocalTime& t);

// "%02d/%02d/%04d %02d:%02d:%02d": day first, month first when dateFormat is 2.
std::string FormatLogTime(const platform::LocalTime& t, long dateFormat);
// "DateFormat" of the product key, read once per process; missing or 0 gives 1.
long LogDateFormat();

// The heading cell of a check: display name, comparison text, threshold and
// suffix, e.g. "CPU Usage (> 90 %)".
std::string HeadingCell(const CheckRecord& r);
// "Date/Time" and a cell for each enabled built-in check, then each custom
// counter.
std::string HeadingLine(const CheckTable& table, const CustomCounterList& custom);

// 1 when the file's first line holds exactly the current columns (compared
// without regard to case), 0 otherwise: a missing or empty file, a missing,
// different or extra cell, or memory running out.
int CheckCSVLogHeadings(const std::string& path, const CheckTable& table,
                        const CustomCounterList& custom);

// Prepares the log at the start of the performance counter thread: strips
// enclosing quotes from path (in place) and keeps the file when its heading
// matches; otherwise moves it to the backup and starts a new log with the
// heading. 1 when logging is active; 0 when the log could not be written
// (logged at level 1; path is cleared and logging is off for this run).
int PreparePerformanceLog(std::string& path, const CheckTable& table,
                          const CustomCounterList& custom);

// One row of the log: the local time of its first cell and one value per
// column in heading order (kUnreadValue for a value that could not be read).
struct LoggedRow {
    platform::LocalTime time{};
    std::vector<int64_t> values;

    // Starts the row at the clock's local time, keeping the values' storage.
    void Start();
    void Add(int64_t value) { values.push_back(value); }
};

// The row as the file holds it: a line feed, the time, then "," and each
// value, or ",N/A" for kUnreadValue.
std::string FormatLoggedRow(const LoggedRow& row, long dateFormat);

// Appends one row with one open and one write (a row without values writes
// nothing). Before every 32nd row the old rows are trimmed. 1 when written,
// 0 when the file could not be opened or written (the row is lost, without a
// message, as while an administrator holds the file).
int AppendLoggedRow(const std::string& path, uint32_t deletionAgeHours, const LoggedRow& row);

// Removes the rows older than deletionAgeHours hours (rows whose time stamp
// cannot be read count as old) and deletes the backup file. 1 when done,
// 0 when the log is missing or could not be rewritten (it is then untouched).
int RemoveOldLoggedData(const std::string& path, uint32_t deletionAgeHours);

// Puts the row counter and the date format read back to their start (tests).
void ResetPerformanceLogState();

}  // namespace twrv::performance
