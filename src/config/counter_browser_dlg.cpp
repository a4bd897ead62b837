// The counter browser's window.
#include "config/counter_browser_dlg.h"

#include <wx/sizer.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "config/cfg_shell.h"
#include "config/gui_prompter.h"

namespace twrv::config {

namespace {

std::string LowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The entry index kept on a tree item.
class EntryData : public wxClientData {
public:
    explicit EntryData(size_t entry) : entry(entry) {}
    size_t entry;
};

}  // namespace

CCounterBrowserDlg::CCounterBrowserDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Please Select the Counter You Wish to Add", wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      timer_(this) {
    if (RemoteSelected()) {
        remote_ = BrowseServerCounters();
        entries_ = &remote_;
    } else {
        catalogue_ = std::make_unique<CounterCatalogue>();
        catalogue_->Load();
        entries_ = &catalogue_->Entries();
    }
    items_.resize(entries_->size());

    auto* top = new wxBoxSizer(wxVERTICAL);
    filter = new wxSearchCtrl(this, wxID_ANY);
    filter->SetDescriptiveText("Filter: part of an object, counter or instance name");
    filter->ShowCancelButton(true);
    top->Add(filter, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    tree = new wxTreeListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(640, 400),
                              wxTL_SINGLE);
    tree->AppendColumn("Counter", 460, wxALIGN_LEFT, wxCOL_RESIZABLE);
    tree->AppendColumn("Value now", 140, wxALIGN_RIGHT, wxCOL_RESIZABLE);
    top->Add(tree, 1, wxEXPAND | wxALL, 10);
    top->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM,
             10);
    SetSizerAndFit(top);
    Fill();

    Bind(wxEVT_BUTTON, &CCounterBrowserDlg::OnOK, this, wxID_OK);
    filter->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        SetFilter(filter->GetValue().utf8_string());
    });
    filter->Bind(wxEVT_SEARCHCTRL_CANCEL_BTN, [this](wxCommandEvent&) {
        filter->Clear();
        SetFilter("");
    });
    // A double-click (or Enter) on a counter chooses it; on an object or a
    // counter with instances it opens or closes the branch.
    tree->Bind(wxEVT_TREELIST_ITEM_ACTIVATED, [this](wxTreeListEvent& e) { Choose(e.GetItem()); });
    // Space only moves the selection mark in the tree, never chooses.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        wxWindow* focus = FindFocus();
        const bool inTree = focus && (focus == tree || tree->IsDescendant(focus));
        if (inTree && e.GetKeyCode() == WXK_SPACE) return;
        e.Skip();
    });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CollectAgain(); });
    // Collected again every moment while open: the rates get their values,
    // and every value stays the value now.
    if (catalogue_) timer_.Start(kRateCollectMs);
    filter->SetFocus();
}

long CCounterBrowserDlg::EntryOf(wxTreeListItem item) const {
    if (!item.IsOk()) return -1;
    const auto* data = dynamic_cast<const EntryData*>(tree->GetItemData(item));
    return data ? static_cast<long>(data->entry) : -1;
}

void CCounterBrowserDlg::Fill() {
    const std::string needle = LowerCase(filter_);
    tree->Freeze();
    tree->DeleteAllItems();
    std::fill(items_.begin(), items_.end(), wxTreeListItem());
    shown_ = 0;
    const wxTreeListItem root = tree->GetRootItem();
    wxTreeListItem objectItem;
    std::string object;
    std::map<std::string, wxTreeListItem> counters;  // of the current object
    const auto& entries = *entries_;
    for (size_t i = 0; i < entries.size(); ++i) {
        const BrowserEntry& e = entries[i];
        if (!needle.empty() && LowerCase(e.path).find(needle) == std::string::npos) continue;
        if (!objectItem.IsOk() || e.object != object) {
            object = e.object;
            objectItem = tree->AppendItem(root, wxString::FromUTF8(e.object));
            counters.clear();
        }
        const wxString value = wxString::FromUTF8(e.value);
        if (e.instance.empty()) {
            items_[i] = tree->AppendItem(objectItem, wxString::FromUTF8(e.counter), -1, -1,
                                         new EntryData(i));
        } else {
            auto [at, added] = counters.try_emplace(e.counter);
            if (added) at->second = tree->AppendItem(objectItem, wxString::FromUTF8(e.counter));
            items_[i] = tree->AppendItem(at->second, wxString::FromUTF8(e.instance), -1, -1,
                                         new EntryData(i));
        }
        tree->SetItemText(items_[i], 1, value);
        ++shown_;
    }
    // A narrowed tree is shown open: what matched is in view.
    if (!needle.empty())
        for (wxTreeListItem item = tree->GetFirstItem(); item.IsOk();
             item = tree->GetNextItem(item))
            if (tree->GetFirstChild(item).IsOk()) tree->Expand(item);
    tree->Thaw();
}

void CCounterBrowserDlg::SetFilter(const std::string& text) {
    if (text == filter_) return;
    filter_ = text;
    Fill();
}

void CCounterBrowserDlg::CollectAgain() {
    if (!catalogue_) return;
    catalogue_->Collect();
    const auto& entries = *entries_;
    for (size_t i = 0; i < entries.size(); ++i)
        if (items_[i].IsOk()) tree->SetItemText(items_[i], 1, wxString::FromUTF8(entries[i].value));
}

void CCounterBrowserDlg::Choose(wxTreeListItem item) {
    const long entry = EntryOf(item);
    if (entry < 0) {
        if (!item.IsOk()) return;
        if (tree->IsExpanded(item))
            tree->Collapse(item);
        else
            tree->Expand(item);
        return;
    }
    chosen_ = (*entries_)[static_cast<size_t>(entry)].path;
    if (IsModal())
        EndModal(wxID_OK);
    else
        SetReturnCode(wxID_OK);
}

void CCounterBrowserDlg::OnOK(wxCommandEvent&) {
    const wxTreeListItem sel = tree->GetSelection();
    if (EntryOf(sel) < 0) {
        ShowMessage(this, "Please select a counter ...", "", Icon::Warning, Buttons::Ok);
        return;
    }
    Choose(sel);
}

}  // namespace twrv::config
