// The Settings page's load, checks and apply.
#include "config/settings_page.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/ini.h"
#include "platform/paths.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/supervisor_password.h"
#include "twRVREG/twRVREG.h"

namespace twrv::config {

namespace {

constexpr const char* kFnInit = "CHTMLLoggingPage::OnInitDialog";
constexpr const char* kFnOk = "CHTMLLoggingPage::OnOK";
constexpr const char* kFnUpdatePort = "CHTMLLoggingPage::UpdatePortNo";
constexpr const char* kFnCheckPorts = "CHTMLLoggingPage::CheckRVPorts";
constexpr const char* kFnSetList = "CHTMLLoggingPage::SetWordListInREG";
constexpr const char* kFnGetList = "CHTMLLoggingPage::GetWordListFromREG";

constexpr const char* kOpenKeyFailed = "Warning: Unable to open the registry key";
constexpr const char* kSetValueFailed = "Warning: Unable to Set the registry value - ";
constexpr const char* kCreateKeyFailed = "Warning: Unable to create the registry key ";
constexpr const char* kCreateValueFailed = "Warning: Unable to create a value ";
constexpr const char* kNoHome = "Warning: Unable to update Port Number. No Home Directory found.";
constexpr const char* kPortUpdateFailed = "Warning: Unable to update Port Number.";
constexpr const char* kNotAnInteger = "Please enter an integer.";
constexpr const char* kCacheTooSmall = "The number of cached alerts must be 50 or more ...";
constexpr const char* kPortInvalid =
    "Please enter a valid listen port number for the monitor to use ...";
constexpr const char* kPortTaken =
    "The listen port entered is already being used by another Tarnwell Ravelin Monitor. Please "
    "select a different port for this monitor to use ...";
constexpr const char* kPortQuestion =
    "The Ravelin Monitor's listen port number ...\n\nIf you have other server software installed "
    "on this machine, care should be taken to ensure the port selected is not already being "
    "used by this software. If an external package does require the same port, either that "
    "software, or the Ravelin Monitor will be unable to start.\n\nAre you sure you want to "
    "change this port number now ...?";
constexpr const char* kPortCaption = "Update Monitor Listen Port";
constexpr long kMaxPort = 65535;

std::string AddressName(int i) { return "Address" + std::to_string(i); }

bool ReadHome(std::string& home) {
    return twRVREG_ReadText(kProductKey, "Home", home, 261, nullptr) == kRegOk && !home.empty();
}

std::string MonitorListPath(const std::string& home) {
    // One separator between them, whether or not the directory ends with one.
    return platform::JoinPath(home, kMonitorListFile);
}

}  // namespace

bool ParseNumberBox(const std::string& text, long& value) {
    const size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) return false;
    const size_t e = text.find_last_not_of(' ');
    const std::string digits = text.substr(b, e - b + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const long v = std::strtol(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || v > INT_MAX) return false;
    value = v;
    return true;
}

void SettingsPage::Load() {
    RegKeyHandle key = 0;
    if (twRVREG_OpenKey(kProductKey, kRegRead, &key) != kRegOk) {
        twRVLog_Write(1, 1, nullptr, kModule, kFnInit, "ss", kOpenKeyFailed, kProductKey);
        return;
    }
    auto flag = [&](const char* name, int def) {
        int v = def;
        if (twRVREG_KeyReadFlag(key, name, &v) != kRegOk) v = def;
        return v == 1;
    };
    auto number = [&](const char* name, long def) {
        long v = def;
        if (twRVREG_KeyReadNumber(key, name, &v) != kRegOk) v = def;
        return v;
    };
    values.startAutomatically = flag("StartAutomatically", 0);
    values.webReports = flag("EnableWebReports", kDefaultEnableWebReports);
    values.consoleSupport = flag("EnableConsoleSupport", kDefaultEnableConsoleSupport);
    values.autoAdjustPrivileges = flag("AutoAdjustPrivileges", 0);
    values.startupDelay = std::to_string(number("InitialStartupDelay", 0));
    values.maxStoredMsgs = std::to_string(number("MaxStoredMsgs", kDefaultMaxStoredMsgs));
    const long dateFormat = number("DateFormat", 1);
    values.dateFormatIndex = dateFormat == 2 ? 1 : 0;
    const long notify = number("NotifyRunningActions", 0);
    values.notifyIndex = notify >= 0 && notify <= 2 ? static_cast<int>(notify) : 0;
    twRVREG_CloseKey(key);

    std::string hash;
    if (reg::ReadSupervisorPasswordHash(hash)) values.passwordHash = hash;
    const long defMode = kDefaultLogonMode, defTimeout = kDefaultSessionTimeout, defPort = 0;
    twRVREG_ReadNumber(kProductKey, "WebSessionLogOn", &values.logonMode, &defMode);
    twRVREG_ReadNumber(kProductKey, "WebSessionTimeOut", &values.sessionTimeout, &defTimeout);
    long port = 0;
    twRVREG_ReadNumber(kProductKey, "HTTPListenPortNo", &port, &defPort);
    values.listenPort = std::to_string(port);
    storedPort = port;
    values.addresses = GetWordListFromREG();
    modified = false;
}

std::vector<std::string> SettingsPage::GetWordListFromREG() {
    std::vector<std::string> list;
    RegKeyHandle key = 0;
    if (twRVREG_OpenKey(kWebAccessKey, kRegRead, &key) != kRegOk) {
        twRVLog_Write(2, 0, nullptr, kModule, kFnGetList, "ss", kOpenKeyFailed, kWebAccessKey);
        return list;
    }
    for (int i = 1;; ++i) {
        std::string v;
        if (twRVREG_KeyReadText(key, AddressName(i).c_str(), v, 256) != kRegOk) break;
        list.push_back(v);
    }
    twRVREG_CloseKey(key);
    return list;
}

bool SettingsPage::OnKillActive(Prompter& prompter) {
    const struct {
        const std::string* text;
        Field field;
    } boxes[] = {{&values.startupDelay, Field::StartupDelay},
                 {&values.maxStoredMsgs, Field::MaxStoredMsgs},
                 {&values.listenPort, Field::ListenPort}};
    long numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (i == 2 && !PortEnabled()) continue;
        if (!ParseNumberBox(*boxes[i].text, numbers[i])) {
            prompter.Message(kNotAnInteger, "", Icon::Warning, Buttons::Ok);
            prompter.FocusAndSelect(boxes[i].field);
            return false;
        }
    }
    if (numbers[1] < kMinStoredMsgs) {
        prompter.Message(kCacheTooSmall, "", Icon::Warning, Buttons::Ok);
        prompter.FocusAndSelect(Field::MaxStoredMsgs);
        return false;
    }
    if (!PortEnabled()) return true;
    const long port = numbers[2];
    // A port above 65535 cannot be listened on: refused like port 0.
    if (port == 0 || port > kMaxPort) {
        prompter.Message(kPortInvalid, "", Icon::Warning, Buttons::Ok);
        prompter.FocusAndSelect(Field::ListenPort);
        return false;
    }
    if (!CheckRVPorts(port)) {
        prompter.Message(kPortTaken, "", Icon::Warning, Buttons::Ok);
        prompter.FocusAndSelect(Field::ListenPort);
        return false;
    }
    if (port != storedPort) {
        if (prompter.Message(kPortQuestion, kPortCaption, Icon::Question, Buttons::YesNo) !=
            Answer::Yes) {
            values.listenPort = std::to_string(storedPort);
            prompter.FocusAndSelect(Field::ListenPort);
            return false;
        }
        storedPort = port;
    }
    return true;
}

