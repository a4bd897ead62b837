// The Web Security and address windows.
#include "config/web_security_dlg.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statbox.h>
#include <wx/valtext.h>

#include "config/cfg_shell.h"
#include "config/gui_icons.h"
#include "config/settings_page.h"

namespace twrv::config {

namespace {
constexpr int kIdAdd = wxID_HIGHEST + 20;
constexpr int kIdEdit = wxID_HIGHEST + 21;
constexpr int kIdRemove = wxID_HIGHEST + 22;
constexpr const char* kAddressAnchor = "#AddingIPAddress";

void CloseOk(wxDialog* dlg) {
    if (dlg->IsModal())
        dlg->EndModal(wxID_OK);
    else
        dlg->SetReturnCode(wxID_OK);
}
}  // namespace

CAddAddressDlg::CAddAddressDlg(wxWindow* parent, const std::string& address,
                               const std::vector<std::string>& callerList)
    : wxDialog(parent, wxID_ANY, "Add/Edit IP Address or Mask"),
      address_(address),
      original_(address),
      callerList_(callerList),
      prompter_(this) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, "IP address : "), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    box_ = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(address), wxDefaultPosition,
                          wxSize(180, -1));
    box_->SetMaxLength(kAddressLimit - 1);
    row->Add(box_, 1);
    top->Add(row, 0, wxEXPAND | wxALL, 10);
    top->Add(CreateButtonSizer(wxOK | wxCANCEL | wxHELP), 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(top);
    FitTitle(this);
    prompter_.Bind(Field::Address, box_);
    Bind(wxEVT_BUTTON, &CAddAddressDlg::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        twRVUTL_LaunchHelpFile(this, kAddressAnchor, 1, prompter_);
    }, wxID_HELP);
}

void CAddAddressDlg::OnOK(wxCommandEvent&) {
    const std::string typed = box_->GetValue().utf8_string();
    if (!AddAddressOK(typed, original_, callerList_, prompter_)) return;
    address_ = typed;
    CloseOk(this);
}

CWebSecurityDlg::CWebSecurityDlg(wxWindow* parent, long logonMode, long timeoutMinutes,
                                 const std::string& hash,
                                 const std::vector<std::string>& pageList)
    : wxDialog(parent, wxID_ANY, "Tarnwell Ravelin Monitor - Configure Web Server Security"),
      prompter_(this) {
    SetIcon(MakeAppIcon());
    model_.Init(hash, logonMode, timeoutMinutes, pageList);
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* pw = new wxStaticBoxSizer(wxVERTICAL, this, "Supervisor Password");
    auto* grid = new wxFlexGridSizer(2, 6, 8);
    auto passwordBox = [&](const char* label) {
        grid->Add(new wxStaticText(pw->GetStaticBox(), wxID_ANY, label), 0,
                  wxALIGN_CENTER_VERTICAL);
        auto* t = new wxTextCtrl(pw->GetStaticBox(), wxID_ANY, "", wxDefaultPosition,
                                 wxSize(220, -1), wxTE_PASSWORD);
        t->SetMaxLength(kPasswordLimit - 1);
        grid->Add(t, 1, wxEXPAND);
        return t;
    };
    current = passwordBox("Current Password : ");
    newPassword = passwordBox("New Password : ");
    confirm = passwordBox("Confirm Password : ");
    pw->Add(grid, 0, wxALL, 6);
    top->Add(pw, 0, wxEXPAND | wxALL, 10);

    auto* logon = new wxStaticBoxSizer(wxVERTICAL, this, "Ask for the password");
    const char* labels[3] = {"Before accessing any web reports",
                             "Before accessing non-read-only reports",
                             "Never (not recommended)"};
    for (int i = 0; i < 3; ++i) {
        modes[i] = new wxRadioButton(logon->GetStaticBox(), wxID_ANY, labels[i],
                                     wxDefaultPosition, wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
        logon->Add(modes[i], 0, wxALL, 3);
        modes[i]->Bind(wxEVT_RADIOBUTTON, [this, i](wxCommandEvent&) {
            model_.selectedMode = i + 1;
            model_.changed = true;
        });
    }
    modes[model_.selectedMode - 1]->SetValue(true);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(logon->GetStaticBox(), wxID_ANY, "Sessions time out after : "), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    timeout = new wxTextCtrl(logon->GetStaticBox(), wxID_ANY,
                             wxString::FromUTF8(model_.timeoutText), wxDefaultPosition,
                             wxSize(80, -1), 0, wxTextValidator(wxFILTER_DIGITS));
    timeout->SetMaxLength(kNumberBoxLimit - 1);
    row->Add(timeout, 0, wxRIGHT, 6);
    row->Add(new wxStaticText(logon->GetStaticBox(), wxID_ANY, "minutes inactivity"), 0,
             wxALIGN_CENTER_VERTICAL);
    logon->Add(row, 0, wxALL, 3);
    top->Add(logon, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

    auto* access = new wxStaticBoxSizer(wxHORIZONTAL, this,
                                        "Web reports may be viewed from these addresses only");
    list = new wxListBox(access->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxSize(220, 110));
    access->Add(list, 1, wxEXPAND | wxALL, 6);
    auto* side = new wxBoxSizer(wxVERTICAL);
    add = new wxButton(access->GetStaticBox(), kIdAdd, "Add ...");
    edit = new wxButton(access->GetStaticBox(), kIdEdit, "Edit ...");
    remove = new wxButton(access->GetStaticBox(), kIdRemove, "Remove");
    for (wxButton* b : {add, edit, remove}) side->Add(b, 0, wxEXPAND | wxBOTTOM, 4);
    access->Add(side, 0, wxALL, 6);
    top->Add(access, 1, wxEXPAND | wxALL, 10);
    top->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(top);
    FitTitle(this);

    prompter_.Bind(Field::CurrentPassword, current);
    prompter_.Bind(Field::NewPassword, newPassword);
    prompter_.Bind(Field::ConfirmPassword, confirm);
    prompter_.Bind(Field::SessionTimeout, timeout);
    FillList();
    newPassword->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { model_.changed = true; });
    timeout->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { model_.changed = true; });
    list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
        model_.selectedAddress = list->GetSelection();
    });
    list->Bind(wxEVT_LISTBOX_DCLICK, &CWebSecurityDlg::OnEdit, this);
    Bind(wxEVT_BUTTON, &CWebSecurityDlg::OnAdd, this, kIdAdd);
    Bind(wxEVT_BUTTON, &CWebSecurityDlg::OnEdit, this, kIdEdit);
    Bind(wxEVT_BUTTON, &CWebSecurityDlg::OnRemove, this, kIdRemove);
    Bind(wxEVT_BUTTON, &CWebSecurityDlg::OnOK, this, wxID_OK);
    model_.changed = false;
}

