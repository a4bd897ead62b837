// The Settings page's window.
#include "config/settings_page_wnd.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/valtext.h>

#include "config/web_security_dlg.h"

namespace twrv::config {

namespace {
constexpr int kIdWebSecurity = wxID_HIGHEST + 40;
}

CHTMLLoggingPage::CHTMLLoggingPage(wxWindow* parent, std::function<void()> onModified)
    : wxPanel(parent), prompter_(this), onModified_(std::move(onModified)) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(2, 6, 10);
    grid->AddGrowableCol(0);
    auto label = [&](const char* text) {
        grid->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL);
    };
    auto numberBox = [&](const char* text) {
        label(text);
        auto* t = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(90, -1), 0,
                                 wxTextValidator(wxFILTER_DIGITS));
        t->SetMaxLength(kNumberBoxLimit - 1);
        grid->Add(t, 0, wxALIGN_LEFT);
        t->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { Modified(); });
        return t;
    };
    auto checkBox = [&](const char* text) {
        label(text);
        auto* c = new wxCheckBox(this, wxID_ANY, "");
        grid->Add(c, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
        c->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { Modified(); });
        return c;
    };
    startupDelay = numberBox("Wait this no. seconds after Windows starts before monitoring : ");
    maxStoredMsgs = numberBox("Cache this no. alerts locally (min. 50) : ");
    listenPort = numberBox("The Web Server listens for requests on port : ");
    label("Display dates in the following format : ");
    const wxString dates[] = {"Day/Month/Year", "Month/Day/Year"};
    dateFormat = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, dates);
    grid->Add(dateFormat, 0, wxALIGN_LEFT);
    dateFormat->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { Modified(); });
    consoleSupport = checkBox("Enable Console Messages from this Ravelin Monitor : ");
    webReports = checkBox("Enable Web Reports from this Ravelin Monitor : ");
    autoAdjust = checkBox("Allow the Ravelin Monitor to Adjust Logon Privileges Automatically : ");
    startAutomatically =
        checkBox("Restart the Ravelin Monitor Automatically on Applying New Settings : ");
    top->Add(grid, 0, wxEXPAND | wxALL, 10);
    top->Add(new wxStaticText(this, wxID_ANY,
                              "When Tarnwell successfully resolves a problem automatically, what "
                              "would you like to do ...?"),
             0, wxLEFT | wxRIGHT, 10);
    const wxString actions[] = {"Take no additional action (no notification)",
                                "Notify Administrators, but do not run the Alert Engine",
                                "Notify Administrators and Run the Alert Engine"};
    notify = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, actions);
    notify->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { Modified(); });
    top->Add(notify, 0, wxEXPAND | wxALL, 10);
    webSecurity = new wxButton(this, kIdWebSecurity, "Web Security...");
    top->Add(webSecurity, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(top);
    prompter_.Bind(Field::StartupDelay, startupDelay);
    prompter_.Bind(Field::MaxStoredMsgs, maxStoredMsgs);
    prompter_.Bind(Field::ListenPort, listenPort);
    Bind(wxEVT_BUTTON, &CHTMLLoggingPage::OnWebSecurity, this, kIdWebSecurity);
}

void CHTMLLoggingPage::Modified() {
    if (loading_) return;
    page_.modified = true;
    if (onModified_) onModified_();
}

void CHTMLLoggingPage::FromValues() {
    loading_ = true;
    const SettingsValues& v = page_.values;
    startupDelay->ChangeValue(v.startupDelay);
    maxStoredMsgs->ChangeValue(v.maxStoredMsgs);
    listenPort->ChangeValue(v.listenPort);
    dateFormat->SetSelection(v.dateFormatIndex);
    notify->SetSelection(v.notifyIndex);
    consoleSupport->SetValue(v.consoleSupport);
    webReports->SetValue(v.webReports);
    autoAdjust->SetValue(v.autoAdjustPrivileges);
    startAutomatically->SetValue(v.startAutomatically);
    listenPort->Enable(page_.PortEnabled());
    loading_ = false;
}

void CHTMLLoggingPage::ToValues() {
    SettingsValues& v = page_.values;
    v.startupDelay = startupDelay->GetValue().utf8_string();
    v.maxStoredMsgs = maxStoredMsgs->GetValue().utf8_string();
    v.listenPort = listenPort->GetValue().utf8_string();
    v.dateFormatIndex = std::max(0, dateFormat->GetSelection());
    v.notifyIndex = std::max(0, notify->GetSelection());
    v.consoleSupport = consoleSupport->GetValue();
    v.webReports = webReports->GetValue();
    v.autoAdjustPrivileges = autoAdjust->GetValue();
    v.startAutomatically = startAutomatically->GetValue();
}

void CHTMLLoggingPage::OnInitDialog() {
    page_.Load();
    FromValues();
}

bool CHTMLLoggingPage::OnKillActive() {
    ToValues();
    const bool ok = page_.OnKillActive(prompter_);
    if (!ok) {
        // A refused port change puts the stored port back in the box.
        loading_ = true;
        listenPort->ChangeValue(page_.values.listenPort);
        loading_ = false;
    }
    return ok;
}

bool CHTMLLoggingPage::OnApply(ApplySheet& sheet) {
    ToValues();
    return page_.OnApply(prompter_, sheet);
}

void CHTMLLoggingPage::TakeWebSecurity(const WebSecurityDlgModel& dlg) {
    bool modified = false;
    TakeWebSecurityResult(dlg, page_.values, modified);
    if (modified) Modified();
}

void CHTMLLoggingPage::OnWebSecurity(wxCommandEvent&) {
    CWebSecurityDlg dlg(this, page_.values.logonMode, page_.values.sessionTimeout,
                        page_.values.passwordHash, page_.values.addresses);
    if (dlg.ShowModal() == wxID_OK) TakeWebSecurity(dlg.Model());
}

}  // namespace twrv::config