int SettingsPage::CheckRVPorts(long port) {
    std::string home;
    if (!ReadHome(home)) {
        twRVLog_Write(1, 1, nullptr, kModule, kFnCheckPorts, "s", kNoHome);
        return 0;
    }
    platform::ini::Document doc;
    if (!platform::ini::Load(MonitorListPath(home), doc)) return 1;  // no other monitor listed
    // The key names of "Installed", at most 3000 characters of them.
    size_t budget = 3000;
    for (const auto& entry : doc.SectionEntries("Installed")) {
        if (entry.key.size() + 1 > budget) break;
        budget -= entry.key.size() + 1;
        if (strcasecmp(entry.key.c_str(), kOwnMonitorSection) == 0) continue;
        const std::string* p = doc.Find(entry.key, "Port");
        if (p && platform::ini::ParseInt(*p) == port) return 0;
    }
    return 1;
}

void SettingsPage::UpdatePortNo() const {
    std::string home;
    if (!ReadHome(home)) {
        twRVLog_Write(1, 1, nullptr, kModule, kFnUpdatePort, "s", kNoHome);
        return;
    }
    long port = 0;
    ParseNumberBox(values.listenPort, port);
    const std::string text = std::to_string(port);
    platform::ini::WriteOptions synced;
    synced.sync = true;  // the file and its directory are on disk before the port counts
    if (platform::ini::WriteString(MonitorListPath(home), kOwnMonitorSection, "Port", text, synced))
        twRVREG_WriteNumber(kProductKey, "HTTPListenPortNo", port);
    else
        twRVLog_Write(1, 1, nullptr, kModule, kFnUpdatePort, "s", kPortUpdateFailed);
}

