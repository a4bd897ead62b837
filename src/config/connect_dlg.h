// CConnectServerDlg and CSelectServerDlg: the choice of the server to
// configure at start-up.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>

namespace twrv::config {

class CConnectServerDlg : public wxDialog {
public:
    explicit CConnectServerDlg(wxWindow* parent);
    // The chosen name ("" is the local machine) after OK.
    const std::string& ServerName() const { return serverName_; }
    wxTextCtrl* ServerBox() const { return server_; }
    // The OK handler (public so tests can press it).
    void OnOK(wxCommandEvent& event);

private:
    void OnBrowse(wxCommandEvent& event);
    void EnableControls(bool on);

    wxTextCtrl* server_;
    wxButton *browse_, *ok_, *cancel_;
    wxStaticText* status_;
    std::string serverName_;
};

class CSelectServerDlg : public wxDialog {
public:
    explicit CSelectServerDlg(wxWindow* parent);
    const std::string& Chosen() const { return chosen_; }
    wxListBox* List() const { return list_; }
    void OnOK(wxCommandEvent& event);

private:
    wxListBox* list_;
    std::string chosen_;
};

}  // namespace twrv::config
