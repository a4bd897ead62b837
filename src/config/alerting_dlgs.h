// The windows of the Alerting page's dialogs, bound to their logic
// (alerting_page.h, script_list.h, test_runs.h): the administrator dialog,
// the message settings, the alert-engine file dialog and editor, and the
// two test dialogs. Each dialog's TryOK reads the controls, runs the
// logic's OK and ends a modal dialog when it passes; tests call it on a
// dialog that is shown without being modal.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <array>
#include <functional>

#include "config/alerting_page.h"
#include "config/gui_prompter.h"
#include "config/script_list.h"
#include "config/time_ctrl.h"
#include "net/progress_sink.h"

namespace twrv::config {

// The level list, the schedule box, two HH:mm time boxes and the day boxes of
// both add dialogs.
struct LevelsAndSchedule {
    wxListBox* levels = nullptr;
    wxCheckBox* scheduleOn = nullptr;
    CTimeCtrl *start = nullptr, *end = nullptr;
    std::array<wxCheckBox*, 7> days{};

    void Create(wxWindow* parent, wxSizer* into, const std::function<void()>& changed);
    void Show(const std::array<bool, kAlertLevels>& levels, const Schedule& s);
    void Read(std::array<bool, kAlertLevels>& levels, Schedule& s) const;
    void ApplyScheduleRule();
    void SelectAll(bool on);
};

class CAddContactDlg : public wxDialog {
public:
    CAddContactDlg(wxWindow* parent, const AddContactDlgModel& model);
    bool TryOK();
    const AddContactDlgModel& Model() const { return model_; }

    wxRadioButton *useEmail, *useNetSend;
    wxTextCtrl *address, *server, *port, *sender;
    wxCheckBox* dailyReport;
    LevelsAndSchedule ls;

private:
    void ApplyTypeRule();
    AddContactDlgModel model_;
    WxPrompter prompter_;
    bool loading_ = true;
};

class CMessageSettingsDlg : public wxDialog {
public:
    CMessageSettingsDlg(wxWindow* parent, const MessageSettingsDlgModel& model);
    bool TryOK();
    const MessageSettingsDlgModel& Model() const { return model_; }

    wxTextCtrl *netSendServer, *title, *message;

private:
    MessageSettingsDlgModel model_;
    WxPrompter prompter_;
    bool loading_ = true;
};

class CAddScriptDlg : public wxDialog {
public:
    CAddScriptDlg(wxWindow* parent, const AddScriptDlgModel& model);
    bool TryOK();
    // "Edit ...": the editor for the file of the path (runModal runs it).
    void OnEdit();
    const AddScriptDlgModel& Model() const { return model_; }

    wxTextCtrl* path;
    wxButton *browse, *edit;
    wxChoice* type;
    LevelsAndSchedule ls;

private:
    void Read();
    AddScriptDlgModel model_;
    WxPrompter prompter_;
    bool loading_ = true;
};

class CEditScriptDlg : public wxDialog {
public:
    CEditScriptDlg(wxWindow* parent, const std::string& fileName, int typeIndex);
    bool TryOK();
    wxStaticBox* group;
    wxTextCtrl* text;

private:
    EditScriptDlgModel model_;
};

// "Test Alert Engine File or Script" and "Test Alert Notification": the
// test runs 500 ms after the dialog opens, its lines appear as they come.
class CTestDlg : public wxDialog {
public:
    using Run = std::function<void(const net::ProgressSink&)>;
    CTestDlg(wxWindow* parent, const char* title, const char* intro, Run run, bool viewLog);
    // Runs the test now (the timer's work).
    void RunTest();
    bool Finished() const { return finished_; }
    wxListBox* list;
    wxButton* viewLog;

private:
    void OnViewLog();
    Run run_;
    WxPrompter prompter_;
    wxTimer timer_;
    bool started_ = false, finished_ = false;
};

// How the page runs a dialog (tests replace it to drive the dialog).
using DialogRunner = std::function<int(wxDialog&)>;
void SetDialogRunner(DialogRunner runner);
int RunDialog(wxDialog& dlg);

}  // namespace twrv::config