void SettingsPage::SetWordListInREG() const {
    RegKeyHandle key = 0;
    bool firstOpen = true;
    if (twRVREG_OpenKey(kWebAccessKey, kRegWrite, &key) != kRegOk) {
        firstOpen = false;
        twRVLog_Write(2, 0, nullptr, kModule, kFnSetList, "ss", kOpenKeyFailed, kWebAccessKey);
        if (!twRVREG_CreateKey(kWebAccessKey)) {
            twRVLog_Write(2, 1, nullptr, kModule, kFnSetList, "ss", kCreateKeyFailed,
                          kWebAccessKey);
            return;
        }
        if (twRVREG_OpenKey(kWebAccessKey, kRegWrite, &key) != kRegOk) {
            twRVLog_Write(2, 1, nullptr, kModule, kFnSetList, "ss", kOpenKeyFailed,
                          kWebAccessKey);
            return;
        }
    }
    if (firstOpen)
        for (int i = 1; twRVREG_DeleteValue(key, AddressName(i).c_str()); ++i) {
        }
    for (size_t i = 0; i < values.addresses.size(); ++i) {
        const std::string name = AddressName(static_cast<int>(i) + 1);
        if (twRVREG_KeyWriteText(key, name.c_str(), values.addresses[i].c_str()) != kRegOk) {
            twRVLog_Write(2, 0, nullptr, kModule, kFnSetList, "ss", kCreateValueFailed, name);
            break;
        }
    }
    twRVREG_CloseKey(key);
}

bool SettingsPage::OnApply(Prompter& prompter, ApplySheet& sheet) {
    // A page nobody changed writes nothing: the sheet calls every shown
    // page on OK, and rewriting unchanged values would stamp the store.
    if (!modified) {
        ApplyCompletion(sheet, kIndex, values.startAutomatically ? 1 : 0, prompter);
        return true;
    }
    RegKeyHandle key = 0;
    if (twRVREG_OpenKey(kProductKey, kRegWrite, &key) != kRegOk) {
        twRVLog_Write(1, 1, nullptr, kModule, kFnOk, "ss", kOpenKeyFailed, kProductKey);
        return false;
    }
    // A write that fails (a store file that is not valid refuses every
    // write) keeps the page modified and asks no restart question: the
    // values were not stored.
    bool failed = false;
    auto report = [&](const char* name, int display) {
        failed = true;
        twRVLog_Write(2, display, nullptr, kModule, kFnOk, "ss", kSetValueFailed, name);
    };
    if (twRVREG_KeyWriteFlag(key, "EnableWebReports", values.webReports) != kRegOk)
        report("EnableWebReports", 1);
    if (twRVREG_KeyWriteFlag(key, "EnableConsoleSupport", values.consoleSupport) != kRegOk)
        report("EnableConsoleSupport", 1);
    if (twRVREG_KeyWriteFlag(key, "AutoAdjustPrivileges", values.autoAdjustPrivileges) != kRegOk)
        failed = true;
    if (twRVREG_KeyWriteFlag(key, "StartAutomatically", values.startAutomatically) != kRegOk)
        failed = true;
    long n = 0;
    ParseNumberBox(values.startupDelay, n);
    if (twRVREG_KeyWriteNumber(key, "InitialStartupDelay", n) != kRegOk)
        report("InitialStartupDelay", 0);
    n = 0;
    ParseNumberBox(values.maxStoredMsgs, n);
    if (twRVREG_KeyWriteNumber(key, "MaxStoredMsgs", n) != kRegOk) report("MaxStoredMsgs", 0);
    if (twRVREG_KeyWriteNumber(key, "NotifyRunningActions", values.notifyIndex) != kRegOk)
        report("NotifyRunningActions", 0);
    if (twRVREG_KeyWriteNumber(key, "DateFormat", values.dateFormatIndex + 1) != kRegOk)
        failed = true;
    twRVREG_CloseKey(key);
    if (failed) return false;

    SetWordListInREG();
    if (sheet.applyEnabled && PortEnabled()) UpdatePortNo();
    reg::StoreSupervisorPasswordHash(values.passwordHash);
    twRVREG_WriteNumber(kProductKey, "WebSessionLogOn", values.logonMode);
    twRVREG_WriteNumber(kProductKey, "WebSessionTimeOut", values.sessionTimeout);
    ApplyCompletion(sheet, kIndex, values.startAutomatically ? 1 : 0, prompter);
    modified = false;
    return true;
}

}  // namespace twrv::config
