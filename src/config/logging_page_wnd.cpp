// The Logging page's window.
#include "config/logging_page_wnd.h"

#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/valtext.h>

#include "config/data_source_dlg.h"

namespace twrv::config {

CMonitorLoggingPage::CMonitorLoggingPage(wxWindow* parent, std::function<void()> onModified)
    : wxPanel(parent), prompter_(this), onModified_(std::move(onModified)) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto textBox = [&](wxWindow* owner, long style = 0, size_t limit = kLoggingTextLimit) {
        auto* t = new wxTextCtrl(owner, wxID_ANY, "", wxDefaultPosition, wxSize(320, -1), style);
        // GTK has no length limit for a text of several lines: the SQL text
        // is cut to the limit when it is stored.
        if (!(style & wxTE_MULTILINE)) t->SetMaxLength(limit - 1);
        t->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { Modified(); });
        return t;
    };
    auto box = [&](const char* label) {
        auto* c = new wxCheckBox(this, wxID_ANY, label);
        c->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
            Modified();
            ApplyEnableRules();
        });
        return c;
    };
    auto grid = [&]() {
        auto* g = new wxFlexGridSizer(3, 6, 8);
        g->AddGrowableCol(1);
        return g;
    };
    auto label = [&](wxFlexGridSizer* g, const char* text) {
        g->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL);
    };

    perfLogging = box("Log Performance Data (Selected items on the performance tab) ...");
    top->Add(perfLogging, 0, wxALL, 8);
    auto* g1 = grid();
    label(g1, "File Path/Name : ");
    perfFile = textBox(this);
    g1->Add(perfFile, 1, wxEXPAND);
    perfBrowse = new wxButton(this, wxID_ANY, "...", wxDefaultPosition, wxSize(36, -1));
    g1->Add(perfBrowse);
    label(g1, "Automatically delete data older than : ");
    auto* hours = new wxBoxSizer(wxHORIZONTAL);
    autoDelTime = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(80, -1), 0,
                                 wxTextValidator(wxFILTER_DIGITS));
    autoDelTime->SetMaxLength(8);
    autoDelTime->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { Modified(); });
    hours->Add(autoDelTime);
    hours->Add(new wxStaticText(this, wxID_ANY, "hours"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    g1->Add(hours);
    g1->AddSpacer(0);
    top->Add(g1, 0, wxEXPAND | wxLEFT | wxRIGHT, 24);

    alertLogging = box("Log Triggered Alerts to a file ...");
    top->Add(alertLogging, 0, wxALL, 8);
    auto* g2 = grid();
    label(g2, "File Record String : ");
    alertString = textBox(this);
    g2->Add(alertString, 1, wxEXPAND);
    g2->AddSpacer(0);
    label(g2, "File Path/Name : ");
    alertFile = textBox(this);
    g2->Add(alertFile, 1, wxEXPAND);
    alertBrowse = new wxButton(this, wxID_ANY, "...", wxDefaultPosition, wxSize(36, -1));
    g2->Add(alertBrowse);
    top->Add(g2, 0, wxEXPAND | wxLEFT | wxRIGHT, 24);

    dbLogging = box("Log Triggered Alerts to a database ...");
    top->Add(dbLogging, 0, wxALL, 8);
    auto* g3 = grid();
    label(g3, "SQL Insert String : ");
    sql = textBox(this, wxTE_MULTILINE);
    sql->SetMinSize(wxSize(320, 54));
    g3->Add(sql, 1, wxEXPAND);
    g3->AddSpacer(0);
    label(g3, "Connecting DSN : ");
    dataSource = new wxChoice(this, wxID_ANY);
    dataSource->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { Modified(); });
    g3->Add(dataSource, 1, wxEXPAND);
    dataSourceButton = new wxButton(this, wxID_ANY, "...", wxDefaultPosition, wxSize(36, -1));
    g3->Add(dataSourceButton);
    label(g3, "User ID : ");
    userId = textBox(this);
    g3->Add(userId, 1, wxEXPAND);
    g3->AddSpacer(0);
    label(g3, "Password : ");
    password = textBox(this, wxTE_PASSWORD);
    g3->Add(password, 1, wxEXPAND);
    g3->AddSpacer(0);
    top->Add(g3, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 24);
    SetSizerAndFit(top);

    prompter_.Bind(Field::PerfFile, perfFile);
    prompter_.Bind(Field::AutoDelTime, autoDelTime);
    prompter_.Bind(Field::AlertString, alertString);
    prompter_.Bind(Field::AlertFile, alertFile);
    prompter_.Bind(Field::Sql, sql);
    prompter_.Bind(Field::DataSource, dataSource);
    perfBrowse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Browse(perfFile); });
    alertBrowse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Browse(alertFile); });
    dataSourceButton->Bind(wxEVT_BUTTON, &CMonitorLoggingPage::OnNewDataSource, this);
}

