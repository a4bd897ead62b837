// The counter browser's window.
#include "config/counter_browser_dlg.h"

#include <wx/sizer.h>

#include "config/gui_prompter.h"

namespace twrv::config {

CCounterBrowserDlg::CCounterBrowserDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Please Select the Counter You Wish to Add", wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      entries_(BrowseServerCounters()) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(640, 360),
                          wxLC_REPORT | wxLC_SINGLE_SEL);
    list->AppendColumn("Counter path", wxLIST_FORMAT_LEFT, 480);
    list->AppendColumn("Value now", wxLIST_FORMAT_RIGHT, 140);
    for (size_t i = 0; i < entries_.size(); ++i) {
        list->InsertItem(static_cast<long>(i), wxString::FromUTF8(entries_[i].path));
        list->SetItem(static_cast<long>(i), 1, wxString::FromUTF8(entries_[i].value));
    }
    top->Add(list, 1, wxEXPAND | wxALL, 10);
    top->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(top);
    Bind(wxEVT_BUTTON, &CCounterBrowserDlg::OnOK, this, wxID_OK);
    list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) {
        wxCommandEvent ok;
        OnOK(ok);
    });
}

void CCounterBrowserDlg::OnOK(wxCommandEvent&) {
    const long sel = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (sel < 0) {
        ShowMessage(this, "Please select a counter ...", "", Icon::Warning, Buttons::Ok);
        return;
    }
    chosen_ = entries_[static_cast<size_t>(sel)].path;
    if (IsModal())
        EndModal(wxID_OK);
    else
        SetReturnCode(wxID_OK);
}

}  // namespace twrv::config
