// The Performance page's load, field rules, list actions and apply.
#include "config/performance_page.h"

#include "config/settings_page.h"
#include "config/web_security.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::config {

namespace {

constexpr const char* kFnInit = "CMonitorPerformancePage::OnInitDialog";
constexpr const char* kFnOk = "CMonitorPerformancePage::OnOK";
constexpr const char* kOpenKeyFailed = "Warning: Unable to open the registry key";
constexpr const char* kCreateKeyFailed = "Warning: Unable to create the registry key ";
constexpr const char* kReadFailed = "Warning: Unable to read the registry value - ";
constexpr const char* kSetFailed = "Warning: Unable to Set the registry value - ";
constexpr const char* kCountTooSmall =
    "The 'Notify After No. Errors' value must be 1 or higher ...";

const char* const kBuiltInNames[kBuiltInChecks] = {
    "High CPU usage",
    "Memory low",
    "% Paging File In Use High",
    "System Registry size near or at maximum",
    "High no. Running processes",
    "Suspicious no. Server Access attempts",
    "Suspicious no. Server Logon attempts",
    "High no. Internal Server Errors",
    "High Disk Queue Length",
    "High DTC Transactions",
    "High DTC (in doubt) Transactions",
};

std::string Join(const char* key, const std::string& sub) { return std::string(key) + "\\" + sub; }

std::string CounterKey(size_t n) {
    return Join(kCustomPerformanceKey, "Counter" + std::to_string(n));
}

}  // namespace

const std::vector<std::string>& ResponseList() {
    static const std::vector<std::string> list = {
        "No Response - Alert Only", "No Response - Log Only", "Reboot the Server",
        "Run a Command", "Run a VBScript"};
    return list;
}

const std::vector<std::string>& AlertLevelList() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> l;
        for (int i = 1; i <= 10; ++i) l.push_back("Alert Level " + std::to_string(i));
        return l;
    }();
    return list;
}

int LevelIndex(long alertLevel) {
    for (int i = 0; i < 10; ++i)
        if (alertLevel == (1L << i)) return i;
    return 0;
}

std::string ComparisonLabel(long comparison) {
    if (comparison == 2) return "Generate error if exceeds : ";
    if (comparison == 3) return "Generate error if below : ";
    return "Generate error if below (not 0) : ";
}

