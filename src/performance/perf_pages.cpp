// Performance content of the status and performance-log pages.
#include "performance/perf_pages.h"

#include <atomic>
#include <chrono>
#include <cctype>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <memory>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "console/console.h"
#include "performance/perf_log.h"
#include "performance/perf_monitor.h"
#include "platform/clock.h"
#include "platform/html_escape.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::performance {
namespace {

using platform::HtmlEscape;

// ---- Texts ------------------------------------------------------------------

constexpr const char* kNoDataText = "Not being monitored or no data currently available ...";
constexpr const char* kErrorText = "Error retrieving info. ...";
constexpr const char* kBusyText =
    "The Server is currently busy. Data is unavailable at this time ...";
constexpr const char* kFailColour = "#D3302C";
constexpr const char* kNotYetCollected =
    "Performance logging has yet to be collected. Please ensure Performance Monitoring is "
    "enabled and the log file is accessible ...";

// Page fragments of the log page, numbered as the page design numbers them.
constexpr const char* kFragment36 =
    "<div align=\"center\">\n<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" "
    "width=\"777\">\n<tr><td width=\"100%\"><hr color=\"#808080\" size=\"1\"></td></tr>\n";
constexpr const char* kFragment37 =
    "<tr><td width=\"100%\">\n<div style=\"overflow-x: auto; max-width: 777px\">\n<table border=\"1\" cellpadding=\"2\" cellspacing=\"0\" "
    "width=\"100%\" bordercolor=\"#808080\" style=\"border-collapse: collapse\">\n";
constexpr const char* kFragment38 = "<tr><td colspan=\"100\">&nbsp;</td></tr>\n";
constexpr const char* kFragment39 =
    "</table>\n</div>\n</td></tr>\n<tr><td width=\"100%\"><hr color=\"#808080\" size=\"1\"></td></tr>\n"
    "</table>\n";
constexpr const char* kFragment40 =
    "</div>\n<p align=\"center\"><font face=\"Arial\" size=\"2\"><a href=\"RVHome.htm\">Ravelin "
    "Monitor Home</a> <font color=\"#C0C0C0\">|</font> <a href=\"PerfErrors.htm\">View Recent "
    "Performance Errors/Alerts</a> <font color=\"#C0C0C0\">|</font> <a "
    "href=\"PerfStatus.htm\">View Current Performance Status</a></font></p>\n";
constexpr const char* kFragment41 =
    "<p align=\"center\"><img border=\"0\" src=\"images/tarnwellbaselogo.gif\" width=\"132\" "
    "height=\"71\" alt=\"Tarnwell\"></p>\n</body>\n</html>\n";

constexpr const char* kFn = "PerformanceCounter";

std::recursive_mutex& PerfLock() { return state::Locks().performance; }

std::string Num(int64_t v, int width = 0) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%*" PRId64, width, v);
    return buf;
}

// ---- Status section -----------------------------------------------------------

void Cell(std::ostream& page, int width, const std::string& html) {
    page << "<td width=\"" << width << "\"><font face=\"Arial\" size=\"2\">" << html
         << "</font></td>\n";
}

// A row whose text spans the four data columns.
void SpanRow(std::ostream& page, const std::string& html) {
    page << "<tr>\n<td width=\"30\">&nbsp;</td>\n<td colspan=\"4\" width=\"737\"><font "
            "face=\"Arial\" size=\"2\">"
         << html << "</font></td>\n</tr>\n";
}

// A value as the status page shows it: digits grouped in threes
// ("19,551,133,696"), so that a byte count can be read at a glance.
std::string Grouped(int64_t v) {
    const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    const std::string plain = std::to_string(magnitude);
    std::string out = v < 0 ? "-" : "";
    for (size_t i = 0; i < plain.size(); ++i) {
        if (i > 0 && (plain.size() - i) % 3 == 0) out += ',';
        out += plain[i];
    }
    return out;
}

// The suffix after a value: a word ("b") stands apart from the number.
std::string SuffixText(const std::string& suffix) {
    const bool word = !suffix.empty() && std::isalpha(static_cast<unsigned char>(suffix[0]));
    return (word ? "&nbsp;" : "") + HtmlEscape(suffix);
}

std::string ValueText(const StatusRow& r) {
    const std::string suffix = SuffixText(r.suffix);
    if (r.delta) return Grouped(r.value) + suffix + " (" + Grouped(r.raw) + suffix + ")";
    if (r.comparison == kCompareHundredMinusBelow) return Grouped(100 - r.value) + suffix;
    return Grouped(r.value) + suffix;
}

