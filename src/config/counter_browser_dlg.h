// CCounterBrowserDlg: our own counter browser over counter_browser.h. The
// catalogue is a tree, object -> counter -> instance, with the value now
// beside each counter; the filter box keeps the counters whose path holds
// what is typed (in any case). A counter is chosen with OK (or Enter) or a
// double-click; the rates get their values from a second collect a moment
// after the browser opens, and the values are collected again every moment.
#pragma once

#include <wx/dialog.h>
#include <wx/srchctrl.h>
#include <wx/timer.h>
#include <wx/treelist.h>

#include <memory>
#include <string>
#include <vector>

#include "config/counter_browser.h"

namespace twrv::config {

class CCounterBrowserDlg : public wxDialog {
public:
    // The gap between collects while the browser is open.
    static constexpr int kRateCollectMs = 1000;

    explicit CCounterBrowserDlg(wxWindow* parent);
    const std::string& ChosenPath() const { return chosen_; }
    void OnOK(wxCommandEvent& event);
    // Keeps the counters whose path holds the text.
    void SetFilter(const std::string& text);
    // The second collect (the timer's work).
    void CollectAgain();
    // The entry of a tree item, or -1 for an object or a counter with
    // instances below it.
    long EntryOf(wxTreeListItem item) const;
    // The tree item of an entry (not ok when filtered out).
    wxTreeListItem ItemOf(size_t entry) const { return items_[entry]; }
    const std::vector<BrowserEntry>& Entries() const { return *entries_; }
    size_t ShownCount() const { return shown_; }

    wxSearchCtrl* filter;
    wxTreeListCtrl* tree;

private:
    void Fill();
    void Choose(wxTreeListItem item);

    std::unique_ptr<CounterCatalogue> catalogue_;  // local: the live query
    std::vector<BrowserEntry> remote_;             // remote: one listing
    std::vector<BrowserEntry>* entries_ = nullptr;
    std::vector<wxTreeListItem> items_;
    std::string filter_;
    std::string chosen_;
    size_t shown_ = 0;
    wxTimer timer_;
};

}  // namespace twrv::config
