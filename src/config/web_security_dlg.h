// CWebSecurityDlg and CAddAddressDlg: the windows over web_security.h.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "config/gui_prompter.h"
#include "config/web_security.h"

namespace twrv::config {

class CAddAddressDlg : public wxDialog {
public:
    CAddAddressDlg(wxWindow* parent, const std::string& address,
                   const std::vector<std::string>& callerList);
    const std::string& Address() const { return address_; }
    wxTextCtrl* AddressBox() const { return box_; }
    void OnOK(wxCommandEvent& event);

private:
    wxTextCtrl* box_;
    std::string address_, original_;
    const std::vector<std::string>& callerList_;
    WxPrompter prompter_;
};

class CWebSecurityDlg : public wxDialog {
public:
    // The page's members: logon mode, time-out, stored hash and list.
    CWebSecurityDlg(wxWindow* parent, long logonMode, long timeout, const std::string& hash,
                    const std::vector<std::string>& pageList);
    WebSecurityDlgModel& Model() { return model_; }
    void OnOK(wxCommandEvent& event);

    // The controls (tests drive them).
    wxTextCtrl *current, *newPassword, *confirm, *timeout;
    wxRadioButton* modes[3];
    wxListBox* list;
    wxButton *add, *edit, *remove;

    // Address list actions with the address dialog's result (tests call
    // these in place of running the address dialog).
    void AddressAdded(const std::string& address);
    void AddressEdited(const std::string& address);

private:
    void FillList();
    void OnAdd(wxCommandEvent&);
    void OnEdit(wxCommandEvent&);
    void OnRemove(wxCommandEvent&);
    WebSecurityDlgModel model_;
    WxPrompter prompter_;
};

}  // namespace twrv::config
