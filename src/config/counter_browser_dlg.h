// CCounterBrowserDlg: our own counter browser over counter_browser.h.
#pragma once

#include <wx/dialog.h>
#include <wx/listctrl.h>

#include <string>
#include <vector>

#include "config/counter_browser.h"

namespace twrv::config {

class CCounterBrowserDlg : public wxDialog {
public:
    explicit CCounterBrowserDlg(wxWindow* parent);
    const std::string& ChosenPath() const { return chosen_; }
    void OnOK(wxCommandEvent& event);
    wxListCtrl* list;

private:
    std::vector<BrowserEntry> entries_;
    std::string chosen_;
};

}  // namespace twrv::config
