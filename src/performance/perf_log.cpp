// The CSV performance log: heading check, backup, cells and trimming.
#include "performance/perf_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ctime>
#include <fstream>
#include <new>
#include <vector>

#include "platform/ini.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::performance {
namespace {

constexpr const char* kFnHeadings = "CheckCSVLogHeadings";
constexpr const char* kFnPrepare = "PerformanceCounter";
constexpr const char* kNoMemoryHeadings =
    "Insufficient memory available to read Logged Data headings from the file";

// Rows written since the last trimming; the trimming runs before every 32nd.
std::atomic<int> g_rowCounter{0};
std::atomic<long> g_dateFormat{-1};

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Splits at commas, keeping empty cells (",," is an empty cell, not nothing).
std::vector<std::string_view> SplitCells(std::string_view line) {
    std::vector<std::string_view> cells;
    size_t pos = 0;
    for (;;) {
        const size_t comma = line.find(',', pos);
        cells.push_back(line.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return cells;
}

void Unlink(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        twRVLog_Write(2, 0, nullptr, kPerfModule, "RemoveOldLoggedData", "ss",
                      "Unable to delete the file ", path);
    }
}

// The row's time stamp as seconds since the epoch, or -1 when the row does
// not start with one. Seconds are taken as 0.
std::time_t RowTime(std::string_view row, long dateFormat) {
    if (row.size() < 2 || !std::isdigit(static_cast<unsigned char>(row[0])) ||
        !std::isdigit(static_cast<unsigned char>(row[1])))
        return -1;
    // The stamp is the first 19 characters; copy a bounded prefix for sscanf.
    char stamp[32];
    const size_t n = std::min(row.size(), sizeof stamp - 1);
    row.copy(stamp, n);
    stamp[n] = '\0';
    int first = 0, second = 0, year = 0, hour = 0, minute = 0;
    if (std::sscanf(stamp, "%d/%d/%d %d:%d", &first, &second, &year, &hour, &minute) != 5)
        return -1;
    std::tm tm{};
    tm.tm_mday = dateFormat == 2 ? second : first;
    tm.tm_mon = (dateFormat == 2 ? first : second) - 1;
    tm.tm_year = year - 1900;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace

std::string StripEnclosingQuotes(std::string_view path) {
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
        path = path.substr(1, path.size() - 2);
    }
    return std::string(path);
}

std::string BackupPath(const std::string& path) { return path + ".bak"; }

std::string DatedCopyPath(const std::string& path, const platform::LocalTime& t) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "-%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return hasExt ? path.substr(0, dot) + stamp + path.substr(dot) : path + stamp;
}

namespace {

// Whether name is base's stem, "-YYYYMMDD-HHMMSS" and its extension.
bool IsDatedCopyName(const std::string& name, const std::string& stem, const std::string& ext) {
    const size_t stampLen = 16;  // "-20261218-091500"
    if (name.size() != stem.size() + stampLen + ext.size()) return false;
    if (name.compare(0, stem.size(), stem) != 0) return false;
    if (name.compare(name.size() - ext.size(), ext.size(), ext) != 0) return false;
    const std::string stamp = name.substr(stem.size(), stampLen);
    for (size_t i = 0; i < stamp.size(); ++i) {
        const bool dash = i == 0 || i == 9;
        if (dash ? stamp[i] != '-' : !std::isdigit(static_cast<unsigned char>(stamp[i])))
            return false;
    }
    return true;
}

// Keeps the newest kKeptOldLogs dated copies of a log and deletes the rest.
void PruneDatedCopies(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    const bool hasExt = dot != std::string::npos && dot > 0;
    const std::string stem = hasExt ? base.substr(0, dot) : base;
    const std::string ext = hasExt ? base.substr(dot) : "";
    std::vector<std::string> copies;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return;
    while (const dirent* e = readdir(d.get()))
        if (IsDatedCopyName(e->d_name, stem, ext)) copies.emplace_back(e->d_name);
    if (copies.size() <= kKeptOldLogs) return;
    std::sort(copies.begin(), copies.end());  // the stamp sorts by time
    for (size_t i = 0; i + kKeptOldLogs < copies.size(); ++i)
        ::unlink((dir + "/" + copies[i]).c_str());
}

// Keeps the log just moved to the backup under a dated name as well, so its
// rows stay readable after the next trimming deletes the backup.
void KeepDatedCopy(const std::string& path, const std::string& backup) {
    struct stat st {};
    if (::stat(backup.c_str(), &st) != 0) return;  // there was no old log
    const std::string dated = DatedCopyPath(path, platform::GetClock().Local());
    if (::link(backup.c_str(), dated.c_str()) != 0) {
        twRVLog_Write(2, 0, nullptr, kPerfModule, kFnPrepare, "ssss",
                      "The previous performance log could not be kept as ", dated, ": ",
                      std::strerror(errno));
        return;
    }
    twRVLog_Write(3, 0, nullptr, kPerfModule, kFnPrepare, "ss",
                  "The columns changed: the previous performance log is kept as ", dated);
    PruneDatedCopies(path);
}

}  // namespace

std::string FormatLogTime(const platform::LocalTime& t, long dateFormat) {
    const bool monthFirst = dateFormat == 2;
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d",
                  monthFirst ? t.month : t.day, monthFirst ? t.day : t.month, t.year, t.hour,
                  t.minute, t.second);
    return text;
}

