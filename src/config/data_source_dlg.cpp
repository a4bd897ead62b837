// The data-source dialog's window.
#include "config/data_source_dlg.h"

#include <wx/sizer.h>
#include <wx/valtext.h>

#include <algorithm>

namespace twrv::config {

namespace {
constexpr int kIdTest = wxID_HIGHEST + 80;
}

CDataSourceDlg::CDataSourceDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Create a System Data Source"), prompter_(this) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(2, 6, 8);
    grid->AddGrowableCol(1);
    auto text = [&](const char* label, long style = 0) {
        grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        auto* t = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(260, -1), style);
        t->SetMaxLength(259);
        grid->Add(t, 1, wxEXPAND);
        return t;
    };
    grid->Add(new wxStaticText(this, wxID_ANY, "Driver : "), 0, wxALIGN_CENTER_VERTICAL);
    driver = new wxChoice(this, wxID_ANY);
    for (const std::string& d : InstalledDrivers()) driver->Append(wxString::FromUTF8(d));
    if (driver->GetCount() > 0) driver->SetSelection(0);
    grid->Add(driver, 1, wxEXPAND);
    name = text("Data Source Name : ");
    name->SetMaxLength(32);
    database = text("Database (file or name) : ");
    server = text("Server : ");
    port = text("Port : ");
    port->SetMaxLength(5);
    port->SetValidator(wxTextValidator(wxFILTER_DIGITS));
    userId = text("User ID (test only) : ");
    password = text("Password (test only) : ", wxTE_PASSWORD);
    top->Add(grid, 0, wxEXPAND | wxALL, 10);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxButton(this, kIdTest, "Test connection"), 0, wxRIGHT, 8);
    // The driver's message can be long: the result wraps to the dialog's
    // width (OnTest) and the dialog grows to show it whole.
    result = new wxStaticText(this, wxID_ANY, "");
    row->Add(result, 1, wxALIGN_CENTER_VERTICAL);
    top->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    top->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(top);
    prompter_.Bind(Field::DsnName, name);
    prompter_.Bind(Field::DsnDriver, driver);
    prompter_.Bind(Field::DsnDatabase, database);
    prompter_.Bind(Field::DsnServer, server);
    prompter_.Bind(Field::DsnPort, port);
    driver->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { DriverChanged(); });
    Bind(wxEVT_BUTTON, &CDataSourceDlg::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &CDataSourceDlg::OnTest, this, kIdTest);
    DriverChanged();
}

void CDataSourceDlg::DriverChanged() {
    const bool fileDriver = IsFileDriver(driver->GetStringSelection().utf8_string());
    server->Enable(!fileDriver);
    port->Enable(!fileDriver);
}

DataSourceForm CDataSourceDlg::Form() const {
    DataSourceForm f;
    f.driver = driver->GetStringSelection().utf8_string();
    f.name = name->GetValue().utf8_string();
    f.database = database->GetValue().utf8_string();
    f.server = server->GetValue().utf8_string();
    f.port = port->GetValue().utf8_string();
    f.userId = userId->GetValue().utf8_string();
    f.password = password->GetValue().utf8_string();
    return f;
}

void CDataSourceDlg::OnTest(wxCommandEvent&) {
    const DataSourceForm f = Form();
    if (!ValidateDataSource(f, prompter_)) return;
    const std::string error = TestDataSource(f);
    result->SetLabel(error.empty() ? wxString("The connection succeeded.")
                                   : wxString::FromUTF8(error));
    // Wrapped at the width beside the button, so that no word is cut; the
    // dialog grows downwards to hold every line.
    const int width = std::max(300, GetClientSize().GetWidth() - result->GetPosition().x - 10);
    result->Wrap(width);
    GetSizer()->SetSizeHints(this);
    Layout();
}

void CDataSourceDlg::OnOK(wxCommandEvent&) {
    const DataSourceForm f = Form();
    if (!ValidateDataSource(f, prompter_)) return;
    if (const std::string error = CreateDataSource(f); !error.empty()) {
        ShowMessage(this, error, "", Icon::Error, Buttons::Ok);
        return;
    }
    if (IsModal())
        EndModal(wxID_OK);
    else
        SetReturnCode(wxID_OK);
}

}  // namespace twrv::config