void CWebSecurityDlg::FillList() {
    list->Clear();
    for (const std::string& a : model_.addresses) list->Append(wxString::FromUTF8(a));
    if (model_.selectedAddress >= 0 && model_.selectedAddress < static_cast<int>(list->GetCount()))
        list->SetSelection(model_.selectedAddress);
    edit->Enable(model_.EditEnabled());
    remove->Enable(model_.EditEnabled());
}

void CWebSecurityDlg::AddressAdded(const std::string& address) {
    model_.AddAddress(address);
    FillList();
}

void CWebSecurityDlg::AddressEdited(const std::string& address) {
    model_.ReplaceSelected(address);
    FillList();
}

void CWebSecurityDlg::OnAdd(wxCommandEvent&) {
    CAddAddressDlg dlg(this, "", model_.addresses);
    if (dlg.ShowModal() == wxID_OK) AddressAdded(dlg.Address());
}

void CWebSecurityDlg::OnEdit(wxCommandEvent&) {
    const int sel = list->GetSelection();
    if (sel == wxNOT_FOUND) return;
    model_.selectedAddress = sel;
    CAddAddressDlg dlg(this, model_.addresses[static_cast<size_t>(sel)], model_.addresses);
    if (dlg.ShowModal() == wxID_OK) AddressEdited(dlg.Address());
}

void CWebSecurityDlg::OnRemove(wxCommandEvent&) {
    model_.selectedAddress = list->GetSelection();
    model_.RemoveSelected(prompter_);
    FillList();
}

void CWebSecurityDlg::OnOK(wxCommandEvent&) {
    model_.currentPassword = current->GetValue().utf8_string();
    model_.newPassword = newPassword->GetValue().utf8_string();
    model_.confirmPassword = confirm->GetValue().utf8_string();
    model_.timeoutText = timeout->GetValue().utf8_string();
    const bool ok = model_.OnOK(prompter_);
    // The typed passwords leave the dialog only as a hash.
    model_.currentPassword.assign(model_.currentPassword.size(), '\0');
    model_.currentPassword.clear();
    model_.newPassword.assign(model_.newPassword.size(), '\0');
    model_.newPassword.clear();
    model_.confirmPassword.assign(model_.confirmPassword.size(), '\0');
    model_.confirmPassword.clear();
    if (!ok) return;
    // A mode chosen by "Never" shows in the buttons if the dialog is reused.
    modes[model_.logonMode - 1]->SetValue(true);
    CloseOk(this);
}

}  // namespace twrv::config