long LogDateFormat() {
    long v = g_dateFormat.load();
    if (v >= 0) return v;
    long read = 1;
    if (twRVREG_ReadNumber(kProductKey, "DateFormat", &read, nullptr) != kRegOk || read == 0) {
        read = 1;
    }
    g_dateFormat.store(read);
    return read;
}

std::string HeadingCell(const CheckRecord& r) {
    return r.displayName + ComparisonText(r.comparison) + std::to_string(r.threshold) + " " +
           r.displaySuffix + ")";
}

std::string HeadingLine(const CheckTable& table, const CustomCounterList& custom) {
    std::string line = "Date/Time";
    for (const CheckRecord& r : table) {
        if (r.enabled) line += "," + HeadingCell(r);
    }
    for (const CheckRecord& r : custom) line += "," + HeadingCell(r);
    return line;
}

int CheckCSVLogHeadings(const std::string& path, const CheckTable& table,
                        const CustomCounterList& custom) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return 0;
        std::string first;
        std::getline(in, first, '\n');
        if (first.empty()) return 0;

        const std::vector<std::string_view> cells = SplitCells(first);
        size_t next = 1;  // the first cell ("Date/Time") is not compared
        auto matches = [&](const CheckRecord& r) {
            return next < cells.size() && EqualNoCase(cells[next++], HeadingCell(r));
        };
        for (const CheckRecord& r : table) {
            if (r.enabled && !matches(r)) return 0;
        }
        for (const CheckRecord& r : custom) {
            if (!matches(r)) return 0;
        }
        return next == cells.size() ? 1 : 0;
    } catch (const std::bad_alloc&) {
        twRVLog_Write(1, 0, nullptr, kPerfModule, kFnHeadings, "s", kNoMemoryHeadings);
        return 0;
    }
}

