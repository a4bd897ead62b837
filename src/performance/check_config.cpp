// Check definitions and the load of their settings (PerformanceCounter_Config).
#include "performance/check_config.h"

#include <atomic>
#include <limits>
#include <new>

#include "alerts/alert_records.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::performance {
namespace {

// ---- Texts -----------------------------------------------------------------
constexpr const char* kFnConfig = "PerformanceCounter_Config";
constexpr const char* kNoMemoryLog =
    "Insufficient memory available while allocating custom Performance Counters";
constexpr const char* kNoMemoryTitle = "Insufficient Memory";
constexpr const char* kNoMemorySource = "Ravelin Monitor Internal Error";
constexpr const char* kNoMemoryMessage =
    "Unable to read Custom Performance Counters due to insufficient memory being available on "
    "the local server. One or more configured items cannot be monitored. This warning will not "
    "be repeated unless the monitor is restarted";

// ---- Defaults --------------------------------------------------------------
constexpr long kDefaultInterval = 30;
constexpr long kDefaultDeletionAge = 24;

// Texts are read through a buffer far larger than any field, so that a value
// that is too long is seen whole and cut (or refused) here, on purpose.
constexpr size_t kReadBufferSize = 32 * 1024;

struct BuiltIn {
    const char* name;
    const char* displayName;
    const char* object;
    const char* counter;
    const char* instance;
    int32_t instanceIndex;
    const char* suffix;
    uint32_t comparison;
    bool delta;
    uint32_t objectIndex;
    uint32_t counterIndex;
};

constexpr BuiltIn kBuiltIns[kBuiltInCheckCount] = {
    {"High CPU usage", "CPU Usage", "Processor", "% Processor Time", "_Total", 0, "%",
     kCompareExceeds, false, 238, 6},
    {"Memory low", "Available memory", "Memory", "Available Bytes", "", -1, "b", kCompareBelow,
     false, 4, 24},
    {"% Paging File in use high", "Paging file(s) - % used", "Paging File", "% Usage", "_Total",
     -1, "%", kCompareExceeds, false, 700, 702},
    {"System Registry size near or at maximum", "Registry Database - % used", "System",
     "% Registry Quota In Use", "", -1, "%", kCompareExceeds, false, 2, 1350},
    {"High no. Running processes", "No. Running processes", "Objects", "Processes", "", -1, "",
     kCompareExceeds, false, 260, 248},
    {"Suspicious no. Server Access attempts", "No. Recent Suspect Access Attempts", "Server",
     "Errors Access Permissions", "", -1, "", kCompareExceeds, true, 330, 350},
    {"Suspicious no. Server Logon attempts", "No. Recent Suspect Logon Attempts", "Server",
     "Errors Logon", "", -1, "", kCompareExceeds, true, 330, 348},
    {"High no. Internal Server Errors", "No. Recent Internal Server Errors", "Server",
     "Errors System", "", -1, "", kCompareExceeds, true, 330, 354},
    {"High Disk Queue Length", "Current Disk Queue Length", "PhysicalDisk",
     "Current Disk Queue Length", "_Total", -1, " reqs.", kCompareExceeds, false, 234, 198},
};

std::atomic<size_t> g_customLimit{std::numeric_limits<size_t>::max()};
std::atomic<bool> g_noMemoryWarned{false};

std::string Join(const std::string& key, std::string_view sub) {
    std::string path = key;
    path += '\\';
    path += sub;
    return path;
}

// A value that is present but cannot be used is worth a line: the
// administrator sees why the default is in force. Missing values take their
// defaults silently, and a store that cannot be read is reported by the store.
void WarnUnusable(const std::string& key, const char* value, const char* why) {
    twRVLog_Write(2, 0, nullptr, kPerfModule, kFnConfig, "sssss", "The setting ", key, "\\",
                  value, why);
}

long ReadNumber(const std::string& key, const char* value, long def) {
    long n = def;
    const int rc = twRVREG_ReadNumber(key.c_str(), value, &n, nullptr);
    if (rc == kRegOk) return n;
    if (rc == kRegInvalidData) WarnUnusable(key, value, " is not a number; the default is used");
    return def;
}

// The settings are 32-bit numbers; the store hands them over as long.
uint32_t ReadUnsigned(const std::string& key, const char* value, uint32_t def) {
    return static_cast<uint32_t>(ReadNumber(key, value, def));
}

// A count of seconds or minutes. Taken as unsigned, a negative one would be
// a wait of weeks (-5 seconds between samples is one sample, then 49 days
// of nothing); it is refused by name and the default used instead.
uint32_t ReadPeriod(const std::string& key, const char* value, uint32_t def, const char* unit) {
    const long n = ReadNumber(key, value, def);
    if (n >= 0) return static_cast<uint32_t>(n);
    twRVLog_Write(2, 0, nullptr, kPerfModule, kFnConfig, "ssssslsls", "The setting ", key, "\\",
                  value, " is ", n, ", which is below 0; ", static_cast<long>(def), unit);
    return def;
}

enum class TooLong { kCut, kRefuse };

// A text into a record field of fieldSize (terminator counted). A name or a
// suffix that is too long is cut to fit; a command is refused instead,
// because a cut command line would run something else than was configured.
std::string ReadText(const std::string& key, const char* value, size_t fieldSize,
                     TooLong tooLong) {
    std::string text;
    const int rc = twRVREG_ReadText(key.c_str(), value, text, kReadBufferSize, nullptr);
    if (rc == kRegInvalidData) {
        WarnUnusable(key, value, " is not a text; it is left empty");
        return {};
    }
    if (rc == kRegMoreData) {
        WarnUnusable(key, value, " is too long; it is left empty");
        return {};
    }
    if (rc != kRegOk) return {};
    const size_t max = fieldSize - 1;
    if (text.size() > max) {
        if (tooLong == TooLong::kRefuse) {
            twRVLog_Write(1, 0, nullptr, kPerfModule, kFnConfig, "sssssls", "The setting ", key,
                          "\\", value, " is longer than ", static_cast<long>(max),
                          " characters; it is ignored");
            return {};
        }
        twRVLog_Write(2, 0, nullptr, kPerfModule, kFnConfig, "sssssls", "The setting ", key, "\\",
                      value, " is longer than ", static_cast<long>(max), " characters; it is cut");
        text.resize(max);
    }
    return text;
}

// 1 enabled, 0 disabled, -1 missing (or unreadable store: the list ends).
int ReadEnabled(const std::string& key) {
    int flag = 0;
    const int rc = twRVREG_ReadFlag(key.c_str(), "Enabled", &flag, nullptr);
    if (rc == kRegOk) return flag != 0 ? 1 : 0;
    if (rc == kRegInvalidData) {
        WarnUnusable(key, "Enabled", " is not a flag; the check is disabled");
        return 0;
    }
    return -1;
}

// The fields both kinds of check read the same way.
void ReadActionSettings(const std::string& key, CheckRecord& r) {
    r.action = ReadUnsigned(key, "ActionToTake", 0);
    r.alertLevel = ReadUnsigned(key, "AlertLevel", 0);
    r.countBeforeAction = ReadUnsigned(key, "CountBeforeAction", 0);
    // A 32-bit setting taken as unsigned: the pattern of -1 is 4294967295.
    r.threshold = static_cast<int64_t>(ReadUnsigned(key, "Threshold", 0));
    r.nonNotificationPeriod = ReadPeriod(key, "NonNotificationPeriod", 0, " minutes are used");
    r.command = ReadText(key, "Command", kNameSize, TooLong::kRefuse);
    r.rebootAction = r.action == kActionReboot;
}

void ReadCustomCounter(const std::string& key, CheckRecord& r) {
    r.delta = ReadNumber(key, "ResetCounterValue", 0) != 0;
    r.instanceIndex = static_cast<int32_t>(ReadNumber(key, "InstanceIndex", 0));
    r.comparison = ReadUnsigned(key, "ResultComparison", 0);
    ReadActionSettings(key, r);
    r.name = ReadText(key, "Name", kNameSize, TooLong::kCut);
    r.displayName = ReadText(key, "DisplayName", kNameSize, TooLong::kCut);
    r.objectName = ReadText(key, "ObjectName", kNameSize, TooLong::kCut);
    r.instanceName = ReadText(key, "InstanceName", kNameSize, TooLong::kCut);
    r.instanceParent = ReadText(key, "InstanceParent", kNameSize, TooLong::kCut);
    r.counterName = ReadText(key, "CounterName", kNameSize, TooLong::kCut);
    r.displaySuffix = ReadText(key, "DisplaySuffix", kSuffixSize, TooLong::kCut);
    r.enabled = true;
    r.unavailable = false;
}

void ReportCustomAllocationFailure() {
    twRVLog_Write(1, 0, nullptr, kPerfModule, kFnConfig, "s", kNoMemoryLog);
    if (g_noMemoryWarned.exchange(true)) return;
    if (state::Settings().sendOneOffWarnings != 1) return;
    alerts::NotifyError(alerts::kErrorTypePerformance, alerts::kAllAlertLevels, 0, kNoMemoryTitle,
                        kNoMemorySource, std::string_view(kNoMemoryMessage));
}

// Appends a zeroed record; false when memory (or the test limit) runs out.
bool AppendRecord(CustomCounterList& custom) {
    try {
        if (custom.size() >= g_customLimit.load()) throw std::bad_alloc();
        custom.emplace_back();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

const char* ActionName(uint32_t action) {
    return action < kActionNames.size() ? kActionNames[action] : nullptr;
}

const char* ComparisonText(uint32_t comparison) {
    switch (comparison) {
        case kCompareEqual: return " (= ";
        case kCompareExceeds: return " (> ";
        case kCompareBelow:
        case kCompareHundredMinusBelow: return " (< ";
        default: return " (< (but not 0) ";
    }
}

CheckTable DefaultBuiltInChecks() {
    CheckTable table;
    for (size_t i = 0; i < kBuiltInCheckCount; ++i) {
        const BuiltIn& b = kBuiltIns[i];
        CheckRecord& r = table[i];
        r.name = b.name;
        r.displayName = b.displayName;
        r.objectName = b.object;
        r.counterName = b.counter;
        r.instanceName = b.instance;
        r.instanceIndex = b.instanceIndex;
        r.displaySuffix = b.suffix;
        r.comparison = b.comparison;
        r.delta = b.delta;
        r.objectNameIndex = b.objectIndex;
        r.counterNameIndex = b.counterIndex;
    }
    return table;
}

CheckTable& BuiltInChecks() {
    static CheckTable table = DefaultBuiltInChecks();
    return table;
}

std::string PerformanceKey() { return Join(kProductKey, "Performance"); }
std::string CustomPerformanceKey() { return Join(kProductKey, "CustomPerformance"); }
std::string AlertLoggingKey() { return Join(kProductKey, "AlertLogging"); }

int PerformanceCounter_Config(CheckTable& table, uint32_t& interval, std::string& csvPath,
                              uint32_t& deletionAgeHours, CustomCounterList& custom,
                              uint32_t& statusCounter) {
    statusCounter = 0;
    interval = ReadPeriod(kProductKey, "PerfInterval", kDefaultInterval, " seconds are used");

    csvPath.clear();
    deletionAgeHours = kDefaultDeletionAge;
    const std::string logging = AlertLoggingKey();
    int enableLogging = 0;
    if (twRVREG_ReadFlag(logging.c_str(), "EnablePerfLogging", &enableLogging, nullptr) ==
            kRegOk &&
        enableLogging == 1) {
        std::string path = ReadText(logging, "PerfDataFile", kReadBufferSize, TooLong::kRefuse);
        deletionAgeHours = ReadUnsigned(logging, "AutoDelTime", kDefaultDeletionAge);
        std::string_view bare = path;
        if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"') {
            bare = bare.substr(1, bare.size() - 2);
        }
        if (bare.size() > kMaxCsvPathLength) {
            // Cutting a path would log somewhere else; refuse it instead.
            twRVLog_Write(1, 0, nullptr, kPerfModule, kFnConfig, "sis",
                          "The CSV logging file path is longer than ",
                          static_cast<long>(kMaxCsvPathLength),
                          " characters. Logging is disabled");
        } else if (path.empty()) {
            twRVLog_Write(2, 0, nullptr, kPerfModule, kFnConfig, "s",
                          "Performance logging is enabled but no CSV logging file is set. "
                          "Logging is disabled");
        } else {
            csvPath = std::move(path);
        }
    }

    int count = 0;
    table = DefaultBuiltInChecks();
    const std::string perfKey = PerformanceKey();
    for (CheckRecord& r : table) {
        const std::string key = Join(perfKey, r.name);
        if (ReadEnabled(key) != 1) continue;
        ++count;
        r.enabled = true;
        ReadActionSettings(key, r);
        r.unavailable = false;
    }

    custom.clear();
    const std::string customKey = CustomPerformanceKey();
    for (long n = 1;; ++n) {
        const std::string key = customKey + "\\Counter" + std::to_string(n);
        const int enabled = ReadEnabled(key);
        if (enabled < 0) break;  // numbering has no gaps: the first missing key ends the list
        if (enabled == 0) continue;
        if (!AppendRecord(custom)) {
            ReportCustomAllocationFailure();
            break;
        }
        ReadCustomCounter(key, custom.back());
        ++count;
    }
    return count;
}

void SetCustomCounterAllocationLimit(size_t records) { g_customLimit.store(records); }
void ResetOneOffWarnings() { g_noMemoryWarned.store(false); }

}  // namespace twrv::performance
