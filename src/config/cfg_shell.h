// The shell of the configuration utility without its windows: the titles,
// the selected server, the address of the reports, the alert log and help
// file, the command lines that open them, and the apply completion every
// page ends its apply with.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "config/cfg_prompt.h"

namespace twrv::config {

inline constexpr const char* kModule = "twRVPerfCfg";
inline constexpr const char* kUtlModule = "twRVUTL";
inline constexpr const char* kAppTitle = "Tarnwell Ravelin Monitor Configuration Utility";
inline constexpr const char* kLocalServerEntry = "--- Connect to the Local Server ---";
inline constexpr const char* kConnectFailedText =
    "Unable to connect to the requested server. Please check that the name is correct, the "
    "server is available on the network, and you have sufficient permissions to access it's "
    "Registry database ...";
inline constexpr const char* kConnectFailedCaption = "Unable to Connect";
inline constexpr const char* kHelpFileName = "Tarnwell Ravelin Performance Monitor.htm";
inline constexpr size_t kMaxServerName = 260;

// The server chosen at start-up ("" is the local machine); set once.
const std::string& SelectedServer();
void SetSelectedServer(const std::string& name);
bool RemoteSelected();

// "Tarnwell Ravelin Configuration Utility - Local Machine" or "... on NAME".
std::string SheetTitle(const std::string& server);

// True when a command-line server names this machine (case ignored,
// compared with the computer name cut to 16 characters).
bool IsLocalComputerName(const std::string& name, const std::string& computerName);

// Points the settings store at a server (0 when it answered); "" is local.
int ConnectToServer(const std::string& name);

// Reads "LogFile" and "LogLevel" of the local store and sets up logging the
// way the monitor does.
void FetchAndSetLogging();

// The reports address for a server and port.
std::string ReportsAddress(const std::string& server, long port);
// The alert log of a data directory.
std::string AlertLogPath(const std::string& dataDir);
// The help file of a home directory.
std::string HelpFilePath(const std::string& home);
// The help file the utility's package installs (share/twrv/help), used
// when the home directory has none.
std::string InstalledHelpFilePath();

// Program starting, a seam for the tests: the argument vector of a program
// started detached; true when it started and did not fail at once (an
// opener that ends with a non-zero status within a moment has failed).
using Launcher = std::function<bool(const std::vector<std::string>& argv)>;
void SetLauncher(Launcher launcher);
bool Launch(const std::vector<std::string>& argv);

// Opens an address or file with the desktop's handler (xdg-open).
bool OpenWithDesktop(const std::string& target);
// Opens a text file in the administrator's editor: $VISUAL, else $EDITOR,
// else xdg-open. The editor variable may hold words ("code -w"); they are
// split at blanks and never run through a shell.
bool OpenTextFile(const std::string& path);

// The sheet's buttons; false, after telling the administrator, when nothing
// could open the target.
bool OpenReports(Prompter& prompter);     // reads "HTTPListenPortNo" of the selected server
bool DisplayLogFile(Prompter& prompter);  // reads "DataDirectory"; nothing when missing
// Tells the administrator that nothing could open the target (when !opened).
bool ReportOpenFailure(bool opened, const std::string& target, Prompter& prompter);

// twRVUTL_LaunchHelpFile: 1 when the browser was started.
int twRVUTL_LaunchHelpFile(void* owner, const std::string& anchor, int showErrors,
                           Prompter& prompter);

// The local time of the "LastConfigUpdateTime" stamp, a seam for the tests.
void SetStampClock(std::function<std::time_t()> now);
std::string FormatConfigUpdateTime(std::time_t t);

// What the apply completion needs from the sheet.
struct ApplySheet {
    std::vector<int> createdPages;  // indices of the pages shown at least once
    bool applyEnabled = false;      // something was changed
    // Restarts the monitor service (Part of the service controller).
    std::function<bool()> restart;
};

// The apply completion: pageIndex is the asking page; restartBox is the
// Settings page's own box, or -1 for the stored "StartAutomatically".
// Returns true when this page did the completion.
bool ApplyCompletion(const ApplySheet& sheet, int pageIndex, int restartBox,
                     Prompter& prompter);

}  // namespace twrv::config
