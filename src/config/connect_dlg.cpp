// The server choice dialogs.
#include "config/connect_dlg.h"

#include <wx/sizer.h>

#include <cstdlib>

#include "config/cfg_shell.h"
#include "config/gui_icons.h"
#include "config/gui_prompter.h"
#include "config/server_list.h"
#include "platform/host.h"

namespace twrv::config {

namespace {
constexpr const char* kSelectNothing = "Please select the server you wish to connect to  ...";
constexpr const char* kSelectCaption = "Ravelin Monitor Configuration Utility";
constexpr int kIdBrowse = wxID_HIGHEST + 1;
}  // namespace

CConnectServerDlg::CConnectServerDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Tarnwell Ravelin Monitors") {
    SetIcon(MakeAppIcon());
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    server_ = new wxTextCtrl(this, wxID_ANY, kLocalServerEntry, wxDefaultPosition,
                             wxSize(300, -1));
    server_->SetMaxLength(kMaxServerName - 1);
    browse_ = new wxButton(this, kIdBrowse, "...", wxDefaultPosition, wxSize(36, -1));
    row->Add(server_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(browse_, 0, wxALIGN_CENTER_VERTICAL);
    top->Add(row, 0, wxEXPAND | wxALL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    ok_ = new wxButton(this, wxID_OK, "OK");
    cancel_ = new wxButton(this, wxID_CANCEL, "Cancel");
    buttons->Add(ok_, 0, wxRIGHT, 6);
    buttons->Add(cancel_, 0);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT, 10);
    status_ = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxSize(300, -1));
    top->Add(status_, 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(top);
    FitTitle(this);
    ok_->SetDefault();
    Bind(wxEVT_BUTTON, &CConnectServerDlg::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &CConnectServerDlg::OnBrowse, this, kIdBrowse);
}

void CConnectServerDlg::EnableControls(bool on) {
    for (wxWindow* w : {static_cast<wxWindow*>(server_), static_cast<wxWindow*>(ok_),
                        static_cast<wxWindow*>(cancel_), static_cast<wxWindow*>(browse_)})
        w->Enable(on);
}

void CConnectServerDlg::OnBrowse(wxCommandEvent&) {
    CSelectServerDlg dlg(this);
    if (dlg.ShowModal() == wxID_OK) server_->SetValue(wxString::FromUTF8(dlg.Chosen()));
}

void CConnectServerDlg::OnOK(wxCommandEvent&) {
    std::string name = server_->GetValue().utf8_string();
    if (name.size() > 3 && name.rfind("---", 0) == 0) {
        name.clear();
        server_->SetValue("");
    }
    EnableControls(false);
    status_->SetLabel("Connecting, please wait ...");
    Update();
    int rc = 0;
    if (name.size() > 3) rc = ConnectToServer(name);
    EnableControls(true);
    status_->SetLabel("");
    if (rc != 0) {
        ShowMessage(this, kConnectFailedText, kConnectFailedCaption, Icon::Warning, Buttons::Ok);
        return;
    }
    serverName_ = name;
    if (IsModal()) EndModal(wxID_OK);
    else SetReturnCode(wxID_OK);
}

CSelectServerDlg::CSelectServerDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Please select the Server you wish to Configure") {
    auto* top = new wxBoxSizer(wxVERTICAL);
    list_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(320, 200), 0, nullptr,
                          wxLB_SINGLE);
    list_->Append(kLocalServerEntry);
    const char* home = std::getenv("HOME");
    for (const std::string& name :
         ReachableServers(home ? home : "", platform::ComputerName().substr(0, 16)))
        list_->Append(wxString::FromUTF8(name));
    top->Add(list_, 1, wxEXPAND | wxALL, 10);
    top->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(top);
    FitTitle(this);
    Bind(wxEVT_BUTTON, &CSelectServerDlg::OnOK, this, wxID_OK);
    list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent& e) { OnOK(e); });
}

void CSelectServerDlg::OnOK(wxCommandEvent&) {
    const int sel = list_->GetSelection();
    if (sel == wxNOT_FOUND) {
        ShowMessage(this, kSelectNothing, kSelectCaption, Icon::Warning, Buttons::Ok);
        return;
    }
    chosen_ = list_->GetString(static_cast<unsigned>(sel)).utf8_string();
    if (IsModal()) EndModal(wxID_OK);
}

}  // namespace twrv::config
