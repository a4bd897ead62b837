// The alert-engine file list, its add dialog and the file editor.
#include "config/script_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "config/cfg_shell.h"
#include "config/web_security.h"
#include "engine/alert_engine.h"
#include "platform/ini.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::config {

namespace {

constexpr const char* kFnLoad = "CMonitorAlertingPage::LoadScripts";
constexpr const char* kFnSave = "CMonitorAlertingPage::SaveScripts";
constexpr const char* kFnEditInit = "CEditScriptDlg::OnInitDialog";
constexpr const char* kFnEditOk = "CEditScriptDlg::OnOK";
constexpr const char* kOpenKeyFailed = "Warning: Unable to open the registry key";
constexpr const char* kCreateKeyFailed = "Warning: Unable to create the registry key ";
constexpr const char* kSetValueFailed = "Warning: Unable to Set the registry value - ";
constexpr const char* kNotFullPath = "Please enter a full path ... ";
constexpr const char* kTemplateNotice =
    "The entered file does not exist. A default template will be displayed ...\n\nPlease enter "
    "the appropriate values to reflect your environment, external system or provider, removing "
    "any lines that are not required.";
constexpr const char* kTemplateCaption = "Tarnwell Ravelin Monitor Alert Engine Template";
constexpr const char* kSaveFailed =
    "Unable to save the file. Please check that the path exists, the file name is valid, you "
    "have sufficient disk space and privileges to write to the directory specified ...";
constexpr const char* kWriteFailed =
    "An error occurred whilst writing the file. Please check that the path exists and the file "
    "name is valid ...";
constexpr size_t kCommandMax = 255;
constexpr size_t kEditPathMax = 259;

// Reading order of the list (each row goes in at the top) and the order
// in which stored entries are deleted before a save.
constexpr int kLoadOrder[kScriptKinds] = {0, 1, 2, 4, 3};
constexpr int kDeleteOrder[kScriptKinds] = {0, 1, 2, 3, 4};

std::string Name(const char* prefix, const char* suffix, int n) {
    return std::string(prefix) + suffix + std::to_string(n);
}

}  // namespace

const std::array<ScriptKind, kScriptKinds>& ScriptKinds() {
    static const std::array<ScriptKind, kScriptKinds> kinds = {{
        {"Run as a standard Windows batch file", "BATCH", "SCRIPTCMD"},
        {"Run as VBScript or Windows Scripting Host file", "VBSCRIPT", "SCRIPTVB"},
        {"Send a SYSLOG file (click Edit for template)", "SYSLOG", "SCRIPTSYSLOG"},
        {"Send an SMTP e-mail file (click Edit for template)", "SMTP", "SCRIPTSMTP"},
        {"Send an HTTP web page (click Edit for template)", "HTTP", "SCRIPTHTTP"},
    }};
    return kinds;
}

int ScriptTypeIndex(const std::string& type) {
    for (int i = 0; i < kScriptKinds; ++i)
        if (type == ScriptKinds()[static_cast<size_t>(i)].type) return i;
    return -1;
}

std::vector<ScriptEntry> LoadScriptEntries() {
    std::vector<ScriptEntry> rows;
    const std::string path = engine::AlertEngineKeyPath();
    RegKeyHandle key = 0;
    if (twRVREG_OpenKey(path.c_str(), kRegRead, &key) != kRegOk) {
        twRVLog_Write(2, 0, nullptr, kModule, kFnLoad, "ss", kOpenKeyFailed, path);
        return rows;
    }
    auto text = [&](const std::string& name, size_t limit) {
        std::string v;
        if (twRVREG_KeyReadText(key, name.c_str(), v, limit + 1) != kRegOk) v.clear();
        return v;
    };
    for (int k : kLoadOrder) {
        const ScriptKind& kind = ScriptKinds()[static_cast<size_t>(k)];
        for (int n = 1;; ++n) {
            ScriptEntry e;
            if (twRVREG_KeyReadText(key, Name(kind.prefix, "", n).c_str(), e.command,
                                    kCommandMax + 1) != kRegOk)
                break;
            // The row keeps its kind even without a level value, so that a
            // save never drops it.
            e.type = kind.type;
            long level = 0;
            if (twRVREG_KeyReadNumber(key, Name(kind.prefix, "LEVEL", n).c_str(), &level) ==
                kRegOk)
                e.levelMask = static_cast<uint32_t>(level);
            e.dayMask = text(Name(kind.prefix, "MASK", n), 7);
            e.startTime = text(Name(kind.prefix, "STARTTIME", n), 5);
            e.endTime = text(Name(kind.prefix, "ENDTIME", n), 5);
            rows.insert(rows.begin(), e);
        }
    }
    twRVREG_CloseKey(key);
    return rows;
}

