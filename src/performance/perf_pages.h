// The performance content of the web pages: the performance section of the
// current status page (every check with its value, threshold and a status
// bar) and the performance-log page (the newest rows of the CSV log, failing
// values highlighted).
//
// The page builders (web/report_pages.h) open the page file, write the page
// frame and call PerformanceCounter with a request; it runs on the web
// worker thread beside the sampling thread and never changes a check record.
// Only the first take of the performance lock on a page is a try, so a page
// never waits for a whole sampling cycle. See docs/report-pages.md.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "performance/check_config.h"

namespace twrv::performance {

inline constexpr int kPageModeLog = 1;
inline constexpr int kPageModeStatus = 3;
// Rows of the log page when the request asks for 0.
inline constexpr long kDefaultLogPageLines = 100;

// What PerformanceCounter writes when called by a page builder.
struct PerformancePageRequest {
    std::ostream* page = nullptr;  // the open page file
    long lineCount = 0;            // log page: newest rows to show; 0 = 100
    int mode = kPageModeStatus;    // 3 status section, anything else the log page
};

// The page mode of PerformanceCounter: 1 when written, 0 when the page
// stream failed (or the request has none).
int WritePerformancePage(PerformancePageRequest& request);

// How long a status page waits for the performance lock (and for another
// page's collect in progress) before it shows the busy row.
inline constexpr uint32_t kStatusCollectWaitMs = 500;
// Tests: a shorter wait.
void SetStatusCollectWaitMs(uint32_t ms);
// How old (clock seam ticks) the values a status page shows may be: a page
// within this time of a finished collect shows that collect's values (and
// the section rendered from them) instead of collecting again, so rates
// such as the CPU figure always span at least this long between pages.
inline constexpr uint32_t kStatusFreshMs = 250;
// Drops the values kept for the window (the sampling thread restarting,
// tests).
void ForgetStatusCollect();
// Drops them once they are older than the window and no page can use them
// any more (the sampling thread, every cycle): with 2,000 custom counters
// they and the section rendered from them are over a megabyte.
void ForgetStaleStatusCollect();

// Row types of the status section.
enum class RowType {
    kNoData = 1,   // "Not being monitored or no data currently available ..."
    kValue = 2,
    kError = 3,    // "Error retrieving info. ..."
    kNotRead = 4,  // "N/A" in the value, threshold and status columns
    kBusy = 6,     // "The Server is currently busy. ..."
};

// One row of the status section. value is the judged value (for a delta
// check the difference; for comparison 4 still the sample, the row shows
// 100 minus it), raw the raw sample shown beside a delta value.
struct StatusRow {
    RowType type = RowType::kNoData;
    std::string displayName;
    std::string suffix;
    int64_t value = 0;
    int64_t raw = 0;
    int64_t threshold = 0;
    uint32_t comparison = 0;
    bool delta = false;
    bool fails = false;
};
void WriteStatusRow(std::ostream& page, const StatusRow& row);

// The content of the status section as the page shows it (also served as
// JSON): gathered the same way, with a fresh sample and the performance
// lock only tried, so it never waits for a sampling cycle.
enum class StatusOutcome {
    kRows,    // builtIn and custom hold the rows (either may be empty)
    kNoData,  // not being monitored, or no cycle has finished yet
    kBusy,    // the sampling thread held the lock
    kError,   // the fresh sample could not be collected
};
struct StatusSnapshot {
    std::string lastChecked = "N/A";
    StatusOutcome outcome = StatusOutcome::kNoData;
    std::vector<StatusRow> builtIn;  // enabled built-in checks, in table order
    std::vector<StatusRow> custom;
};
StatusSnapshot CollectStatusSnapshot();

// The width in per cent (0..100) of a check's status bar.
int StatusBarWidth(int64_t value, int64_t threshold, uint32_t comparison);

// Judges a value the way the sampling thread does; comparison 4 judges
// 100 minus the value. Unknown codes never fail.
bool StatusValueFails(int64_t value, int64_t threshold, uint32_t comparison);

// Writes the heading row and the newest lineCount rows of the CSV log as
// table rows, judging each cell against the current threshold of its check
// (built-in checks as in table, then custom). 1 when rows were written
// (the heading counts), 0 when the log had no heading.
int ProcessLoggedData(std::istream& log, std::ostream& page, long lineCount,
                      const CheckTable& table, const CustomCounterList& custom);

}  // namespace twrv::performance
