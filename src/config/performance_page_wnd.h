// CMonitorPerformancePage and CAddCounterDlg: the Performance page's
// windows over PerformancePage.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>

#include "config/gui_prompter.h"
#include "config/performance_page.h"
#include "config/sheet_page.h"

namespace twrv::config {

class CAddCounterDlg : public wxDialog {
public:
    CAddCounterDlg(wxWindow* parent, const Check& definition);
    const Check& Definition() const { return def_; }
    void OnOK(wxCommandEvent& event);
    // Fills the counter fields from a counter path (the browser's choice).
    void TakePath(const std::string& path);

    wxCheckBox* cumulative;
    wxTextCtrl *alertName, *statusName, *object, *instance, *parent, *counter, *suffix, *index;
    wxRadioButton* comparisons[3];

private:
    Check def_;
    WxPrompter prompter_;
};

class CMonitorPerformancePage : public wxPanel, public SheetPageWindow {
public:
    CMonitorPerformancePage(wxWindow* parent, std::function<void()> onModified);

    void OnInitDialog();
    bool OnKillActive() override;
    bool OnApply(ApplySheet& sheet) override;
    int PageIndex() const override { return PerformancePage::kIndex; }
    const char* HelpAnchor() const override { return PerformancePage::kHelpAnchor; }
    PerformancePage& Page() { return page_; }

    // List actions (public for the tests; the buttons call them too).
    bool SelectRow(int row);
    bool ToggleRow(int row, bool on);
    void AddCounter(const Check& definition);
    void EditCounter(const Check& definition);
    void RemoveCounter();

    wxListCtrl* list;
    wxTextCtrl *interval, *recheck, *threshold, *count, *command;
    wxChoice *response, *level;
    wxStaticText* comparisonLabel;
    wxButton *add, *edit, *remove;

private:
    void FromFields();
    void ToFields();
    void FillList();
    void Modified();

    PerformancePage page_;
    WxPrompter prompter_;
    std::function<void()> onModified_;
    bool loading_ = false;
};

}  // namespace twrv::config
