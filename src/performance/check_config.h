// Check definitions: the record every check is held in, the nine built-in
// checks, and the load of the checks' settings at the start of the
// performance counter thread.
//
// A check is one counter of the performance data library compared with a
// threshold. The nine built-in checks live in one static table owned by this
// module; custom counters are read into a vector the performance counter
// thread owns. Both use the same record, so the sampling loop, the CSV log
// and the pages treat them alike. Settings are read once per start; nothing
// here is re-read while the monitor runs. See docs/checks.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "twRVGen/twRVGen.h"

namespace twrv::performance {

inline constexpr const char* kPerfModule = "twRVPerformanceMonitor";

// The 64-bit sample value that marks a value that could not be read.
inline constexpr int64_t kUnreadValue = -999;

// Field sizes of the record, counting the terminator as the settings store's
// callers do: names keep at most 255 characters, the suffix 19.
inline constexpr size_t kNameSize = 256;
inline constexpr size_t kSuffixSize = 20;
// The CSV path keeps at most this many characters (without enclosing quotes).
inline constexpr size_t kMaxCsvPathLength = 260;

// Comparison codes: a sample fails when the condition holds.
inline constexpr uint32_t kCompareEqual = 1;
inline constexpr uint32_t kCompareExceeds = 2;
inline constexpr uint32_t kCompareBelow = 3;
inline constexpr uint32_t kCompareHundredMinusBelow = 4;  // 100 - value below threshold
inline constexpr uint32_t kCompareBelowNotZero = 5;

// Action codes (the meaning is the automatic responses' business).
inline constexpr uint32_t kActionAlertOnly = 0;
inline constexpr uint32_t kActionLogOnly = 1;
inline constexpr uint32_t kActionReboot = 2;
inline constexpr uint32_t kActionRunCommand = 3;
inline constexpr uint32_t kActionRunScript = 4;
inline constexpr uint32_t kActionRestartService = 5;

// The names the configuration utility lists, indexed by action code.
inline constexpr std::array<const char*, 6> kActionNames = {
    "No Response - Alert Only", "No Response - Log Only", "Reboot the Server",
    "Run a Command",            "Run a VBScript",         "Restart the Service"};

// The name of an action code, or nullptr for a code outside the list.
const char* ActionName(uint32_t action);
// The comparison text of the CSV heading: " (= ", " (> ", " (< " or
// " (< (but not 0) " (also for unknown codes, which never fail).
const char* ComparisonText(uint32_t comparison);

// One check: a built-in check or a custom counter.
struct CheckRecord {
    GenCounterHandle counter = 0;     // added to the query; 0 when not added
    uint32_t lastActionTime = 0;      // tick of the last alert; 0 = none
    int64_t previousRawValue = 0;     // last raw sample, for delta checks
    bool enabled = false;
    bool unavailable = false;         // skipped until the next recheck
    bool rebootAction = false;        // action is "Reboot the Server"
    bool delta = false;               // compare raw sample minus previous raw sample
    bool responsePending = false;     // a response ran; judge it at the next sample

    std::string name;                 // title: settings sub-key, alert title and source
    std::string displayName;          // pages, CSV heading, configuration status file
    std::string command;              // command line, script path or service name
    std::string objectName;           // e.g. "Processor"
    std::string instanceName;         // e.g. "_Total"; empty when none
    std::string instanceParent;       // empty when none
    std::string counterName;          // e.g. "% Processor Time"
    std::string displaySuffix;        // unit shown after values, e.g. "%"

    int32_t instanceIndex = -1;       // among instances of the same name; -1 = none
    int64_t threshold = 0;            // from a 32-bit setting taken as unsigned
    uint32_t alertLevel = 0;
    uint32_t action = kActionAlertOnly;
    uint32_t comparison = 0;
    uint32_t countBeforeAction = 0;   // failing samples tolerated before acting
    uint32_t failureCount = 0;        // failing samples counted so far
    uint32_t nonNotificationPeriod = 0;  // minutes of quiet after an alert (a negative
                                         // setting is refused: 0)

    // Name-table indexes of the object and counter (built-in checks only).
    uint32_t objectNameIndex = 0;
    uint32_t counterNameIndex = 0;
};

inline constexpr size_t kBuiltInCheckCount = 9;
using CheckTable = std::array<CheckRecord, kBuiltInCheckCount>;
using CustomCounterList = std::vector<CheckRecord>;

// The module's table of built-in checks, in the order of sampling, CSV
// columns and page rows. Owned by the performance counter thread while it
// runs (under the performance lock where the sampling loop says so).
CheckTable& BuiltInChecks();
// The nine records as shipped: names, object and counter names, indexes,
// suffixes, comparisons and delta flags; every other field 0 or empty.
CheckTable DefaultBuiltInChecks();

// Settings keys, relative to the machine-wide root.
std::string PerformanceKey();        // product key \ "Performance"
std::string CustomPerformanceKey();  // product key \ "CustomPerformance"
std::string AlertLoggingKey();       // product key \ "AlertLogging"

// Loads the checks and the sampling settings:
//  - interval: "PerfInterval" in seconds (30 when missing, and when negative,
//    which is logged; 0 switches monitoring off);
//  - csvPath: "PerfDataFile" as stored (enclosing quotes are the log's to
//    strip), empty when "EnablePerfLogging" is not 1 or the path is unusable;
//  - deletionAgeHours: "AutoDelTime" (24 when missing), read with the path;
//  - table: reset to the shipped records, then each check's settings;
//  - custom: cleared, then "Counter1", "Counter2", ... up to the first
//    missing one, skipping those whose "Enabled" is 0;
//  - statusCounter: the configuration status counter, set to 0 (the status
//    file is deleted at start-up).
// Returns the number of enabled checks (built-in plus custom).
int PerformanceCounter_Config(CheckTable& table, uint32_t& interval, std::string& csvPath,
                              uint32_t& deletionAgeHours, CustomCounterList& custom,
                              uint32_t& statusCounter);

// Test seam: the custom list refuses to grow past this many records, as if
// memory ran out (SIZE_MAX, the default, lifts the limit).
void SetCustomCounterAllocationLimit(size_t records);
// Forgets that the one-off insufficient-memory warning was raised (tests).
void ResetOneOffWarnings();

}  // namespace twrv::performance
