// The Performance page's windows.
#include "config/performance_page_wnd.h"

#include <wx/sizer.h>
#include <wx/valtext.h>

#include "config/counter_browser_dlg.h"
#include "twRVGen/twRVGen.h"
#include "twRVLog/twRVLog.h"

namespace twrv::config {

namespace {
constexpr const char* kCounterAnchor = "#AddingCustomCounters";
const long kComparisonCodes[3] = {2, 3, 5};
}  // namespace

CAddCounterDlg::CAddCounterDlg(wxWindow* parentWindow, const Check& definition)
    : wxDialog(parentWindow, wxID_ANY, "Add Custom Performance Counter"),
      def_(definition),
      prompter_(this) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(2, 6, 8);
    grid->AddGrowableCol(1);
    auto text = [&](const char* label, const std::string& value, size_t limit) {
        grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        auto* t = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(value), wxDefaultPosition,
                                 wxSize(280, -1));
        t->SetMaxLength(limit - 1);
        grid->Add(t, 1, wxEXPAND);
        return t;
    };
    alertName = text("Name shown on Alerts : ", def_.name, 100);
    statusName = text("Name on HTML Status Report : ", def_.displayName, 256);
    object = text("Name of Counter Object : ", def_.object, 256);
    counter = text("Counter Name : ", def_.counter, 256);
    instance = text("Instance Name or Number : ", def_.instance, 256);
    parent = text("Parent Name : ", def_.parent, 256);
    index = text("Index No. : ", std::to_string(def_.instanceIndex), 9);
    suffix = text("Display suffix (e.g. %, bytes) : ", def_.suffix, 29);
    top->Add(grid, 0, wxEXPAND | wxALL, 10);
    cumulative = new wxCheckBox(this, wxID_ANY, "The counter value is cumulative");
    cumulative->SetValue(def_.cumulative);
    top->Add(cumulative, 0, wxLEFT | wxRIGHT, 10);
    const char* labels[3] = {"Counter's value is exceeds entered threshold",
                             "Counter's value is less than entered threshold",
                             "Counter's value is less than threshold, but not 0"};
    for (int i = 0; i < 3; ++i) {
        comparisons[i] = new wxRadioButton(this, wxID_ANY, labels[i], wxDefaultPosition,
                                           wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
        top->Add(comparisons[i], 0, wxLEFT | wxRIGHT | wxTOP, 6);
    }
    comparisons[def_.comparison == 2 ? 0 : def_.comparison == 3 ? 1 : 2]->SetValue(true);
    auto* browse = new wxButton(this, wxID_ANY, "Click Here ...");
    top->Add(browse, 0, wxALL, 10);
    top->Add(CreateButtonSizer(wxOK | wxCANCEL | wxHELP), 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(top);
    prompter_.Bind(Field::CounterObject, object);
    prompter_.Bind(Field::CounterName, counter);
    prompter_.Bind(Field::AlertName, alertName);
    prompter_.Bind(Field::StatusName, statusName);
    Bind(wxEVT_BUTTON, &CAddCounterDlg::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        twRVUTL_LaunchHelpFile(this, kCounterAnchor, 1, prompter_);
    }, wxID_HELP);
    browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        CCounterBrowserDlg dlg(this);
        if (dlg.ShowModal() == wxID_OK) TakePath(dlg.ChosenPath());
    });
}

void CAddCounterDlg::TakePath(const std::string& path) {
    GenPathElements e;
    if (const uint32_t status = twRVGen_ParseCounterPath(path.c_str(), e); status != 0) {
        twRVLog_Write(1, 1, this, kAppTitle, "OnSelectcounter", "sl",
                      "An error occurred whilst selecting the counter ... \n\n",
                      static_cast<long>(status));
        return;
    }
    object->SetValue(wxString::FromUTF8(e.object));
    counter->SetValue(wxString::FromUTF8(e.counter));
    parent->SetValue(wxString::FromUTF8(e.parent));
    instance->SetValue(wxString::FromUTF8(e.instance));
    // A path without "#index" names the first instance of its name: 0.
    index->SetValue(std::to_string(e.index > 0 ? e.index : 0));
}

