// CMonitorLoggingPage: the Logging page's window over LoggingPage.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <functional>

#include "config/gui_prompter.h"
#include "config/logging_page.h"
#include "config/sheet_page.h"

namespace twrv::config {

class CMonitorLoggingPage : public wxPanel, public SheetPageWindow {
public:
    CMonitorLoggingPage(wxWindow* parent, std::function<void()> onModified);

    void OnInitDialog();
    void OnSetActive() override;
    bool OnKillActive() override;
    bool OnApply(ApplySheet& sheet) override;
    int PageIndex() const override { return LoggingPage::kIndex; }
    const char* HelpAnchor() const override { return LoggingPage::kHelpAnchor; }
    LoggingPage& Page() { return page_; }
    // The three enable rules.
    void ApplyEnableRules();

    wxCheckBox *perfLogging, *alertLogging, *dbLogging;
    wxTextCtrl *perfFile, *autoDelTime, *alertString, *alertFile, *sql, *userId, *password;
    wxButton *perfBrowse, *alertBrowse, *dataSourceButton;
    // The data-source "..." button: runs the dialog modally.
    void OnNewDataSource(wxCommandEvent& event);
    // What the button does once a data source was created.
    void DataSourceCreated();
    wxChoice* dataSource;

private:
    void FromValues();
    void ToValues();
    void Modified();
    void Browse(wxTextCtrl* target);

    LoggingPage page_;
    WxPrompter prompter_;
    std::function<void()> onModified_;
    bool loading_ = false;
};

}  // namespace twrv::config