void PerformancePage::Load() {
    checks.clear();
    for (int row = 0; row < kBuiltInChecks; ++row) {
        Check c;
        c.name = kBuiltInNames[row];
        c.comparison = row == 1 ? 3 : 2;
        const std::string path = Join(kPerformanceKey, c.name);
        RegKeyHandle key = 0;
        if (twRVREG_OpenKey(path.c_str(), kRegRead, &key) != kRegOk) {
            twRVLog_Write(2, 0, nullptr, kModule, kFnInit, "ss", kOpenKeyFailed, path);
        } else {
            auto number = [&](const char* name, long& out) {
                if (twRVREG_KeyReadNumber(key, name, &out) != kRegOk)
                    twRVLog_Write(2, 0, nullptr, kModule, kFnInit, "ss", kReadFailed, name);
            };
            number("ActionToTake", c.response);
            number("AlertLevel", c.alertLevel);
            number("CountBeforeAction", c.countBeforeAction);
            number("Threshold", c.threshold);
            int on = 0;
            if (twRVREG_KeyReadFlag(key, "Enabled", &on) != kRegOk)
                twRVLog_Write(2, 0, nullptr, kModule, kFnInit, "ss", kReadFailed, "Enabled");
            c.enabled = on == 1;
            number("NonNotificationPeriod", c.recheckMinutes);
            if (twRVREG_KeyReadText(key, "Command", c.command, 256) != kRegOk) c.command.clear();
            twRVREG_CloseKey(key);
        }
        checks.push_back(std::move(c));
    }
    for (size_t n = 1;; ++n) {
        const std::string path = CounterKey(n);
        int on = 0;
        if (twRVREG_ReadFlag(path.c_str(), "Enabled", &on, nullptr) != kRegOk) break;
        Check c;
        c.custom = true;
        c.enabled = on == 1;
        c.comparison = 0;
        c.alertLevel = 0;
        const char* p = path.c_str();
        auto number = [&](const char* name, long& out) { twRVREG_ReadNumber(p, name, &out, nullptr); };
        auto text = [&](const char* name, std::string& out, size_t size) {
            if (twRVREG_ReadText(p, name, out, size, nullptr) != kRegOk) out.clear();
        };
        number("ResultComparison", c.comparison);
        int reset = 0;
        twRVREG_ReadFlag(p, "ResetCounterValue", &reset, nullptr);
        c.cumulative = reset == 1;
        number("InstanceIndex", c.instanceIndex);
        number("ActionToTake", c.response);
        number("AlertLevel", c.alertLevel);
        number("CountBeforeAction", c.countBeforeAction);
        number("Threshold", c.threshold);
        number("NonNotificationPeriod", c.recheckMinutes);
        text("Name", c.name, 100);
        text("DisplayName", c.displayName, 256);
        text("ObjectName", c.object, 256);
        text("InstanceName", c.instance, 256);
        text("InstanceParent", c.parent, 256);
        text("CounterName", c.counter, 256);
        text("DisplaySuffix", c.suffix, 30);
        text("Command", c.command, 256);
        checks.push_back(std::move(c));
    }
    const long def = 60;
    long seconds = def;
    if (twRVREG_ReadNumber(kProductKey, "PerfInterval", &seconds, &def) != kRegOk)
        twRVLog_Write(2, 0, nullptr, kModule, kFnInit, "s",
                      "Warning: Unable to fetch the registry value - PerfInterval");
    interval = std::to_string(seconds);
    selected = 0;
    ShowCheck(0);
    modified = false;
}

void PerformancePage::ShowCheck(int row) {
    if (row < 0 || row >= static_cast<int>(checks.size())) return;
    const Check& c = checks[static_cast<size_t>(row)];
    fields.recheck = std::to_string(c.recheckMinutes);
    fields.threshold = std::to_string(c.threshold);
    fields.count = std::to_string(c.countBeforeAction + 1);
    fields.response = c.response >= 0 && c.response <= 4 ? static_cast<int>(c.response) : 0;
    fields.command = c.command;
    fields.levelIndex = LevelIndex(c.alertLevel);
    ResponseChanged(fields.response);
}

void PerformancePage::ResponseChanged(int response) {
    fields.response = response;
    if (!CommandEnabled()) fields.command.clear();
}

bool PerformancePage::ValidateFields(Prompter& prompter) {
    if (CommandEnabled() &&
        !twRVUTL_ValidateEntry(fields.command, Field::Command, "Command", prompter))
        return false;
    long count = 0;
    if (!ParseNumberBox(fields.count, count) || count < 1) {
        prompter.Message(kCountTooSmall, "", Icon::Warning, Buttons::Ok);
        prompter.FocusAndSelect(Field::CountBeforeAction);
        return false;
    }
    for (const auto& [text, field] : {std::pair{&fields.recheck, Field::Recheck},
                                      {&fields.threshold, Field::Threshold}}) {
        long v = 0;
        if (!ParseNumberBox(*text, v)) {
            prompter.Message("Please enter an integer.", "", Icon::Warning, Buttons::Ok);
            prompter.FocusAndSelect(field);
            return false;
        }
    }
    return true;
}

void PerformancePage::StoreFields(int row) {
    if (row < 0 || row >= static_cast<int>(checks.size())) {
        twRVLog_Write(2, 0, nullptr, kModule, "CMonitorPerformancePage::StoreFields", "s",
                      "No Item Selected in the list");
        return;
    }
    Check& c = checks[static_cast<size_t>(row)];
    ParseNumberBox(fields.recheck, c.recheckMinutes);
    ParseNumberBox(fields.threshold, c.threshold);
    long count = 1;
    ParseNumberBox(fields.count, count);
    c.countBeforeAction = count - 1;
    c.command = fields.command.substr(0, 255);
    c.response = fields.response;
    c.alertLevel = 1L << fields.levelIndex;
}

