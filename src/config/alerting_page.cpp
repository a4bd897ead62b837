// The Alerting page's load, checks and apply, and its two dialogs.
#include "config/alerting_page.h"

#include <algorithm>

#include "config/settings_page.h"
#include "config/web_security.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::config {

namespace {

constexpr const char* kFnInit = "CMonitorAlertingPage::OnInitDialog";
constexpr const char* kFnLoad = "CMonitorAlertingPage::LoadAdministrators";
constexpr const char* kFnSave = "CMonitorAlertingPage::SaveAdministrators";
constexpr const char* kFnApply = "CMonitorAlertingPage::OnApply";
constexpr const char* kFnEdit = "CMonitorAlertingPage::OnEdit";
constexpr const char* kFnRemove = "CMonitorAlertingPage::OnRemove";

constexpr const char* kOpenKeyFailed = "Warning: Unable to open the registry key";
constexpr const char* kCreateKeyFailed = "Warning: Unable to create the registry key ";
constexpr const char* kSetValueFailed = "Warning: Unable to Set the registry value - ";
constexpr const char* kNoSelection = "No Item is selected ...";
constexpr const char* kNoSelectionRemove = "No Item is selected for deletion.";
constexpr const char* kBadPort = "Please enter a valid Port no ";
constexpr const char* kSenderFormat =
    "The sender's e-mail address does not appear to be in the correct format - "
    "<Name>@<Domain> ...\n\nAre you sure this is the correct address ?";
constexpr const char* kNoDefaultPort =
    "Please enter the default port for your SMTP server. The default SMTP listen port is 25 ...";
constexpr const char* kNoTestPort =
    "Please enter the port for your SMTP server. The default SMTP listen port is 25 ...";
constexpr const char* kZeroPort =
    "The entered port for your SMTP server cannot be zero. Please enter the correct port for "
    "this server. The default SMTP listen port is 25 ...";
constexpr const char* kBothTexts =
    "Both the Title and the message Text must be entered to customise the message ...";
constexpr const char* kBothTextsCaption = "Ravelin Monitor Configuration Utility";

constexpr size_t kServerMax = 49;   // limit 50
constexpr size_t kSenderMax = 49;
constexpr size_t kAddressMax = 255;
constexpr size_t kNetSendServerMax = 49;
constexpr size_t kTitleMax = 259;   // limit 260
constexpr size_t kMessageMax = 599; // limit 600
constexpr long kMaxContactPort = 32767;

std::string Numbered(const char* name, int n) { return name + std::to_string(n); }

std::string Trimmed(const std::string& text) {
    const size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    const size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

std::string Cut(const std::string& text, size_t max) { return text.substr(0, max); }

std::string ReadText(RegKeyHandle key, const std::string& name, size_t limit) {
    std::string v;
    if (twRVREG_KeyReadText(key, name.c_str(), v, limit + 1) != kRegOk) return "";
    return v;
}

// The sender check of the contact dialog and of leaving the page: required,
// and a text without "@" needs a Yes.
bool CheckSender(const std::string& sender, Field field, Prompter& prompter) {
    if (!twRVUTL_ValidateEntry(sender, field, "Sender's Address", prompter)) return false;
    if (Cut(sender, kSenderMax).find('@') != std::string::npos) return true;
    if (prompter.Message(kSenderFormat, "", Icon::Question, Buttons::YesNo) == Answer::Yes)
        return true;
    prompter.FocusAndSelect(field);
    return false;
}

}  // namespace

// ---- CAddContactDlg ---------------------------------------------------------

AddContactDlgModel AddContactDlgModel::FromRow(const Administrator& row) {
    AddContactDlgModel d;
    d.email = row.type == kTypeEmail;
    d.address = row.address;
    d.dailyReport = row.IsEmail() && row.dailyReport;
    d.server = row.server;
    d.port = row.port;
    d.sender = row.sender;
    d.levels = SelectionFromMask(row.levelMask);
    d.schedule = ScheduleFromRow(row.dayMask, row.startTime, row.endTime);
    d.ApplyTypeRule();
    return d;
}

void AddContactDlgModel::ApplyTypeRule() {
    if (email) return;
    dailyReport = false;
    server.clear();
    port.clear();
    sender.clear();
}

bool AddContactDlgModel::OnOK(Prompter& prompter) {
    const Field addressField = ToField(AlertingField::ContactAddress);
    if (!twRVUTL_ValidateEntry(address, addressField, "New Contact", prompter)) return false;
    server = Trimmed(server);
    if (!server.empty()) {
        long p = 0;
        if (!ParseNumberBox(port, p) || p < 1 || p > kMaxContactPort) {
            prompter.Message(kBadPort, "", Icon::Warning, Buttons::Ok);
            prompter.FocusAndSelect(ToField(AlertingField::ContactPort));
            return false;
        }
        if (!CheckSender(sender, ToField(AlertingField::ContactSender), prompter)) return false;
    } else {
        port.clear();
    }
    if (!CheckLevels(levels, levelMask, prompter)) return false;
    if (!CheckSchedule(schedule, prompter)) return false;
    ApplyTypeRule();
    return true;
}

Administrator AddContactDlgModel::ToRow() const {
    Administrator row;
    row.address = Cut(address, kAddressMax);
    row.type = email ? kTypeEmail : kTypeNetSend;
    row.dailyReport = email && dailyReport;
    row.levelMask = levelMask;
    StoreSchedule(schedule, row.dayMask, row.startTime, row.endTime);
    if (email) {
        row.server = Cut(Trimmed(server), kServerMax);
        row.port = row.server.empty() ? "" : Trimmed(port);
        row.sender = Cut(sender, kSenderMax);
    }
    return row;
}

// ---- CMessageSettingsDlg ------------------------------------------------------

bool MessageSettingsDlgModel::OnOK(Prompter& prompter) const {
    if (titleText.empty() == messageText.empty()) return true;
    prompter.Message(kBothTexts, kBothTextsCaption, Icon::Warning, Buttons::Ok);
    return false;
}

MessageSettingsDlgModel AlertingPage::MessageSettings() const {
    MessageSettingsDlgModel d;
    d.netSendServer = netSendServer;
    d.titleText = titleText;
    d.messageText = messageText;
    return d;
}

void AlertingPage::TakeMessageSettings(const MessageSettingsDlgModel& dlg) {
    netSendServer = Cut(dlg.netSendServer, kNetSendServerMax);
    titleText = Cut(dlg.titleText, kTitleMax);
    messageText = Cut(dlg.messageText, kMessageMax);
    if (dlg.changed) modified = true;
}

// ---- The page -----------------------------------------------------------------

void AlertingPage::LoadAdministrators() {
    admins.clear();
    RegKeyHandle key = 0;
    if (twRVREG_OpenKey(kContactsKey, kRegRead, &key) != kRegOk) {
        twRVLog_Write(2, 0, nullptr, kModule, kFnLoad, "ss", kOpenKeyFailed, kContactsKey);
        return;
    }
    // Every row goes in at the top: the list shows e-mail contacts above
    // network contacts, each group in reverse order of its numbers. A row
    // keeps its group's type even when its level is missing (then no
    // level), so that saving never moves it to the other group.
    for (int n = 1;; ++n) {
        Administrator a;
        if (twRVREG_KeyReadText(key, Numbered("NETSEND", n).c_str(), a.address,
                                kAddressMax + 1) != kRegOk)
            break;
        a.type = kTypeNetSend;
        long level = 0;
        if (twRVREG_KeyReadNumber(key, Numbered("NETSENDLEVEL", n).c_str(), &level) == kRegOk)
            a.levelMask = static_cast<uint32_t>(level);
        a.dayMask = ReadText(key, Numbered("NETSENDMASK", n), 7);
        a.startTime = ReadText(key, Numbered("NETSENDSTARTTIME", n), 5);
        a.endTime = ReadText(key, Numbered("NETSENDENDTIME", n), 5);
        admins.insert(admins.begin(), a);
    }
    for (int n = 1;; ++n) {
        Administrator a;
        if (twRVREG_KeyReadText(key, Numbered("EMAIL", n).c_str(), a.address, kAddressMax + 1) !=
            kRegOk)
            break;
        a.type = kTypeEmail;
        long level = 0;
        if (twRVREG_KeyReadNumber(key, Numbered("EMAILLEVEL", n).c_str(), &level) == kRegOk)
            a.levelMask = static_cast<uint32_t>(level);
        int daily = 0;
        a.dailyReport = twRVREG_KeyReadFlag(key, Numbered("DAILYREPORT", n).c_str(), &daily) ==
                            kRegOk &&
                        daily == 1;
        a.dayMask = ReadText(key, Numbered("EMAILMASK", n), 7);
        a.startTime = ReadText(key, Numbered("EMAILSTARTTIME", n), 5);
        a.endTime = ReadText(key, Numbered("EMAILENDTIME", n), 5);
        a.server = ReadText(key, Numbered("EMAILSERVER", n), kServerMax);
        long port = 0;
        if (twRVREG_KeyReadNumber(key, Numbered("EMAILPORTNO", n).c_str(), &port) == kRegOk)
            a.port = std::to_string(port);
        a.sender = ReadText(key, Numbered("EMAILSENDER", n), kSenderMax);
        admins.insert(admins.begin(), a);
    }
    twRVREG_CloseKey(key);
}

void AlertingPage::Load() {
    LoadAdministrators();
    scripts = LoadScriptEntries();
    selectedScript = scripts.empty() ? -1 : 0;
    selectedAdmin = admins.empty() ? -1 : 0;

    emailServer.clear();
    emailPort = std::to_string(kDefaultSmtpPort);
    sender.clear();
    netSendServer.clear();
    titleText.clear();
    messageText.clear();
    RegKeyHandle key = 0;
    if (twRVREG_OpenKey(kContactsKey, kRegRead, &key) != kRegOk) {
        twRVLog_Write(2, 0, nullptr, kModule, kFnInit, "ss", kOpenKeyFailed, kContactsKey);
    } else {
        const struct {
            const char* name;
            std::string* box;
            size_t limit;
        } texts[] = {{"E-Mail Server", &emailServer, kServerMax},
                     {"Sender", &sender, kSenderMax},
                     {"NetSend Server", &netSendServer, kNetSendServerMax},
                     {"TitleText", &titleText, kTitleMax},
                     {"MessageText", &messageText, kMessageMax}};
        for (const auto& t : texts)
            if (twRVREG_KeyReadText(key, t.name, *t.box, t.limit + 1) != kRegOk) {
                t.box->clear();
                twRVLog_Write(2, 0, nullptr, kModule, kFnInit, "ss",
                              "Warning: Unable to read the registry value - ", t.name);
            }
        long port = kDefaultSmtpPort;
        if (twRVREG_KeyReadNumber(key, "E-Mail Server Port", &port) == kRegOk)
            emailPort = std::to_string(port);
        twRVREG_CloseKey(key);
    }
    modified = false;
}

bool AlertingPage::CheckDefaults(Prompter& prompter, bool forTest) const {
    if (!twRVUTL_ValidateEntry(emailServer, ToField(AlertingField::DefaultServer),
                               forTest ? "E-Mail Server" : "Default E-Mail Server", prompter))
        return false;
    long port = 0;
    const bool number = ParseNumberBox(emailPort, port);
    if (!number || port == 0) {
        const char* text = number ? kZeroPort : forTest ? kNoTestPort : kNoDefaultPort;
        prompter.Message(text, "", Icon::Warning, Buttons::Ok);
        prompter.FocusAndSelect(ToField(AlertingField::DefaultPort));
        return false;
    }
    return CheckSender(sender, ToField(AlertingField::DefaultSender), prompter);
}

bool AlertingPage::OnKillActive(Prompter& prompter) {
    for (const Administrator& a : admins)
        if (a.IsEmail()) return CheckDefaults(prompter, false);
    return true;
}

bool AlertingPage::PrepareScriptTest(std::string& command, int& typeIndex) const {
    if (selectedScript < 0 || selectedScript >= static_cast<int>(scripts.size())) {
        twRVLog_Write(3, 1, nullptr, kModule, "CMonitorAlertingPage::OnTest2", "s",
                      "No Item is selected...");
        return false;
    }
    const ScriptEntry& e = scripts[static_cast<size_t>(selectedScript)];
    command = e.command.substr(0, 259);
    typeIndex = std::max(0, ScriptTypeIndex(e.type));
    return true;
}

bool AlertingPage::PrepareNotificationTest(Prompter& prompter, NotificationTestArgs& args) const {
    if (selectedAdmin < 0 || selectedAdmin >= static_cast<int>(admins.size())) {
        twRVLog_Write(3, 1, nullptr, kModule, "CMonitorAlertingPage::OnTest", "s",
                      "No Item is selected...");
        return false;
    }
    const Administrator& a = admins[static_cast<size_t>(selectedAdmin)];
    args = NotificationTestArgs{};
    args.address = a.address.substr(0, 259);
    if (!a.IsEmail()) {
        args.kind = 0;
        args.server = netSendServer;
        return true;
    }
    args.kind = 1;
    if (!Trimmed(a.server).empty()) {
        args.server = Trimmed(a.server);
        if (!ParseNumberBox(a.port, args.port)) args.port = 0;
        args.sender = a.sender;
        return true;
    }
    if (!CheckDefaults(prompter, true)) return false;
    args.server = Trimmed(emailServer);
    ParseNumberBox(emailPort, args.port);
    args.sender = Cut(sender, kSenderMax);
    return true;
}

void AlertingPage::SaveAdministrators() const {
    RegKeyHandle key = 0;
    if (twRVREG_OpenKey(kContactsKey, kRegWrite, &key) != kRegOk) {
        twRVLog_Write(2, 0, nullptr, kModule, kFnSave, "ss", kOpenKeyFailed, kContactsKey);
        if (!twRVREG_CreateKey(kContactsKey)) {
            twRVLog_Write(2, 1, nullptr, kModule, kFnSave, "ss", kCreateKeyFailed, kContactsKey);
            return;
        }
        if (twRVREG_OpenKey(kContactsKey, kRegWrite, &key) != kRegOk) {
            twRVLog_Write(2, 1, nullptr, kModule, kFnSave, "ss", kOpenKeyFailed, kContactsKey);
            return;
        }
    }
    // The stored contacts go first, so that no number beyond the new ones
    // survives.
    for (int n = 1; twRVREG_DeleteValue(key, Numbered("NETSEND", n).c_str()); ++n)
        for (const char* v : {"NETSENDLEVEL", "NETSENDMASK", "NETSENDSTARTTIME", "NETSENDENDTIME"})
            twRVREG_DeleteValue(key, Numbered(v, n).c_str());
    for (int n = 1; twRVREG_DeleteValue(key, Numbered("EMAIL", n).c_str()); ++n)
        for (const char* v : {"EMAILLEVEL", "DAILYREPORT", "EMAILMASK", "EMAILSTARTTIME",
                              "EMAILENDTIME", "EMAILSERVER", "EMAILPORTNO", "EMAILSENDER"})
            twRVREG_DeleteValue(key, Numbered(v, n).c_str());

    auto failed = [&](const std::string& name) {
        twRVLog_Write(2, 0, nullptr, kModule, kFnSave, "ss", kSetValueFailed, name);
    };
    int netN = 0, mailN = 0;
    for (const Administrator& a : admins) {
        if (a.type == kTypeEmail) {
            const int n = ++mailN;
            const std::string name = Numbered("EMAIL", n);
            if (twRVREG_KeyWriteText(key, name.c_str(), a.address.c_str()) != kRegOk) {
                failed(name);
                break;
            }
            twRVREG_KeyWriteNumber(key, Numbered("EMAILLEVEL", n).c_str(), a.levelMask);
            const std::string daily = Numbered("DAILYREPORT", n);
            if (twRVREG_KeyWriteFlag(key, daily.c_str(), a.dailyReport ? 1 : 0) != kRegOk) {
                failed(daily);
                break;
            }
            twRVREG_KeyWriteText(key, Numbered("EMAILMASK", n).c_str(), a.dayMask.c_str());
            twRVREG_KeyWriteText(key, Numbered("EMAILSTARTTIME", n).c_str(), a.startTime.c_str());
            twRVREG_KeyWriteText(key, Numbered("EMAILENDTIME", n).c_str(), a.endTime.c_str());
            twRVREG_KeyWriteText(key, Numbered("EMAILSERVER", n).c_str(), a.server.c_str());
            long port = 0;
            if (!ParseNumberBox(a.port, port)) port = 0;
            twRVREG_KeyWriteNumber(key, Numbered("EMAILPORTNO", n).c_str(), port);
            twRVREG_KeyWriteText(key, Numbered("EMAILSENDER", n).c_str(), a.sender.c_str());
        } else {
            const int n = ++netN;
            const std::string name = Numbered("NETSEND", n);
            if (twRVREG_KeyWriteText(key, name.c_str(), a.address.c_str()) != kRegOk) {
                failed(name);
                break;
            }
            twRVREG_KeyWriteNumber(key, Numbered("NETSENDLEVEL", n).c_str(), a.levelMask);
            twRVREG_KeyWriteText(key, Numbered("NETSENDMASK", n).c_str(), a.dayMask.c_str());
            twRVREG_KeyWriteText(key, Numbered("NETSENDSTARTTIME", n).c_str(),
                                 a.startTime.c_str());
            twRVREG_KeyWriteText(key, Numbered("NETSENDENDTIME", n).c_str(), a.endTime.c_str());
        }
    }
    twRVREG_CloseKey(key);
}

bool AlertingPage::OnApply(Prompter& prompter, ApplySheet& sheet) {
    {
        SaveAdministrators();
        SaveScriptEntries(scripts);
        RegKeyHandle key = 0;
        if (twRVREG_OpenKey(kContactsKey, kRegWrite, &key) != kRegOk) {
            twRVLog_Write(2, 1, nullptr, kModule, kFnApply, "ss", kOpenKeyFailed, kContactsKey);
        } else {
            if (twRVREG_KeyWriteText(key, "E-Mail Server", Cut(emailServer, kServerMax).c_str()) !=
                kRegOk)
                twRVLog_Write(2, 1, nullptr, kModule, kFnApply, "s",
                              "Warning: Unable to set the registry value - E-Mail Server");
            long port = 0;
            if (!ParseNumberBox(emailPort, port) ||
                twRVREG_KeyWriteNumber(key, "E-Mail Server Port", port) != kRegOk)
                twRVLog_Write(2, 1, nullptr, kModule, kFnApply, "s",
                              "Warning: Unable to set the registry value - E-mail Server port");
            if (twRVREG_KeyWriteText(key, "Sender", Cut(sender, kSenderMax).c_str()) != kRegOk)
                twRVLog_Write(2, 1, nullptr, kModule, kFnApply, "s",
                              "Warning: Unable to set the registry value - Sender");
            twRVREG_KeyWriteText(key, "NetSend Server", netSendServer.c_str());
            twRVREG_KeyWriteText(key, "TitleText", titleText.c_str());
            twRVREG_KeyWriteText(key, "MessageText", messageText.c_str());
            twRVREG_CloseKey(key);
        }
        modified = false;
    }
    ApplyCompletion(sheet, kIndex, -1, prompter);
    return true;
}

void AlertingPage::AddAdministrator(const AddContactDlgModel& dlg) {
    admins.push_back(dlg.ToRow());
    selectedAdmin = static_cast<int>(admins.size()) - 1;
    modified = true;
}

bool AlertingPage::CanEditAdministrator() const {
    if (selectedAdmin >= 0 && selectedAdmin < static_cast<int>(admins.size())) return true;
    twRVLog_Write(3, 1, nullptr, kModule, kFnEdit, "s", kNoSelection);
    return false;
}

void AlertingPage::ReplaceAdministrator(const AddContactDlgModel& dlg) {
    if (selectedAdmin < 0 || selectedAdmin >= static_cast<int>(admins.size())) return;
    admins[static_cast<size_t>(selectedAdmin)] = dlg.ToRow();
    if (dlg.changed) modified = true;
}

namespace {
// Remove: the row goes at once; the selection stays at its position (the
// previous row after the last one), -1 when the list is empty.
template <class Row>
bool RemoveSelectedRow(std::vector<Row>& rows, int& selected, const char* function) {
    if (selected < 0 || selected >= static_cast<int>(rows.size())) {
        twRVLog_Write(3, 1, nullptr, kModule, function, "s", kNoSelectionRemove);
        return false;
    }
    rows.erase(rows.begin() + selected);
    if (selected >= static_cast<int>(rows.size())) selected = static_cast<int>(rows.size()) - 1;
    return true;
}
}  // namespace

void AlertingPage::RemoveAdministrator() {
    if (RemoveSelectedRow(admins, selectedAdmin, kFnRemove)) modified = true;
}

void AlertingPage::AddScript(const AddScriptDlgModel& dlg) {
    scripts.push_back(dlg.ToRow());
    selectedScript = static_cast<int>(scripts.size()) - 1;
    modified = true;
}

bool AlertingPage::CanEditScript() const {
    if (selectedScript >= 0 && selectedScript < static_cast<int>(scripts.size())) return true;
    twRVLog_Write(3, 1, nullptr, kModule, "CMonitorAlertingPage::OnEdit2", "s", kNoSelection);
    return false;
}

void AlertingPage::ReplaceScript(const AddScriptDlgModel& dlg) {
    if (selectedScript < 0 || selectedScript >= static_cast<int>(scripts.size())) return;
    scripts[static_cast<size_t>(selectedScript)] = dlg.ToRow();
    if (dlg.changed) modified = true;
}

void AlertingPage::RemoveScript() {
    if (RemoveSelectedRow(scripts, selectedScript, "CMonitorAlertingPage::OnRemove2"))
        modified = true;
}

}  // namespace twrv::config
