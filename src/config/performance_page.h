// The Performance page without its widgets: the sampling interval, the
// built-in checks (the Performance key) and the custom counters (the
// CustomPerformance key), one list of all checks and the fields of the
// selected one. The window (CMonitorPerformancePage) binds to it.
#pragma once

#include <string>
#include <vector>

#include "config/cfg_prompt.h"
#include "config/cfg_shell.h"

namespace twrv::config {

inline constexpr const char* kPerformanceKey =
    "Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion\\Performance";
inline constexpr const char* kCustomPerformanceKey =
    "Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion\\CustomPerformance";
inline constexpr int kBuiltInChecks = 11;

// One row of the list: a built-in check, or a custom counter with its
// definition.
struct Check {
    std::string name;            // alert name (custom) or key name (built-in)
    long recheckMinutes = 0;     // "NonNotificationPeriod"
    long threshold = 0;
    long countBeforeAction = 0;  // stored value; the box shows it + 1
    long response = 0;           // "ActionToTake", 0 to 4
    std::string command;
    bool enabled = false;
    long comparison = 2;         // 2 exceeds, 3 below, 5 below but not 0
    long alertLevel = 1;         // a level bit
    // Custom counters only.
    bool custom = false;
    bool cumulative = false;     // "ResetCounterValue"
    std::string displayName, object, instance, parent, counter, suffix;
    long instanceIndex = 0;
};

// The fields under the list, as typed.
struct CheckFields {
    std::string recheck = "0", threshold = "0", count = "1";
    int response = 0;
    std::string command;
    int levelIndex = 0;          // entry of the alert-level list
};

// The response and alert-level lists of the utility.
const std::vector<std::string>& ResponseList();
const std::vector<std::string>& AlertLevelList();
// The list entry of a level bit: an unknown value shows "Alert Level 1".
int LevelIndex(long alertLevel);
// "Generate error if exceeds : " ...
std::string ComparisonLabel(long comparison);

class PerformancePage {
public:
    static constexpr int kIndex = 0;
    static constexpr const char* kHelpAnchor = "#PerformanceData";

    void Load();
    // Shows a row in the fields.
    void ShowCheck(int row);
    bool CommandEnabled() const { return fields.response == 3 || fields.response == 4; }
    // The response rule: 0, 1, 2 empty the command.
    void ResponseChanged(int response);
    bool ValidateFields(Prompter& prompter);
    void StoreFields(int row);

    // A click on another row: false (and the selection stays) when the
    // fields of the selected row are refused.
    bool SelectRow(int row, Prompter& prompter);
    // A click on a row's box: false when refused (the box is put back).
    bool ToggleRow(int row, bool on, Prompter& prompter);
    // Add ...: the definition as the counter dialog returns it.
    bool AddCounter(const Check& definition, Prompter& prompter);
    void EditCounter(const Check& definition);
    void RemoveSelected();
    bool EditEnabled() const { return selected >= kBuiltInChecks; }

    bool OnKillActive(Prompter& prompter);
    bool OnApply(Prompter& prompter, ApplySheet& sheet);

    std::vector<Check> checks;
    CheckFields fields;
    std::string interval = "60";  // "PerfInterval", seconds
    int selected = 0;
    bool modified = false;
};

// CAddCounterDlg's OK: the required fields in order; false with the focus
// on the first empty one.
bool AddCounterOK(const Check& definition, Prompter& prompter);

}  // namespace twrv::config