void SaveScriptEntries(const std::vector<ScriptEntry>& rows) {
    const std::string path = engine::AlertEngineKeyPath();
    RegKeyHandle key = 0;
    if (twRVREG_OpenKey(path.c_str(), kRegWrite, &key) != kRegOk) {
        twRVLog_Write(2, 0, nullptr, kModule, kFnSave, "ss", kOpenKeyFailed, path);
        if (!twRVREG_CreateKey(path.c_str())) {
            twRVLog_Write(2, 1, nullptr, kModule, kFnSave, "ss", kCreateKeyFailed, path);
            return;
        }
        if (twRVREG_OpenKey(path.c_str(), kRegWrite, &key) != kRegOk) {
            twRVLog_Write(2, 1, nullptr, kModule, kFnSave, "ss", kOpenKeyFailed, path);
            return;
        }
    }
    for (int k : kDeleteOrder) {
        const char* p = ScriptKinds()[static_cast<size_t>(k)].prefix;
        for (int n = 1; twRVREG_DeleteValue(key, Name(p, "", n).c_str()); ++n)
            for (const char* s : {"LEVEL", "MASK", "STARTTIME", "ENDTIME"})
                twRVREG_DeleteValue(key, Name(p, s, n).c_str());
    }
    int counters[kScriptKinds] = {1, 1, 1, 1, 1};
    for (const ScriptEntry& e : rows) {
        const int k = ScriptTypeIndex(e.type);
        if (k < 0) continue;
        const char* p = ScriptKinds()[static_cast<size_t>(k)].prefix;
        const int n = counters[k];
        const std::string name = Name(p, "", n);
        if (twRVREG_KeyWriteText(key, name.c_str(), e.command.c_str()) != kRegOk) {
            twRVLog_Write(2, 0, nullptr, kModule, kFnSave, "ss", kSetValueFailed, name);
            break;
        }
        twRVREG_KeyWriteNumber(key, Name(p, "LEVEL", n).c_str(), e.levelMask);
        twRVREG_KeyWriteText(key, Name(p, "MASK", n).c_str(), e.dayMask.c_str());
        twRVREG_KeyWriteText(key, Name(p, "STARTTIME", n).c_str(), e.startTime.c_str());
        twRVREG_KeyWriteText(key, Name(p, "ENDTIME", n).c_str(), e.endTime.c_str());
        ++counters[k];
    }
    twRVREG_CloseKey(key);
}

std::string ScriptFileName(const std::string& command) {
    if (command.find('"') == std::string::npos) return command;
    const size_t last = command.rfind('"');
    return last > 0 ? command.substr(1, last - 1) : std::string();
}

bool IsFullScriptPath(const std::string& command) {
    const std::string name = ScriptFileName(command.substr(0, kEditPathMax));
    return !name.empty() && name[0] == '/';
}

// ---- CAddScriptDlg ---------------------------------------------------------------