bool PerformancePage::SelectRow(int row, Prompter& prompter) {
    if (row == selected) return true;
    if (!ValidateFields(prompter)) return false;
    StoreFields(selected);
    selected = row;
    ShowCheck(row);
    return true;
}

bool PerformancePage::ToggleRow(int row, bool on, Prompter& prompter) {
    if (row < 0 || row >= static_cast<int>(checks.size())) return false;
    if (row != selected && !SelectRow(row, prompter)) return false;
    checks[static_cast<size_t>(row)].enabled = on;
    modified = true;
    return true;
}

bool PerformancePage::AddCounter(const Check& definition, Prompter& prompter) {
    if (!ValidateFields(prompter)) return false;
    StoreFields(selected);
    Check c = definition;
    c.custom = true;
    c.enabled = true;
    c.alertLevel = 1;
    c.recheckMinutes = c.threshold = c.countBeforeAction = c.response = 0;
    c.command.clear();
    checks.push_back(std::move(c));
    selected = static_cast<int>(checks.size()) - 1;
    ShowCheck(selected);
    modified = true;
    return true;
}

void PerformancePage::EditCounter(const Check& d) {
    if (!EditEnabled()) return;
    Check& c = checks[static_cast<size_t>(selected)];
    c.name = d.name;
    c.comparison = d.comparison;
    c.cumulative = d.cumulative;
    c.displayName = d.displayName;
    c.object = d.object;
    c.instance = d.instance;
    c.parent = d.parent;
    c.counter = d.counter;
    c.suffix = d.suffix;
    c.instanceIndex = d.instanceIndex;
    modified = true;
}

void PerformancePage::RemoveSelected() {
    if (!EditEnabled()) {
        twRVLog_Write(3, 1, nullptr, kModule, "CMonitorPerformancePage::OnRemove", "s",
                      "No items are selected");
        return;
    }
    checks.erase(checks.begin() + selected);
    if (selected >= static_cast<int>(checks.size())) selected = static_cast<int>(checks.size()) - 1;
    ShowCheck(selected);
    modified = true;
}

bool PerformancePage::OnKillActive(Prompter& prompter) {
    if (!ValidateFields(prompter)) return false;
    StoreFields(selected);
    long seconds = 0;
    if (!ParseNumberBox(interval, seconds)) {
        prompter.Message("Please enter an integer.", "", Icon::Warning, Buttons::Ok);
        prompter.FocusAndSelect(Field::PerfInterval);
        return false;
    }
    return true;
}

