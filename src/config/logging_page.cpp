// The Logging page's load, checks and apply.
#include "config/logging_page.h"

#include <algorithm>
#include <cstdlib>

#include "config/settings_page.h"
#include "config/web_security.h"
#include "twRVDB/twRVDB.h"
#include "twRVLog/twRVLog.h"
#include "config/remote_run.h"
#include "twRVREG/twHlpSvcs.h"
#include "twRVREG/twRVREG.h"

namespace twrv::config {

namespace {

constexpr const char* kFnOk = "CMonitorLoggingPage::OnOK";
constexpr const char* kOpenKeyFailed = "Warning: Unable to open the registry key";
constexpr const char* kSetValueFailed = "Warning: Unable to set the registry value - ";
constexpr const char* kHoursRange =
    "The number of hours specified cannot be less than 1 or exceed 200 ...";

// Texts are at most 259 characters, as the boxes' limit allows.
std::string Cut(const std::string& s) { return s.substr(0, kLoggingTextLimit - 1); }

}  // namespace

std::vector<std::string> LoggingPage::LocalSystemDataSources() {
    std::vector<std::string> names;
    std::vector<twRVDB_DataSource> list;
    std::string error;
    if (twRVDB_ListDataSources(TWRVDB_SYSTEM, &list, &error) == 0)
        for (const auto& d : list) names.push_back(d.name);
    return names;
}

std::vector<std::string> LoggingPage::SystemDataSources() {
    if (!RemoteSelected()) return LocalSystemDataSources();
    std::vector<std::string> names;
    const reg::CommandResult r =
        RunOnServer(SelectedServer(), {RemoteServiceTool(), "datasources"});
    if (r.exitCode != 0) return names;
    // One name a line; a name never holds a line break (the writer refuses it).
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(pos, end - pos);
        if (!line.empty()) names.push_back(line);
        pos = end + 1;
    }
    return names;
}

void LoggingPage::FillDataSources(const std::string& keep) {
    values.dataSources = SystemDataSources();
    const auto& list = values.dataSources;
    if (std::find(list.begin(), list.end(), keep) != list.end())
        values.database = keep;
    else
        values.database = list.empty() ? "" : list.front();
}

void LoggingPage::Load() {
    RegKeyHandle key = 0;
    if (twRVREG_OpenKey(kAlertLoggingKey, kRegRead, &key) == kRegOk) {
        auto flag = [&](const char* name) {
            int v = 0;
            return twRVREG_KeyReadFlag(key, name, &v) == kRegOk && v == 1;
        };
        auto text = [&](const char* name) {
            std::string v;
            if (twRVREG_KeyReadText(key, name, v, kLoggingTextLimit) != kRegOk) v.clear();
            return v;
        };
        values.perfLogging = flag("EnablePerfLogging");
        values.perfFile = text("PerfDataFile");
        long hours = 0;
        if (twRVREG_KeyReadNumber(key, "AutoDelTime", &hours) != kRegOk) hours = 0;
        values.autoDelTime = std::to_string(hours);
        values.alertLogging = flag("EnableAlertLogging");
        values.alertString = text("AlertString");
        values.alertFile = text("AlertDataFile");
        values.dbLogging = flag("EnableDBLogging");
        values.sql = text("SQL");
        values.database = text("Database");
        twRVREG_CloseKey(key);
        twHlpSvc2(nullptr, kAlertLoggingKey, "Data1", values.userId, kLoggingTextLimit);
        twHlpSvc2(nullptr, kAlertLoggingKey, "Data2", values.password, kLoggingTextLimit);
    }
    FillDataSources(values.database);
    modified = false;
}

void LoggingPage::OnSetActive() { FillDataSources(values.database); }

bool LoggingPage::OnKillActive(Prompter& prompter) {
    if (values.perfLogging) {
        if (!twRVUTL_ValidateEntry(values.perfFile, Field::PerfFile, "File name", prompter))
            return false;
        long hours = 0;
        if (!ParseNumberBox(values.autoDelTime, hours) || hours < 1 || hours > 200) {
            prompter.Message(kHoursRange, "", Icon::Warning, Buttons::Ok);
            prompter.FocusAndSelect(Field::AutoDelTime);
            return false;
        }
    }
    if (values.alertLogging) {
        if (!twRVUTL_ValidateEntry(values.alertString, Field::AlertString, "File String",
                                   prompter) ||
            !twRVUTL_ValidateEntry(values.alertFile, Field::AlertFile, "File name", prompter))
            return false;
    }
    if (values.dbLogging) {
        if (!twRVUTL_ValidateEntry(values.sql, Field::Sql, "SQL Insert String", prompter) ||
            !twRVUTL_ValidateEntry(values.database, Field::DataSource, "Data Source", prompter))
            return false;
    }
    return true;
}

bool LoggingPage::OnApply(Prompter& prompter, ApplySheet& sheet) {
    if (!modified) {
        ApplyCompletion(sheet, kIndex, -1, prompter);
        return true;
    }
    RegKeyHandle key = 0;
    if (twRVREG_OpenKey(kAlertLoggingKey, kRegWrite, &key) != kRegOk) {
        twRVLog_Write(1, 1, nullptr, kModule, kFnOk, "ss", kOpenKeyFailed, kAlertLoggingKey);
        return false;
    }
    // With the performance log off the hours are stored as typed; a box
    // that holds no number stores 0.
    long hours = 0;
    ParseNumberBox(values.autoDelTime, hours);
    twRVREG_KeyWriteFlag(key, "EnablePerfLogging", values.perfLogging);
    twRVREG_KeyWriteNumber(key, "AutoDelTime", hours);
    twRVREG_KeyWriteText(key, "PerfDataFile", Cut(values.perfFile).c_str());
    twRVREG_KeyWriteFlag(key, "EnableAlertLogging", values.alertLogging);
    twRVREG_KeyWriteText(key, "AlertDataFile", Cut(values.alertFile).c_str());
    twRVREG_KeyWriteText(key, "AlertString", Cut(values.alertString).c_str());
    twRVREG_KeyWriteFlag(key, "EnableDBLogging", values.dbLogging);
    for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"Data1", &values.userId},
                                     {"Data2", &values.password}})
        if (!twHlpSvc1(Cut(*text).c_str(), nullptr, kAlertLoggingKey, name))
            twRVLog_Write(2, 0, nullptr, kModule, kFnOk, "ss", kSetValueFailed, name);
    twRVREG_KeyWriteText(key, "SQL", Cut(values.sql).c_str());
    twRVREG_KeyWriteText(key, "Database", Cut(values.database).c_str());
    twRVREG_CloseKey(key);
    ApplyCompletion(sheet, kIndex, -1, prompter);
    modified = false;
    return true;
}

}  // namespace twrv::config