int PreparePerformanceLog(std::string& path, const CheckTable& table,
                          const CustomCounterList& custom) {
    path = StripEnclosingQuotes(path);
    if (path.empty()) return 0;
    if (CheckCSVLogHeadings(path, table, custom) == 1) return 1;

    // The old log becomes the backup. The backup is a second name (a hard
    // link) for the old log, made before the new log replaces it, so the
    // old rows are under the log's own name until the new log is written:
    // a failed write leaves the old log in place, and the next start makes
    // the backup from it again rather than deleting the only copy.
    const std::string backup = BackupPath(path);
    // Only a regular file is ever kept aside: a path naming a directory or a
    // device is a configuration fault, not a log.
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    bool ok = exists ? S_ISREG(st.st_mode) : errno == ENOENT;
    ok = ok && (::unlink(backup.c_str()) == 0 || errno == ENOENT);
    ok = ok && (!exists || ::link(path.c_str(), backup.c_str()) == 0);
    if (ok) KeepDatedCopy(path, backup);
    ok = ok && platform::ini::WriteFileAtomically(path, HeadingLine(table, custom));
    if (!ok) {
        twRVLog_Write(1, 0, nullptr, kPerfModule, kFnPrepare, "sss", "The CSV logging file ",
                      path, " could not be written. Logging is disabled");
        path.clear();
        return 0;
    }
    return 1;
}

void LoggedRow::Start() {
    time = platform::GetClock().Local();
    values.clear();
}

std::string FormatLoggedRow(const LoggedRow& row, long dateFormat) {
    std::string text = "\n" + FormatLogTime(row.time, dateFormat);
    text.reserve(text.size() + row.values.size() * 8);
    char cell[32];
    for (const int64_t value : row.values) {
        // A counter whose real value is -999 is written as "N/A" as well.
        if (value == kUnreadValue) {
            text += ",N/A";
            continue;
        }
        std::snprintf(cell, sizeof cell, ",%" PRId64, value);
        text += cell;
    }
    return text;
}

int AppendLoggedRow(const std::string& path, uint32_t deletionAgeHours, const LoggedRow& row) {
    if (row.values.empty()) return 1;
    const std::string text = FormatLoggedRow(row, LogDateFormat());
    if (g_rowCounter.load() <= 30) {
        ++g_rowCounter;
    } else {
        g_rowCounter.store(0);
        RemoveOldLoggedData(path, deletionAgeHours);
    }
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
    if (!fd) return 0;
    const bool written = platform::WriteAll(fd.Get(), text);
    return fd.Close() && written ? 1 : 0;
}

int RemoveOldLoggedData(const std::string& path, uint32_t deletionAgeHours) {
    std::string text;
    try {
        if (!platform::ReadWholeFile(path, text)) return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (text.empty()) return 1;
    const std::string backup = BackupPath(path);
    const size_t headingEnd = text.find('\n');
    if (headingEnd == std::string::npos) {
        Unlink(backup);
        return 1;
    }

    const std::time_t now = platform::GetClock().Now();
    const int64_t maxAge = static_cast<int64_t>(deletionAgeHours) * 3600;
    const long dateFormat = LogDateFormat();
    size_t rowStart = headingEnd + 1;
    while (rowStart <= text.size()) {
        size_t rowEnd = text.find('\n', rowStart);
        if (rowEnd == std::string::npos) rowEnd = text.size();
        const std::time_t stamp =
            RowTime(std::string_view(text).substr(rowStart, rowEnd - rowStart), dateFormat);
        const bool old = stamp == -1 || static_cast<int64_t>(now) - stamp > maxAge;
        if (!old) break;
        rowStart = rowEnd + 1;
    }

    if (rowStart == headingEnd + 1) {  // no old row
        Unlink(backup);
        return 1;
    }
    std::string kept = text.substr(0, headingEnd);
    if (rowStart <= text.size()) {  // old rows followed by a recent one
        kept += '\n';
        kept.append(text, rowStart, std::string::npos);
    }
    if (!platform::ini::WriteFileAtomically(path, kept)) {
        twRVLog_Write(2, 0, nullptr, kPerfModule, "RemoveOldLoggedData", "ss",
                      "Unable to remove old rows from the file ", path);
        return 0;
    }
    Unlink(backup);
    return 1;
}

void ResetPerformanceLogState() {
    g_rowCounter.store(0);
    g_dateFormat.store(-1);
}

}  // namespace twrv::performance