std::string ThresholdText(const StatusRow& r) {
    const std::string v = Grouped(r.threshold) + SuffixText(r.suffix);
    switch (r.comparison) {
        case kCompareEqual: return "= " + v;
        case kCompareBelow:
        case kCompareHundredMinusBelow: return "&lt; " + v;
        case kCompareBelowNotZero: return "&lt; " + v + " (&gt; 0)";
        default: return "&gt; " + v;
    }
}

std::string Bar(int width, bool fails) {
    char buf[160];
    if (fails)
        std::snprintf(buf, sizeof buf,
                      "<hr noshade size=\"10\" width=\"%d%%\" color=\"#D3302C\" align=\"left\">\n",
                      width);
    else
        std::snprintf(buf, sizeof buf,
                      "<hr width=\"%d%%\" noshade size=\"10\" color=\"#008000\" align=\"left\">\n",
                      width);
    return buf;
}

StatusRow SpanOnly(RowType type) {
    StatusRow row;
    row.type = type;
    return row;
}

// The part of a check record a status row needs, copied under the lock.
struct CheckView {
    GenCounterHandle counter = 0;
    bool usable = false;
    bool delta = false;
    int64_t previousRaw = 0;
    int64_t threshold = 0;
    uint32_t comparison = 0;
    std::string displayName, suffix;
    // The check's value in the fresh sample, read right after the collect.
    bool read = false;
    int64_t sample = 0;
};

CheckView View(const CheckRecord& r) {
    CheckView v;
    v.counter = r.counter;
    v.usable = !r.unavailable && r.counter != 0;
    v.delta = r.delta;
    v.previousRaw = r.previousRawValue;
    v.threshold = r.threshold;
    v.comparison = r.comparison;
    v.displayName = r.displayName.empty() ? r.name : r.displayName;
    v.suffix = r.displaySuffix;
    return v;
}

// Takes the check's value from the sample just collected; the caller holds
// the performance lock, so the value is the one of its own collect and no
// other page's collect can come between the reads.
void ReadCheckValue(CheckView& c, CounterSource& source) {
    c.read = c.usable && source.ReadValue(c.counter, c.sample);
}

// The row of one check from the value read after the collect.
StatusRow CheckRow(const CheckView& c) {
    StatusRow row;
    row.displayName = c.displayName;
    row.suffix = c.suffix;
    if (!c.read) {
        row.type = RowType::kNotRead;
        return row;
    }
    const int64_t sample = c.sample;
    row.type = RowType::kValue;
    row.threshold = c.threshold;
    row.comparison = c.comparison;
    row.delta = c.delta;
    row.raw = sample;
    // The previous raw value belongs to the sampling thread; it is only read.
    row.value = c.delta ? static_cast<int64_t>(static_cast<uint64_t>(sample) -
                                               static_cast<uint64_t>(c.previousRaw))
                        : sample;
    row.fails = StatusValueFails(row.value, row.threshold, row.comparison);
    return row;
}

// One collect for the status pages asked for at the same time: the first
// page collects, the others wait for it (bounded) and show its values. A
// collect waits for the performance lock at most the bound, so the busy
// row is shown only while the sampling thread holds the lock that long.
// A collect that finished less than kStatusFreshMs ago serves the pages
// that come meanwhile, with the section already rendered from it.
enum class CollectOutcome { kBusy, kNoData, kError, kValues };

struct CollectResult {
    CollectOutcome outcome = CollectOutcome::kBusy;
    std::string lastChecked = "N/A";
    std::vector<CheckView> builtIn, custom;
    uint32_t tick = 0;    // kValues: when the values were collected (clock seam)
    std::string section;  // the status section of these values, once rendered
};

struct SharedCollect {
    std::mutex lock;
    std::condition_variable finished;
    bool running = false;
    uint64_t generation = 0;
    std::shared_ptr<const CollectResult> last;
};

SharedCollect& Shared() {
    static SharedCollect s;
    return s;
}

std::atomic<uint32_t> g_collectWaitMs{kStatusCollectWaitMs};