AddScriptDlgModel AddScriptDlgModel::FromRow(const ScriptEntry& row) {
    AddScriptDlgModel d;
    d.command = row.command;
    const int k = ScriptTypeIndex(row.type);
    d.typeIndex = k < 0 ? 0 : k;
    d.levels = SelectionFromMask(row.levelMask);
    d.schedule = ScheduleFromRow(row.dayMask, row.startTime, row.endTime);
    return d;
}

bool AddScriptDlgModel::EditEnabled() const { return !command.empty() && !RemoteSelected(); }

std::string AddScriptDlgModel::FileToEdit(Prompter& prompter) const {
    if (!IsFullScriptPath(command)) {
        prompter.Message(kNotFullPath, "", Icon::Warning, Buttons::Ok);
        prompter.FocusAndSelect(ToField(AlertingField::ScriptPath));
        return "";
    }
    return ScriptFileName(command.substr(0, kEditPathMax));
}

bool AddScriptDlgModel::OnOK(Prompter& prompter) {
    const Field path = ToField(AlertingField::ScriptPath);
    if (!twRVUTL_ValidateEntry(command, path, "New Script", prompter)) return false;
    if (!IsFullScriptPath(command)) {
        prompter.Message(kNotFullPath, "", Icon::Warning, Buttons::Ok);
        prompter.FocusAndSelect(path);
        return false;
    }
    if (!CheckLevels(levels, levelMask, prompter)) return false;
    return CheckSchedule(schedule, prompter);
}

ScriptEntry AddScriptDlgModel::ToRow() const {
    ScriptEntry e;
    e.command = command.substr(0, kCommandMax);
    e.levelMask = levelMask;
    const int k = typeIndex >= 0 && typeIndex < kScriptKinds ? typeIndex : 0;
    e.type = ScriptKinds()[static_cast<size_t>(k)].type;
    StoreSchedule(schedule, e.dayMask, e.startTime, e.endTime);
    return e;
}

// ---- CEditScriptDlg -----------------------------------------------------------------

void EditScriptDlgModel::Load(Prompter& prompter) {
    text.clear();
    templateShown = false;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT && typeIndex >= engine::kKindSysLog &&
            typeIndex <= engine::kKindHTTP) {
            text = ScriptTemplate(typeIndex);
            templateShown = true;
            prompter.Message(kTemplateNotice, kTemplateCaption, Icon::Information, Buttons::Ok);
        } else if (errno != ENOENT) {
            twRVLog_Write(1, 1, nullptr, kModule, kFnEditInit, "s",
                          "Error: Unable to read the specified file ...");
        }
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        twRVLog_Write(1, 1, nullptr, kModule, kFnEditInit, "s",
                      "Error: Unable to retrieve the file size ...");
        return;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            twRVLog_Write(1, 1, nullptr, kModule, kFnEditInit, "s",
                          "Error: Unable to read the specified file ...");
            return;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    text = std::move(data);
}

bool EditScriptDlgModel::Save() {
    // Every line ends in CR LF; a text that already ends with a line break
    // gets no extra empty line, so opening and saving a file keeps it.
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        if (stop > pos && text[stop - 1] == '\r') --stop;
        out.append(text, pos, stop - pos);
        out += "\r\n";
        pos = next;
    }

    // Written beside the target and renamed over it (flushed first): the
    // old file stays whole until the new one is complete on disk.
    struct stat old {};
    if (::stat(fileName.c_str(), &old) == 0 && !S_ISREG(old.st_mode)) {
        twRVLog_Write(1, 1, nullptr, kModule, kFnEditOk, "s", kSaveFailed);
        return false;
    }
    platform::ini::WriteOptions options;
    options.sync = true;
    if (!platform::ini::WriteFileAtomically(fileName, out, options)) {
        // Nothing could be created beside the target, or the writing failed.
        const bool created = errno != EACCES && errno != ENOENT && errno != EROFS;
        twRVLog_Write(1, 1, nullptr, kModule, kFnEditOk, "s", created ? kWriteFailed : kSaveFailed);
        return false;
    }
    text = out;
    return true;
}

}  // namespace twrv::config
