// CDataSourceDlg: our own small dialog that creates a system data source.
#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "config/data_source.h"
#include "config/gui_prompter.h"

namespace twrv::config {

class CDataSourceDlg : public wxDialog {
public:
    explicit CDataSourceDlg(wxWindow* parent);
    DataSourceForm Form() const;
    void OnOK(wxCommandEvent& event);
    void OnTest(wxCommandEvent& event);

    wxChoice* driver;
    wxTextCtrl *name, *database, *server, *port, *userId, *password;
    wxStaticText* result;

private:
    void DriverChanged();
    WxPrompter prompter_;
};

}  // namespace twrv::config