CollectResult CollectNow() {
    CollectResult r;
    std::unique_lock<std::recursive_mutex> lock(PerfLock(), std::defer_lock);
    // The performance lock is a plain recursive mutex shared with the
    // sampling thread: take it within the bound by trying at short steps.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(g_collectWaitMs.load());
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= until) return r;  // kBusy
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.lastChecked = LastCheckTimeText();
    // The sampling thread sets "data available" only after its query was
    // opened with checks to sample and a first cycle ended; with nothing
    // configured or the interval 0 it ends without ever setting it.
    std::shared_ptr<CounterSource> source = CurrentCounterSource();
    if (!PerformanceDataAvailable() || !source) {
        r.outcome = CollectOutcome::kNoData;
        return r;
    }
    if (!CollectForPage(*source, kStatusFreshMs, r.tick)) {
        r.outcome = CollectOutcome::kError;
        return r;
    }
    for (const CheckRecord& c : BuiltInChecks())
        if (c.enabled) r.builtIn.push_back(View(c));
    for (const CheckRecord& c : CustomCounters()) r.custom.push_back(View(c));
    for (CheckView& c : r.builtIn) ReadCheckValue(c, *source);
    for (CheckView& c : r.custom) ReadCheckValue(c, *source);
    r.outcome = CollectOutcome::kValues;
    return r;
}

StatusSnapshot SnapshotOf(const CollectResult& r) {
    StatusSnapshot snapshot;
    snapshot.lastChecked = r.lastChecked;
    switch (r.outcome) {
        case CollectOutcome::kBusy:
            snapshot.outcome = StatusOutcome::kBusy;
            return snapshot;
        case CollectOutcome::kNoData:
            snapshot.outcome = StatusOutcome::kNoData;
            return snapshot;
        case CollectOutcome::kError:
            snapshot.outcome = StatusOutcome::kError;
            return snapshot;
        case CollectOutcome::kValues:
            break;
    }
    snapshot.outcome = StatusOutcome::kRows;
    snapshot.builtIn.reserve(r.builtIn.size());
    snapshot.custom.reserve(r.custom.size());
    for (const CheckView& c : r.builtIn) snapshot.builtIn.push_back(CheckRow(c));
    for (const CheckView& c : r.custom) snapshot.custom.push_back(CheckRow(c));
    return snapshot;
}

void WriteStatusSection(std::ostream& page, const StatusSnapshot& snapshot) {
    page << "<div align=\"center\">\n<table border=\"0\" cellpadding=\"2\" cellspacing=\"0\" "
            "width=\"777\">\n<tr><td colspan=\"5\" width=\"777\"><hr color=\"#808080\" "
            "size=\"1\"></td></tr>\n";
    page << "<tr><td colspan=\"5\" width=\"777\" align=\"right\"><i><font face=\"Arial\" "
            "size=\"1\">Last Checked: "
         << HtmlEscape(snapshot.lastChecked) << "</font></i></td></tr>\n";
    page << "<tr>\n<td width=\"30\">&nbsp;</td>\n"
            "<td width=\"280\"><b><font face=\"Arial\" size=\"2\">Performance Check</font></b></td>\n"
            "<td width=\"155\"><b><font face=\"Arial\" size=\"2\">Current Value</font></b></td>\n"
            "<td width=\"151\"><b><font face=\"Arial\" size=\"2\">Alert Threshold</font></b></td>\n"
            "<td width=\"151\"><b><font face=\"Arial\" size=\"2\">% Status (1 - 100)</font></b>"
            "</td>\n</tr>\n";
    page << "<tr><td colspan=\"5\" width=\"777\"><b><i><font face=\"Arial\" size=\"2\">Server "
            "Performance ...</font></i></b></td></tr>\n";
    switch (snapshot.outcome) {
        case StatusOutcome::kBusy:
        case StatusOutcome::kNoData:
        case StatusOutcome::kError:
            WriteStatusRow(
                page, SpanOnly(snapshot.outcome == StatusOutcome::kBusy    ? RowType::kBusy
                               : snapshot.outcome == StatusOutcome::kError ? RowType::kError
                                                                           : RowType::kNoData));
            page << "<tr><td colspan=\"5\">&nbsp;</td></tr>\n</table>\n</div>\n";
            return;
        case StatusOutcome::kRows: break;
    }
    for (const StatusRow& row : snapshot.builtIn) WriteStatusRow(page, row);
    if (snapshot.builtIn.empty()) WriteStatusRow(page, SpanOnly(RowType::kNoData));
    page << "<tr><td colspan=\"5\">&nbsp;</td></tr>\n"
            "<tr><td colspan=\"5\" width=\"777\"><b><i><font face=\"Arial\" size=\"2\">Custom "
            "Performance Monitoring ...</font></i></b></td></tr>\n";
    for (const StatusRow& row : snapshot.custom) WriteStatusRow(page, row);
    if (snapshot.custom.empty()) WriteStatusRow(page, SpanOnly(RowType::kNoData));
    page << "<tr><td colspan=\"5\">&nbsp;</td></tr>\n</table>\n</div>\n";
}

