// CMonitorAlertingPage: the Alerting page's window. Its upper half lists
// the administrators and holds the default e-mail boxes, its lower half
// lists the alert-engine files; the lists and boxes show AlertingPage's
// members, and every change marks the page modified.
#pragma once

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <functional>

#include "config/alerting_page.h"
#include "config/gui_prompter.h"
#include "config/sheet_page.h"

namespace twrv::config {

class CMonitorAlertingPage : public wxPanel, public SheetPageWindow {
public:
    CMonitorAlertingPage(wxWindow* parent, std::function<void()> onModified);

    void OnInitDialog();
    bool OnKillActive() override;
    bool OnApply(ApplySheet& sheet) override;
    int PageIndex() const override { return AlertingPage::kIndex; }
    const char* HelpAnchor() const override { return AlertingPage::kHelpAnchor; }
    AlertingPage& Page() { return page_; }

    // The handlers (public so tests can drive them).
    void OnAdd();
    void OnEdit();
    void OnRemove();
    void OnTest();
    void OnMessageSettings();
    void OnAdd2();
    void OnEdit2();
    void OnRemove2();
    void OnTest2();

    wxListCtrl *admins, *files;
    wxTextCtrl *server, *port, *sender;
    wxButton *add, *edit, *remove, *test, *messageSettings;
    wxButton *add2, *edit2, *remove2, *test2;

private:
    void FillAdmins();
    void FillFiles();
    void EnableButtons();
    void ReadBoxes();
    void Modified();

    AlertingPage page_;
    WxPrompter prompter_;
    std::function<void()> onModified_;
    bool loading_ = false;
};

}  // namespace twrv::config
