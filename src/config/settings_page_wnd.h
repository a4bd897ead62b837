// CHTMLLoggingPage: the Settings page's window. Its controls show
// SettingsPage::values; every change marks the page modified.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <functional>

#include "config/gui_prompter.h"
#include "config/settings_page.h"
#include "config/sheet_page.h"
#include "config/web_security.h"

namespace twrv::config {

class CHTMLLoggingPage : public wxPanel, public SheetPageWindow {
public:
    CHTMLLoggingPage(wxWindow* parent, std::function<void()> onModified);

    // Loads the store into the controls (OnInitDialog).
    void OnInitDialog();
    // Leave-page check and apply, with the controls read first.
    bool OnKillActive() override;
    bool OnApply(ApplySheet& sheet) override;
    int PageIndex() const override { return SettingsPage::kIndex; }
    const char* HelpAnchor() const override { return SettingsPage::kHelpAnchor; }
    SettingsPage& Page() { return page_; }
    // The Web Security button: runs the dialog modally.
    void OnWebSecurity(wxCommandEvent& event);
    // What the button does with a dialog that was closed with OK.
    void TakeWebSecurity(const WebSecurityDlgModel& dlg);

    wxTextCtrl *startupDelay, *maxStoredMsgs, *listenPort;
    wxChoice *dateFormat, *notify;
    wxCheckBox *consoleSupport, *webReports, *autoAdjust, *startAutomatically;
    wxButton* webSecurity;

private:
    void FromValues();
    void ToValues();
    void Modified();

    SettingsPage page_;
    WxPrompter prompter_;
    std::function<void()> onModified_;
    bool loading_ = false;
};

}  // namespace twrv::config