void CAddCounterDlg::OnOK(wxCommandEvent&) {
    Check d = def_;
    d.name = alertName->GetValue().utf8_string();
    d.displayName = statusName->GetValue().utf8_string();
    d.object = object->GetValue().utf8_string();
    d.counter = counter->GetValue().utf8_string();
    d.instance = instance->GetValue().utf8_string();
    d.parent = parent->GetValue().utf8_string();
    d.suffix = suffix->GetValue().utf8_string();
    d.cumulative = cumulative->GetValue();
    long idx = 0;
    d.instanceIndex = index->GetValue().ToLong(&idx) && idx > 0 ? idx : 0;
    if (!AddCounterOK(d, prompter_)) return;
    for (int i = 0; i < 3; ++i)
        if (comparisons[i]->GetValue()) d.comparison = kComparisonCodes[i];
    def_ = d;
    if (IsModal())
        EndModal(wxID_OK);
    else
        SetReturnCode(wxID_OK);
}

CMonitorPerformancePage::CMonitorPerformancePage(wxWindow* parentWindow,
                                                 std::function<void()> onModified)
    : wxPanel(parentWindow), prompter_(this), onModified_(std::move(onModified)) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, "Monitor Performance Data every"), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    interval = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(70, -1), 0,
                              wxTextValidator(wxFILTER_DIGITS));
    interval->SetMaxLength(4);
    row->Add(interval, 0, wxRIGHT, 6);
    row->Add(new wxStaticText(this, wxID_ANY, "seconds (0 disables all)"), 0,
             wxALIGN_CENTER_VERTICAL);
    top->Add(row, 0, wxALL, 8);

    auto* middle = new wxBoxSizer(wxHORIZONTAL);
    list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(360, 200),
                          wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL);
    list->EnableCheckBoxes(true);
    list->AppendColumn("", wxLIST_FORMAT_LEFT, 350);
    middle->Add(list, 1, wxEXPAND | wxRIGHT, 8);
    auto* side = new wxBoxSizer(wxVERTICAL);
    add = new wxButton(this, wxID_ANY, "Add ...");
    edit = new wxButton(this, wxID_ANY, "Edit");
    remove = new wxButton(this, wxID_ANY, "Remove");
    for (wxButton* b : {add, edit, remove}) side->Add(b, 0, wxEXPAND | wxBOTTOM, 4);
    middle->Add(side);
    top->Add(middle, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);

    auto* grid = new wxFlexGridSizer(4, 6, 8);
    auto number = [&](wxWindow* owner) {
        auto* t = new wxTextCtrl(owner, wxID_ANY, "", wxDefaultPosition, wxSize(90, -1), 0,
                                 wxTextValidator(wxFILTER_DIGITS));
        t->SetMaxLength(8);
        t->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { Modified(); });
        return t;
    };
    comparisonLabel = new wxStaticText(this, wxID_ANY, "Generate error if below (not 0) : ");
    grid->Add(comparisonLabel, 0, wxALIGN_CENTER_VERTICAL);
    threshold = number(this);
    grid->Add(threshold);
    grid->Add(new wxStaticText(this, wxID_ANY, "Respond after this no. errors : "), 0,
              wxALIGN_CENTER_VERTICAL);
    count = number(this);
    grid->Add(count);
    grid->Add(new wxStaticText(this, wxID_ANY, "After response, re-check in (mins) : "), 0,
              wxALIGN_CENTER_VERTICAL);
    recheck = number(this);
    grid->Add(recheck);
    grid->Add(new wxStaticText(this, wxID_ANY, "Treat as : "), 0, wxALIGN_CENTER_VERTICAL);
    level = new wxChoice(this, wxID_ANY);
    for (const auto& l : AlertLevelList()) level->Append(l);
    grid->Add(level);
    grid->Add(new wxStaticText(this, wxID_ANY, "Response to run : "), 0, wxALIGN_CENTER_VERTICAL);
    response = new wxChoice(this, wxID_ANY);
    for (const auto& r : ResponseList()) response->Append(r);
    grid->Add(response);
    grid->Add(new wxStaticText(this, wxID_ANY, "Command : "), 0, wxALIGN_CENTER_VERTICAL);
    command = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(200, -1));
    command->SetMaxLength(255);
    command->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { Modified(); });
    grid->Add(command, 1, wxEXPAND);
    top->Add(grid, 0, wxALL, 8);
    SetSizerAndFit(top);

    prompter_.Bind(Field::Command, command);
    prompter_.Bind(Field::CountBeforeAction, count);
    prompter_.Bind(Field::Recheck, recheck);
    prompter_.Bind(Field::Threshold, threshold);
    prompter_.Bind(Field::PerfInterval, interval);
    interval->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { Modified(); });
    level->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { Modified(); });
    response->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        ToFields();
        page_.ResponseChanged(response->GetSelection());
        FromFields();
        Modified();
    });
    list->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
        if (!loading_) SelectRow(static_cast<int>(e.GetIndex()));
    });
    auto toggled = [this](wxListEvent& e) {
        if (loading_) return;
        const int row = static_cast<int>(e.GetIndex());
        const bool on = list->IsItemChecked(row);
        if (!ToggleRow(row, on)) {
            loading_ = true;
            list->CheckItem(row, !on);
            loading_ = false;
        }
    };
    list->Bind(wxEVT_LIST_ITEM_CHECKED, toggled);
    list->Bind(wxEVT_LIST_ITEM_UNCHECKED, toggled);
    list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) {
        wxCommandEvent click(wxEVT_BUTTON, edit->GetId());
        if (page_.EditEnabled()) edit->Command(click);
    });
    add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        CAddCounterDlg dlg(this, Check{});
        if (dlg.ShowModal() == wxID_OK) AddCounter(dlg.Definition());
    });
    edit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (!page_.EditEnabled()) return;
        CAddCounterDlg dlg(this, page_.checks[static_cast<size_t>(page_.selected)]);
        if (dlg.ShowModal() == wxID_OK) EditCounter(dlg.Definition());
    });
    remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RemoveCounter(); });
}