void CMonitorLoggingPage::OnNewDataSource(wxCommandEvent&) {
    CDataSourceDlg dlg(this);
    if (dlg.ShowModal() == wxID_OK) DataSourceCreated();
}

void CMonitorLoggingPage::DataSourceCreated() {
    ToValues();
    page_.values.dataSources = LoggingPage::SystemDataSources();
    page_.values.database =
        page_.values.dataSources.empty() ? "" : page_.values.dataSources.front();
    FromValues();
    Modified();
}

void CMonitorLoggingPage::Browse(wxTextCtrl* target) {
    wxFileDialog dlg(this, "Select a file", "", target->GetValue(),
                     "CSV Files (*.csv)|*.csv|All Files (*.*)|*.*", wxFD_OPEN);
    if (dlg.ShowModal() == wxID_OK) target->SetValue(dlg.GetPath());
}

void CMonitorLoggingPage::Modified() {
    if (loading_) return;
    page_.modified = true;
    if (onModified_) onModified_();
}

void CMonitorLoggingPage::ApplyEnableRules() {
    const bool perf = perfLogging->GetValue();
    const bool alert = alertLogging->GetValue();
    const bool db = dbLogging->GetValue();
    for (wxWindow* w : {static_cast<wxWindow*>(perfFile), static_cast<wxWindow*>(perfBrowse),
                        static_cast<wxWindow*>(autoDelTime)})
        w->Enable(perf);
    for (wxWindow* w : {static_cast<wxWindow*>(alertString), static_cast<wxWindow*>(alertFile),
                        static_cast<wxWindow*>(alertBrowse)})
        w->Enable(alert);
    for (wxWindow* w : {static_cast<wxWindow*>(userId), static_cast<wxWindow*>(dataSource),
                        static_cast<wxWindow*>(password), static_cast<wxWindow*>(sql)})
        w->Enable(db);
    // Data sources are created on this machine only.
    dataSourceButton->Enable(db && !RemoteSelected());
}

void CMonitorLoggingPage::FromValues() {
    loading_ = true;
    const LoggingValues& v = page_.values;
    perfLogging->SetValue(v.perfLogging);
    perfFile->ChangeValue(wxString::FromUTF8(v.perfFile));
    autoDelTime->ChangeValue(v.autoDelTime);
    alertLogging->SetValue(v.alertLogging);
    alertString->ChangeValue(wxString::FromUTF8(v.alertString));
    alertFile->ChangeValue(wxString::FromUTF8(v.alertFile));
    dbLogging->SetValue(v.dbLogging);
    sql->ChangeValue(wxString::FromUTF8(v.sql));
    userId->ChangeValue(wxString::FromUTF8(v.userId));
    password->ChangeValue(wxString::FromUTF8(v.password));
    dataSource->Clear();
    for (const std::string& name : v.dataSources) dataSource->Append(wxString::FromUTF8(name));
    dataSource->SetStringSelection(wxString::FromUTF8(v.database));
    ApplyEnableRules();
    loading_ = false;
}

void CMonitorLoggingPage::ToValues() {
    LoggingValues& v = page_.values;
    v.perfLogging = perfLogging->GetValue();
    v.perfFile = perfFile->GetValue().utf8_string();
    v.autoDelTime = autoDelTime->GetValue().utf8_string();
    v.alertLogging = alertLogging->GetValue();
    v.alertString = alertString->GetValue().utf8_string();
    v.alertFile = alertFile->GetValue().utf8_string();
    v.dbLogging = dbLogging->GetValue();
    v.sql = sql->GetValue().utf8_string();
    v.userId = userId->GetValue().utf8_string();
    v.password = password->GetValue().utf8_string();
    v.database = dataSource->GetStringSelection().utf8_string();
}

void CMonitorLoggingPage::OnInitDialog() {
    page_.Load();
    FromValues();
}

void CMonitorLoggingPage::OnSetActive() {
    ToValues();
    page_.OnSetActive();
    FromValues();
}

bool CMonitorLoggingPage::OnKillActive() {
    ToValues();
    return page_.OnKillActive(prompter_);
}

bool CMonitorLoggingPage::OnApply(ApplySheet& sheet) {
    ToValues();
    return page_.OnApply(prompter_, sheet);
}

}  // namespace twrv::config