std::string RenderSection(const CollectResult& r) {
    std::ostringstream out;
    WriteStatusSection(out, SnapshotOf(r));
    return std::move(out).str();
}

std::shared_ptr<const CollectResult> Publish(SharedCollect& sc,
                                              std::shared_ptr<const CollectResult> result) {
    sc.running = false;
    ++sc.generation;
    sc.last = result;
    sc.finished.notify_all();
    return result;
}

std::shared_ptr<const CollectResult> SharedCollectResult() {
    SharedCollect& sc = Shared();
    std::unique_lock<std::mutex> lock(sc.lock);
    // Values collected within the window serve as they are.
    if (sc.last && sc.last->outcome == CollectOutcome::kValues &&
        static_cast<uint32_t>(platform::GetClock().TickMs() - sc.last->tick) < kStatusFreshMs)
        return sc.last;
    if (sc.running) {
        // A collect is under way: its values are as fresh as a new one.
        const uint64_t seen = sc.generation;
        const bool done =
            sc.finished.wait_for(lock, std::chrono::milliseconds(g_collectWaitMs.load()) * 2,
                                 [&] { return sc.generation != seen; });
        if (done && sc.last) return sc.last;
        return std::make_shared<const CollectResult>();  // busy
    }
    sc.running = true;
    lock.unlock();
    std::shared_ptr<CollectResult> result;
    try {
        result = std::make_shared<CollectResult>(CollectNow());
        // Rendered once, by the page that collected, outside every lock.
        result->section = RenderSection(*result);
    } catch (...) {
        lock.lock();
        Publish(sc, nullptr);
        throw;
    }
    lock.lock();
    return Publish(sc, std::move(result));
}

}  // namespace

void SetStatusCollectWaitMs(uint32_t ms) { g_collectWaitMs = ms; }

void ForgetStatusCollect() {
    SharedCollect& sc = Shared();
    std::lock_guard<std::mutex> lock(sc.lock);
    sc.last.reset();
}

void ForgetStaleStatusCollect() {
    SharedCollect& sc = Shared();
    std::lock_guard<std::mutex> lock(sc.lock);
    if (sc.last && static_cast<uint32_t>(platform::GetClock().TickMs() - sc.last->tick) >=
                       kStatusFreshMs)
        sc.last.reset();
}

StatusSnapshot CollectStatusSnapshot() { return SnapshotOf(*SharedCollectResult()); }

namespace {

void WriteStatusSection(std::ostream& page) {
    const std::shared_ptr<const CollectResult> r = SharedCollectResult();
    if (!r->section.empty()) page << r->section;
    else WriteStatusSection(page, SnapshotOf(*r));
}

// ---- Performance-log page -------------------------------------------------------

// The settings of the log as the sampling thread reads them.
std::string ConfiguredLogPath() {
    const std::string key = AlertLoggingKey();
    int enabled = 0;
    if (twRVREG_ReadFlag(key.c_str(), "EnablePerfLogging", &enabled, nullptr) != kRegOk ||
        enabled != 1)
        return {};
    std::string path;
    if (twRVREG_ReadText(key.c_str(), "PerfDataFile", path, kMaxCsvPathLength + 3, nullptr) !=
        kRegOk)
        return {};
    return StripEnclosingQuotes(path);
}

void WriteLogPage(std::ostream& page, long lineCount) {
    if (lineCount <= 0) lineCount = kDefaultLogPageLines;
    const std::string path = ConfiguredLogPath();
    if (path.empty()) {
        page << "<p align=\"center\"><b><i><font face=\"Arial\" size=\"2\">"
             << "Performance logging is not defined on this \n"
             << "machine. To enable it, please run the Ravelin Monitor's Configuration Utility \n"
             << "...\n"
             << "</font></i></b></p>\n";
        return;
    }
    page << "<form method=\"GET\" action=\"PerfPerfLog.twp\" name=\"NoLinesForm\">\n"
            "<p align=\"center\"><font face=\"Arial\" size=\"2\"><input type=\"submit\" "
            "value=\"Redisplay Report\" name=\"Redisplay\"> showing the most recent <input "
            "type=\"text\" name=\"NoLines\" size=\"6\" value=\""
         << lineCount << "\"> records from " << HtmlEscape(path) << "</font></p>\n</form>\n";
    page << kFragment36 << kFragment37;
    std::ifstream log(path, std::ios::binary);
    if (log) {
        // The heading is taken from the same table the sampling thread
        // judges with, read under the lock, then the file is read without it.
        CheckTable table;
        CustomCounterList custom;
        {
            std::lock_guard<std::recursive_mutex> lock(PerfLock());
            table = BuiltInChecks();
            custom = CustomCounters();
        }
        ProcessLoggedData(log, page, lineCount, table, custom);
        page << kFragment38 << kFragment39;
    } else {
        page << "<tr><td colspan=\"100\"><font face=\"Arial\" size=\"2\">" << kNotYetCollected
             << "</font></td></tr>\n";
        page << kFragment39 << kFragment40 << kFragment41;
    }
}

// Splits a CSV row at its commas (the log never quotes a cell).
std::vector<std::string_view> Cells(std::string_view line) {
    std::vector<std::string_view> cells;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        cells.push_back(line.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) return cells;
        start = comma + 1;
    }
}

