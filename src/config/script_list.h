// The alert-engine file list without its widgets: the entries the monitor's
// alert engine runs (batch and script files, SysLog, SMTP and HTTP files)
// with their levels and schedules under the "AlertEngine" key, the dialog
// that adds or edits an entry, and the editor that opens or creates a file,
// offers a template for the three script-file kinds and saves through a
// temporary file and a rename.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/alert_schedule.h"

namespace twrv::config {

inline constexpr int kScriptKinds = 5;
struct ScriptKind {
    const char* listEntry;  // the type list of the add dialog
    const char* type;       // the "Type" column
    const char* prefix;     // the stored value names
};
const std::array<ScriptKind, kScriptKinds>& ScriptKinds();
// The index of a "Type" text, -1 when it names no kind.
int ScriptTypeIndex(const std::string& type);

// One row of the file list.
struct ScriptEntry {
    std::string command;  // path with parameters, a name with blanks in quotes
    uint32_t levelMask = 0;
    std::string type = "BATCH";
    std::string dayMask, startTime, endTime;
};

// The stored form under the AlertEngine key. Load returns the rows in the
// order the list shows them; Save numbers each kind from 1 in list order.
std::vector<ScriptEntry> LoadScriptEntries();
void SaveScriptEntries(const std::vector<ScriptEntry>& rows);

// The file name of a command: the text inside the leading double quotes
// when it has them, else the whole text.
std::string ScriptFileName(const std::string& command);
// A full path: the file name begins with "/".
bool IsFullScriptPath(const std::string& command);

// CAddScriptDlg's members ("Run a New Alert Engine File or Script ").
struct AddScriptDlgModel {
    std::string command;
    int typeIndex = 0;
    std::array<bool, kAlertLevels> levels{};
    Schedule schedule;
    bool changed = false;
    uint32_t levelMask = 0;  // result of OK

    static AddScriptDlgModel FromRow(const ScriptEntry& row);
    // "Edit ..." is usable with a path on the local machine.
    bool EditEnabled() const;
    // "Edit ...": the file to open, or "" after a refusal.
    std::string FileToEdit(Prompter& prompter) const;
    bool OnOK(Prompter& prompter);
    ScriptEntry ToRow() const;
};

// The templates of the three script-file kinds (type index 2, 3, 4), lines
// ending in CR LF; "" for the other kinds.
std::string ScriptTemplate(int typeIndex);

// CEditScriptDlg ("Edit File or Script").
struct EditScriptDlgModel {
    std::string fileName;
    int typeIndex = 0;
    std::string text;          // the edit box
    bool templateShown = false;

    std::string GroupTitle() const { return "Edit the file " + fileName; }
    // Initialisation: the file's text, or a template for a missing
    // script file (with its notice).
    void Load(Prompter& prompter);
    // OK: writes every line with CR LF through a temporary file beside the
    // target, then renames it over the target; false (reported, the
    // dialog stays) when that fails, and the old file is untouched.
    bool Save();
};

}  // namespace twrv::config