bool PerformancePage::OnApply(Prompter& prompter, ApplySheet& sheet) {
    if (!modified) {
        ApplyCompletion(sheet, kIndex, -1, prompter);
        return true;
    }
    auto setFailed = [](const char* name) {
        twRVLog_Write(2, 1, nullptr, kModule, kFnOk, "ss", kSetFailed, name);
    };
    for (int row = 0; row < kBuiltInChecks; ++row) {
        const Check& c = checks[static_cast<size_t>(row)];
        const std::string path = Join(kPerformanceKey, c.name);
        RegKeyHandle key = 0;
        if (twRVREG_OpenKey(path.c_str(), kRegWrite, &key) != kRegOk) {
            twRVLog_Write(2, 0, nullptr, kModule, kFnOk, "ss", kOpenKeyFailed, path);
            if (!twRVREG_CreateKey(path.c_str())) {
                twRVLog_Write(2, 1, nullptr, kModule, kFnOk, "ss", kCreateKeyFailed, path);
                break;
            }
            if (twRVREG_OpenKey(path.c_str(), kRegWrite, &key) != kRegOk) {
                twRVLog_Write(2, 1, nullptr, kModule, kFnOk, "ss", kOpenKeyFailed, path);
                break;
            }
        }
        if (twRVREG_KeyWriteNumber(key, "AlertLevel", c.alertLevel) != kRegOk) setFailed("AlertLevel");
        if (twRVREG_KeyWriteNumber(key, "ActionToTake", c.response) != kRegOk) setFailed("ActionToTake");
        if (twRVREG_KeyWriteNumber(key, "CountBeforeAction", c.countBeforeAction) != kRegOk)
            setFailed("CountBeforeAction");
        if (twRVREG_KeyWriteNumber(key, "Threshold", c.threshold) != kRegOk) setFailed("Threshold");
        if (twRVREG_KeyWriteFlag(key, "Enabled", c.enabled) != kRegOk) setFailed("Enabled");
        if (twRVREG_KeyWriteNumber(key, "NonNotificationPeriod", c.recheckMinutes) != kRegOk)
            setFailed("NonNotificationPeriod");
        if (twRVREG_KeyWriteText(key, "Command", c.command.c_str()) != kRegOk) setFailed("Command");
        twRVREG_CloseKey(key);
    }
    long seconds = 0;
    ParseNumberBox(interval, seconds);
    if (twRVREG_WriteNumber(kProductKey, "PerfInterval", seconds) != kRegOk)
        setFailed("PerfInterval");
    twRVREG_DeleteSubKey(kProductKey, "CustomPerformance", 0);
    size_t n = 0;
    for (const Check& c : checks) {
        if (!c.custom) continue;
        const std::string path = CounterKey(++n);
        if (!twRVREG_CreateKey(path.c_str())) {
            twRVLog_Write(2, 1, nullptr, kModule, kFnOk, "ss", kCreateKeyFailed, path);
            break;
        }
        const char* p = path.c_str();
        twRVREG_WriteFlag(p, "Enabled", c.enabled);
        twRVREG_WriteNumber(p, "ResultComparison", c.comparison);
        twRVREG_WriteFlag(p, "ResetCounterValue", c.cumulative);
        twRVREG_WriteNumber(p, "InstanceIndex", c.instanceIndex);
        twRVREG_WriteNumber(p, "ActionToTake", c.response);
        twRVREG_WriteNumber(p, "AlertLevel", c.alertLevel);
        twRVREG_WriteNumber(p, "CountBeforeAction", c.countBeforeAction);
        twRVREG_WriteNumber(p, "Threshold", c.threshold);
        twRVREG_WriteNumber(p, "NonNotificationPeriod", c.recheckMinutes);
        twRVREG_WriteText(p, "Name", c.name.c_str());
        twRVREG_WriteText(p, "DisplayName", c.displayName.c_str());
        twRVREG_WriteText(p, "ObjectName", c.object.c_str());
        twRVREG_WriteText(p, "InstanceName", c.instance.c_str());
        twRVREG_WriteText(p, "InstanceParent", c.parent.c_str());
        twRVREG_WriteText(p, "CounterName", c.counter.c_str());
        twRVREG_WriteText(p, "DisplaySuffix", c.suffix.c_str());
        twRVREG_WriteText(p, "Command", c.command.c_str());
    }
    ApplyCompletion(sheet, kIndex, -1, prompter);
    modified = false;
    return true;
}

bool AddCounterOK(const Check& d, Prompter& prompter) {
    return twRVUTL_ValidateEntry(d.object, Field::CounterObject, "Counter Object Name",
                                 prompter) &&
           twRVUTL_ValidateEntry(d.counter, Field::CounterName, "Counter Name", prompter) &&
           twRVUTL_ValidateEntry(d.name, Field::AlertName, "Alert Name", prompter) &&
           twRVUTL_ValidateEntry(d.displayName, Field::StatusName, "Status Name", prompter);
}

}  // namespace twrv::config