void StripLineEnd(std::string& line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
}

// The logged cell as a number. The log keeps 64-bit samples, and a 32-bit
// reading would turn today's memory sizes (above 2 GB) into negative values
// that "fail" a below-threshold check, so the cell is read in full.
int64_t CellNumber(std::string_view cell) {
    const std::string text(cell);
    return std::strtoll(text.c_str(), nullptr, 10);
}

bool LoggedValueFails(int64_t v, int64_t threshold, uint32_t comparison) {
    switch (comparison) {
        case kCompareEqual: return v == threshold;
        case kCompareExceeds: return v > threshold;
        case kCompareBelow:
        case kCompareHundredMinusBelow: return v < threshold;
        case kCompareBelowNotZero: return v < threshold && v != 0;
        default: return false;
    }
}

}  // namespace

// ---- Public -----------------------------------------------------------------------

bool StatusValueFails(int64_t value, int64_t threshold, uint32_t comparison) {
    switch (comparison) {
        case kCompareEqual: return value == threshold;
        case kCompareExceeds: return value > threshold;
        case kCompareBelow: return value < threshold;
        case kCompareHundredMinusBelow: return 100 - value < threshold;
        case kCompareBelowNotZero: return value < threshold && value != 0;
        default: return false;
    }
}

int StatusBarWidth(int64_t value, int64_t threshold, uint32_t comparison) {
    int64_t w;
    if (threshold == 0) {
        w = value > 0 ? 100 : 0;
    } else if (comparison == kCompareBelow || comparison == kCompareBelowNotZero) {
        if (value == 0) w = 100;
        else if (threshold > std::numeric_limits<int64_t>::max() / 100) w = 100;
        else w = threshold * 100 / value;
    } else if (comparison == kCompareHundredMinusBelow) {
        w = value < -100 ? 100 : 100 - value;
    } else if (value > std::numeric_limits<int64_t>::max() / 100 ||
               value < std::numeric_limits<int64_t>::min() / 100) {
        // value * 100 would overflow: the quotient is far above 100 (or
        // below 0) for any threshold the utility accepts.
        w = (value > 0) == (threshold > 0) ? 100 : 0;
    } else {
        w = value * 100 / threshold;
    }
    // A negative width means nothing to a browser; show an empty bar.
    if (w < 0) w = 0;
    if (w > 100) w = 100;
    return static_cast<int>(w);
}

