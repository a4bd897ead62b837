// The Alerting page without its widgets: the administrators (contacts
// reached by e-mail or network message) with their levels and schedules,
// the default e-mail server, port and sender, the network message server
// and the custom alert texts, all under the "Contacts" key; the dialogs
// that add or edit an administrator and set the message texts; and the
// page's load, checks and apply. The alert-engine file list of the page's
// lower half is script_list.h. The window (CMonitorAlertingPage) binds its
// controls to these members and calls these operations.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/cfg_prompt.h"
#include "config/cfg_shell.h"
#include "config/alert_schedule.h"
#include "config/script_list.h"

namespace twrv::config {

inline constexpr const char* kContactsKey =
    "Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion\\Contacts";

inline constexpr const char* kTypeEmail = "EMAIL";
inline constexpr const char* kTypeNetSend = "NETSEND";
inline constexpr long kDefaultSmtpPort = 25;

// One row of the administrator list.
struct Administrator {
    std::string address;
    bool dailyReport = false;     // e-mail contacts only
    uint32_t levelMask = 0;
    std::string type = kTypeEmail;  // "EMAIL" or "NETSEND"
    std::string dayMask, startTime, endTime;
    std::string server, port, sender;  // the contact's own e-mail settings

    bool IsEmail() const { return type == kTypeEmail; }
    // The visible columns: "Address", "Summary", "Trigger On", "Type".
    std::string SummaryText() const { return IsEmail() ? (dailyReport ? "Y" : "N") : ""; }
};

// CAddContactDlg's members ("Notify a New Administrator").
struct AddContactDlgModel {
    bool email = true;              // "Use E-mail " (else network messaging)
    std::string address, server, port, sender;
    std::array<bool, kAlertLevels> levels{};
    bool dailyReport = false;
    Schedule schedule;
    bool changed = false;
    uint32_t levelMask = 0;         // result of OK

    // Filled from a row for Edit; a default model is Add's.
    static AddContactDlgModel FromRow(const Administrator& row);
    // Network rule: no daily report and no own e-mail settings.
    void ApplyTypeRule();
    bool OwnSettingsEnabled() const { return email; }
    // OK: true when the dialog may close.
    bool OnOK(Prompter& prompter);
    // The row Add or Edit writes from a closed dialog.
    Administrator ToRow() const;
};

// CMessageSettingsDlg's members.
struct MessageSettingsDlgModel {
    std::string netSendServer, titleText, messageText;
    bool changed = false;
    bool OnOK(Prompter& prompter) const;
};

// What a notification test runs with.
struct NotificationTestArgs {
    int kind = 1;  // 1 e-mail, 0 network message
    std::string server, sender, address;
    long port = 0;
};

class AlertingPage {
public:
    static constexpr int kIndex = 2;
    static constexpr const char* kHelpAnchor = "#Alerting";

    // Page initialisation: the administrators, the alert-engine files and
    // the page values of the selected server; unmodified afterwards.
    void Load();
    // Leaving the page (and before an apply): true when it may be left.
    bool OnKillActive(Prompter& prompter);
    // Writes the administrators, the files and the page values, then runs
    // the apply completion. True when the page was applied.
    bool OnApply(Prompter& prompter, ApplySheet& sheet);

    // The administrator list's buttons. Add and Edit take the closed dialog.
    void AddAdministrator(const AddContactDlgModel& dlg);
    // Edit: false (and reported) without a selection.
    bool CanEditAdministrator() const;
    void ReplaceAdministrator(const AddContactDlgModel& dlg);
    void RemoveAdministrator();
    bool AdminButtonsEnabled() const { return !admins.empty(); }

    // "Click Here ...".
    MessageSettingsDlgModel MessageSettings() const;
    void TakeMessageSettings(const MessageSettingsDlgModel& dlg);

    // The file list (the page's lower half).
    void AddScript(const AddScriptDlgModel& dlg);
    bool CanEditScript() const;
    void ReplaceScript(const AddScriptDlgModel& dlg);
    void RemoveScript();
    bool ScriptButtonsEnabled() const { return !scripts.empty(); }
    bool ScriptTestEnabled() const { return !scripts.empty() && !RemoteSelected(); }

    // "Test ..." of each list: false (reported, or refused with the focus
    // on the box concerned) when there is nothing to test.
    bool PrepareScriptTest(std::string& command, int& typeIndex) const;
    bool PrepareNotificationTest(Prompter& prompter, NotificationTestArgs& args) const;

    // The stored forms, also used alone by the tests.
    void LoadAdministrators();
    void SaveAdministrators() const;

    std::vector<Administrator> admins;
    int selectedAdmin = -1;
    std::vector<ScriptEntry> scripts;
    int selectedScript = -1;
    std::string emailServer, emailPort = "25", sender;
    std::string netSendServer, titleText, messageText;
    bool modified = false;

private:
    // The default e-mail boxes must be complete (leaving the page, or a
    // test of a contact without its own server).
    bool CheckDefaults(Prompter& prompter, bool forTest) const;
};

}  // namespace twrv::config
