// The alert log: a fixed-layout text file in the data directory
// ("AlertLog.txt") that always holds the most recent alerts, one row each,
// under a nine-line header. The notification thread initialises it at start
// and appends every record it has dispatched.
//
// Rows are appended as they come; every 50th append (and the first one after
// start) trims the log instead: the header, the newest "MaxStoredMsgs" - 1
// rows and the new row are written to a temporary file beside the log (an
// mkstemp name ending in ".tmp"), flushed and renamed over it, so a reader
// (or a crash) sees the old log or the new one, never half of one. Between
// trims the log grows by up to 49 rows. See docs/alert-log.md.
//
// Only the notification thread calls AppendAlertLog, so its state (paths,
// size and append counter, set up on first use) needs no lock. Results are
// 1 for success and 0 for failure after logging (module
// "twRVAlertNotification"); no exception leaves these functions.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>

namespace twrv::alerts {

inline constexpr const char* kAlertLogName = "AlertLog.txt";
// Header texts.
inline constexpr const char* kMonitorName = "Tarnwell Ravelin Performance Monitor";
inline constexpr const char* kMonitorVersion = "4.3";
inline constexpr int kAlertLogHeaderLines = 9;
// Appends between two trims.
inline constexpr int kAlertLogTrimInterval = 50;
// Widths of the time and title columns (longer texts are written whole).
inline constexpr int kAlertLogTimeWidth = 19;
inline constexpr int kAlertLogTitleWidth = 30;

// Mode 1 initialises the alert log (creates it with its header when it does
// not exist; recordPath is not used) and makes the next append trim it.
// Mode 0 appends the row of the record. 1 on success, 0 (logged) when the
// record, the log or the temporary file cannot be opened or written.
int AppendAlertLog(const std::string* recordPath, int mode);

// The number of rows of an open alert log (its lines after the header);
// reads the stream to its end.
long CountAlertLogRecords(std::istream& log);

// Copies every line of the open log from the given line number on (the first
// line is 1) to the temporary file, unchanged; a last line without a line
// end gets one, so that the row written after it stays a row of its own.
// 1 on success, 0 when memory ran out or a write failed.
int RewriteAlertLog(std::istream& log, std::ostream& temp, long firstLine);

// The header (nine lines, each ended by CR LF) for a computer name.
std::string AlertLogHeader(const std::string& computerName);
// One row: time padded to 19 characters, title to 30, tab-separated, CR LF.
std::string AlertLogRow(const std::string& time, const std::string& title,
                        const std::string& message);

// ---- For tests and benchmarks ---------------------------------------------
// Forgets the paths, the size and the counter, as a new process would.
void ResetAlertLogState();

}  // namespace twrv::alerts