void WriteStatusRow(std::ostream& page, const StatusRow& row) {
    switch (row.type) {
        case RowType::kNoData:
            SpanRow(page, std::string("<i>") + kNoDataText + "</i>");
            return;
        case RowType::kError:
            SpanRow(page, std::string("<b><i><font color=\"") + kFailColour + "\">" + kErrorText +
                              "</font></i></b>");
            return;
        case RowType::kBusy:
            SpanRow(page, std::string("<i>") + kBusyText + "</i>");
            return;
        case RowType::kNotRead:
            page << "<tr>\n<td width=\"30\">&nbsp;</td>\n";
            Cell(page, 280, HtmlEscape(row.displayName));
            Cell(page, 155, "N/A");
            Cell(page, 151, "N/A");
            Cell(page, 151, "N/A");
            page << "</tr>\n";
            return;
        case RowType::kValue: {
            page << "<tr>\n<td width=\"30\">&nbsp;</td>\n";
            Cell(page, 280, HtmlEscape(row.displayName));
            Cell(page, 155, ValueText(row));
            Cell(page, 151, ThresholdText(row));
            page << "<td width=\"151\">"
                 << Bar(StatusBarWidth(row.value, row.threshold, row.comparison), row.fails)
                 << "</td>\n</tr>\n";
            return;
        }
    }
}

int ProcessLoggedData(std::istream& log, std::ostream& page, long lineCount,
                      const CheckTable& table, const CustomCounterList& custom) {
    ReportRunTimeActivity(console::kCompPerformance, "s", "Processing logged data");
    std::string heading;
    try {
        if (!std::getline(log, heading)) return 0;
    } catch (const std::bad_alloc&) {
        twRVLog_Write(1, 0, nullptr, kPerfModule, "ProcessLoggedData", "s",
                      "Insufficient memory available to read Logged Data headings from the file");
        return 0;
    }
    StripLineEnd(heading);
    if (heading.empty()) return 0;

    // Count the rows, then read again from the start: the log may grow
    // meanwhile, and only rows counted here are shown.
    long rows = 0;
    std::string line;
    while (std::getline(log, line)) {
        StripLineEnd(line);
        if (!line.empty()) ++rows;
    }
    log.clear();
    log.seekg(0);
    std::getline(log, line);

    page << "<tr>\n<td bgcolor=\"#C0C0C0\" width=\"100\" nowrap><b><font face=\"Arial\" "
            "size=\"1\">Date/Time</font></b></td>\n";
    const std::vector<std::string_view> headings = Cells(heading);
    // The check headings wrap, so that the table keeps to the page's width
    // with all nine checks and a few custom counters.
    for (size_t i = 1; i < headings.size(); ++i)
        page << "<td bgcolor=\"#C0C0C0\" width=\"100\"><b><font face=\"Arial\" "
                "size=\"1\">"
             << HtmlEscape(headings[i]) << "</font></b></td>\n";
    page << "</tr>\n";

    // The check of each value column: enabled built-in checks in table
    // order, then the custom counters.
    std::vector<const CheckRecord*> columns;
    for (const CheckRecord& r : table)
        if (r.enabled) columns.push_back(&r);
    for (const CheckRecord& r : custom) columns.push_back(&r);

    long skip = rows > lineCount ? rows - lineCount : 0;
    long shown = 0;
    while (shown < rows && std::getline(log, line)) {
        StripLineEnd(line);
        if (line.empty()) continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        ++shown;
        const std::vector<std::string_view> cells = Cells(line);
        page << "<tr>\n<td bgcolor=\"#C0C0C0\" nowrap><font face=\"Arial\" size=\"1\">"
             << HtmlEscape(cells[0]) << "</font></td>\n";
        for (size_t i = 1; i < cells.size(); ++i) {
            if (cells[i] == "N/A") {
                page << "<td bgcolor=\"#FFFF00\"><font face=\"Arial\" size=\"1\">N/A</font></td>\n";
                continue;
            }
            const int64_t v = CellNumber(cells[i]);
            const CheckRecord* check = i - 1 < columns.size() ? columns[i - 1] : nullptr;
            if (check && LoggedValueFails(v, check->threshold, check->comparison))
                page << "<td bgcolor=\"#FF0000\"><font face=\"Arial\" size=\"1\" "
                        "color=\"#FFFFFF\">"
                     << Num(v) << "</font></td>\n";
            else
                page << "<td><font face=\"Arial\" size=\"1\">" << Num(v) << "</font></td>\n";
        }
        page << "</tr>\n";
    }
    return 1;
}

int WritePerformancePage(PerformancePageRequest& request) {
    if (request.page == nullptr) return 0;
    std::ostream& page = *request.page;
    if (request.mode == kPageModeStatus)
        WriteStatusSection(page);
    else
        WriteLogPage(page, request.lineCount);
    if (!page) {
        twRVLog_Write(1, 0, nullptr, kPerfModule, kFn, "s",
                      "Unable to write the performance content of a web page");
        return 0;
    }
    return 1;
}

}  // namespace twrv::performance