void CMonitorPerformancePage::Modified() {
    if (loading_) return;
    page_.modified = true;
    if (onModified_) onModified_();
}

void CMonitorPerformancePage::FromFields() {
    loading_ = true;
    const CheckFields& f = page_.fields;
    recheck->ChangeValue(f.recheck);
    threshold->ChangeValue(f.threshold);
    count->ChangeValue(f.count);
    response->SetSelection(f.response);
    command->ChangeValue(wxString::FromUTF8(f.command));
    command->Enable(page_.CommandEnabled());
    level->SetSelection(f.levelIndex);
    interval->ChangeValue(page_.interval);
    if (page_.selected >= 0 && page_.selected < static_cast<int>(page_.checks.size())) {
        comparisonLabel->SetLabel(
            ComparisonLabel(page_.checks[static_cast<size_t>(page_.selected)].comparison));
        list->SetItemState(page_.selected, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                           wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }
    edit->Enable(page_.EditEnabled());
    remove->Enable(page_.EditEnabled());
    loading_ = false;
}

void CMonitorPerformancePage::ToFields() {
    CheckFields& f = page_.fields;
    f.recheck = recheck->GetValue().utf8_string();
    f.threshold = threshold->GetValue().utf8_string();
    f.count = count->GetValue().utf8_string();
    f.response = std::max(0, response->GetSelection());
    f.command = command->GetValue().utf8_string();
    f.levelIndex = std::max(0, level->GetSelection());
    page_.interval = interval->GetValue().utf8_string();
}

void CMonitorPerformancePage::FillList() {
    loading_ = true;
    list->DeleteAllItems();
    for (size_t i = 0; i < page_.checks.size(); ++i) {
        list->InsertItem(static_cast<long>(i), wxString::FromUTF8(page_.checks[i].name));
        list->CheckItem(static_cast<long>(i), page_.checks[i].enabled);
    }
    loading_ = false;
}

void CMonitorPerformancePage::OnInitDialog() {
    page_.Load();
    FillList();
    FromFields();
}

bool CMonitorPerformancePage::SelectRow(int row) {
    ToFields();
    const bool ok = page_.SelectRow(row, prompter_);
    FromFields();  // a refusal puts the selection back on the row being edited
    return ok;
}

bool CMonitorPerformancePage::ToggleRow(int row, bool on) {
    ToFields();
    const bool ok = page_.ToggleRow(row, on, prompter_);
    FromFields();
    if (ok && onModified_) onModified_();
    return ok;
}

void CMonitorPerformancePage::AddCounter(const Check& definition) {
    ToFields();
    if (!page_.AddCounter(definition, prompter_)) return;
    FillList();
    FromFields();
    list->EnsureVisible(page_.selected);
    if (onModified_) onModified_();
}

void CMonitorPerformancePage::EditCounter(const Check& definition) {
    page_.EditCounter(definition);
    list->SetItemText(page_.selected, wxString::FromUTF8(definition.name));
    FromFields();
    if (onModified_) onModified_();
}

void CMonitorPerformancePage::RemoveCounter() {
    page_.RemoveSelected();
    FillList();
    FromFields();
    if (onModified_) onModified_();
}

bool CMonitorPerformancePage::OnKillActive() {
    ToFields();
    return page_.OnKillActive(prompter_);
}

bool CMonitorPerformancePage::OnApply(ApplySheet& sheet) {
    ToFields();
    return page_.OnApply(prompter_, sheet);
}

}  // namespace twrv::config
