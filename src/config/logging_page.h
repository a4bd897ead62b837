// The Logging page without its widgets: the performance data log, the
// alert log file and the alert database, all in the AlertLogging key. The
// window (CMonitorLoggingPage) binds its controls to LoggingPage::values.
#pragma once

#include <string>
#include <vector>

#include "config/cfg_prompt.h"
#include "config/cfg_shell.h"

namespace twrv::config {

inline constexpr const char* kAlertLoggingKey =
    "Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion\\AlertLogging";
inline constexpr size_t kLoggingTextLimit = 260;

struct LoggingValues {
    bool perfLogging = false;
    std::string perfFile;
    std::string autoDelTime = "0";  // the hours box as typed
    bool alertLogging = false;
    std::string alertString;
    std::string alertFile;
    bool dbLogging = false;
    std::string sql;
    std::string database;           // the data-source list's text
    std::string userId;             // the database logon, held in the boxes only
    std::string password;
    std::vector<std::string> dataSources;
};

class LoggingPage {
public:
    static constexpr int kIndex = 1;
    static constexpr const char* kHelpAnchor = "#LoggingPerformanceDataFile";

    // CMonitorLoggingPage::OnInitDialog.
    void Load();
    // Each time the page is shown: the list is refilled and keeps its text
    // when that source still exists.
    void OnSetActive();
    bool OnKillActive(Prompter& prompter);
    // False when the key could not be opened (nothing written, still modified).
    bool OnApply(Prompter& prompter, ApplySheet& sheet);

    // The system data sources of the configured machine: through the
    // database library locally, through "twrvsc datasources" over the
    // remote transport for a remote server.
    static std::vector<std::string> SystemDataSources();
    // The system data sources of this machine (what "twrvsc datasources"
    // prints there).
    static std::vector<std::string> LocalSystemDataSources();

    LoggingValues values;
    bool modified = false;

private:
    void FillDataSources(const std::string& keep);
};

}  // namespace twrv::config
