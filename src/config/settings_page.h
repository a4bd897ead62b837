// The Settings page without its widgets: what it loads from the product
// key, how it checks the values before the page is left or applied, and
// what its apply writes. The window (CHTMLLoggingPage) binds its controls
// to SettingsPage::values and calls these operations.
#pragma once

#include <string>
#include <vector>

#include "config/cfg_prompt.h"
#include "config/cfg_shell.h"

namespace twrv::config {

// Shown when the store holds no value (the monitor's own defaults).
inline constexpr long kDefaultMaxStoredMsgs = 50;
inline constexpr int kDefaultEnableWebReports = 0;
inline constexpr int kDefaultEnableConsoleSupport = 1;
inline constexpr long kDefaultLogonMode = 1;
inline constexpr long kDefaultSessionTimeout = 5;
inline constexpr long kMinStoredMsgs = 50;
inline constexpr size_t kNumberBoxLimit = 9;   // at most 8 digits
inline constexpr size_t kAddressLimit = 20;
inline constexpr size_t kPasswordLimit = 260;

inline constexpr const char* kWebAccessKey =
    "Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion\\WebAccess";
inline constexpr const char* kMonitorListFile = "twRVWebServer.ini";
inline constexpr const char* kOwnMonitorSection = "RavelinPerformance";

// The page's controls and members, as the window shows them.
struct SettingsValues {
    std::string startupDelay = "0";   // number boxes hold what was typed
    std::string maxStoredMsgs;
    std::string listenPort = "0";
    int dateFormatIndex = 0;          // "DateFormat" - 1
    int notifyIndex = 0;              // "NotifyRunningActions"
    bool consoleSupport = true;
    bool webReports = false;
    bool autoAdjustPrivileges = false;
    bool startAutomatically = false;
    // Members behind the Web Security dialog. The password is kept only as
    // its salted hash ("" when none is set).
    std::vector<std::string> addresses;
    std::string passwordHash;
    long logonMode = kDefaultLogonMode;
    long sessionTimeout = kDefaultSessionTimeout;
};

class SettingsPage {
public:
    static constexpr int kIndex = 3;
    static constexpr const char* kHelpAnchor = "#RVSettings";

    // CHTMLLoggingPage::OnInitDialog: reads everything of the selected
    // server; the page is unmodified afterwards.
    void Load();
    // The port box is enabled only for the local machine.
    bool PortEnabled() const { return !RemoteSelected(); }

    // Leaving the page (and before an apply): true when it may be left.
    bool OnKillActive(Prompter& prompter);
    // CHTMLLoggingPage::OnOK: writes the page. applyEnabled is the sheet's
    // Apply button. False when the product key could not be opened
    // (nothing written, the page stays modified).
    bool OnApply(Prompter& prompter, ApplySheet& sheet);

    // CHTMLLoggingPage::CheckRVPorts: 1 when no other monitor uses the port.
    static int CheckRVPorts(long port);
    // CHTMLLoggingPage::UpdatePortNo.
    void UpdatePortNo() const;
    // CHTMLLoggingPage::SetWordListInREG / GetWordListFromREG.
    void SetWordListInREG() const;
    static std::vector<std::string> GetWordListFromREG();

    SettingsValues values;
    long storedPort = 0;
    bool modified = false;
};

// Parses a number box: true when it holds only digits (blanks around them
// allowed) that fit a long.
bool ParseNumberBox(const std::string& text, long& value);

}  // namespace twrv::config
