// The Alerting page's window.
#include "config/alerting_page_wnd.h"

#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/valtext.h>

#include <algorithm>
#include <vector>

#include "config/alerting_dlgs.h"
#include "config/test_runs.h"

namespace twrv::config {

namespace {

// Builds the Alerting page's controls and moves values between them and page_, the AlertingPage
// that holds the data and decides what is allowed. OnInitDialog loads page_ and shows its members;
// the list buttons mostly run a dialog, hand its closed model to page_ and refill the list from
// there. The three text boxes travel back only through ReadBoxes, so leaving, applying and testing
// a contact call it first. A row's number in a list is its index in page_'s vector. Modified marks
// the page and calls onModified_, except while loading_ is set.
wxString W(const std::string& s) { return wxString::FromUTF8(s); }

wxListCtrl* List(wxWindow* parent, std::initializer_list<std::pair<const char*, int>> columns) {
    // Single selection matches page_, which keeps one selected index for each list.
    auto* l = new wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 110),
                             wxLC_REPORT | wxLC_SINGLE_SEL);
    int i = 0;
    for (const auto& [title, width] : columns)
        l->InsertColumn(i++, title, wxLIST_FORMAT_LEFT, width);
    return l;
}

// Each column as wide as its title and its widest text; the room left over
// goes to the first column (the address or the file), so that nothing is
// cut while part of the list stands empty.
void FitColumns(wxListCtrl* l) {
    constexpr int kPad = 24;
    const int columns = l->GetColumnCount();
    std::vector<int> widths(static_cast<size_t>(columns), 0);
    for (int c = 0; c < columns; ++c) {
        wxListItem head;
        head.SetMask(wxLIST_MASK_TEXT);
        l->GetColumn(c, head);
        // The title sets the least width and longer cells raise it. With a widest text of 76
        // pixels, kPad makes the column 100 wide.
        int w = l->GetTextExtent(head.GetText()).GetWidth();
        for (long row = 0; row < l->GetItemCount(); ++row)
            w = std::max(w, l->GetTextExtent(l->GetItemText(row, c)).GetWidth());
        widths[static_cast<size_t>(c)] = w + kPad;
    }
    int total = 0;
    for (int w : widths) total += w;
    // With 400 pixels of client width and columns of 120, 60, 90 and 60, the total is 330 and the
    // first column grows by 70 to 190. When the total is larger than the client width, room is
    // negative and the columns keep their measured widths.
    const int room = l->GetClientSize().GetWidth() - total;
    if (room > 0 && columns > 0) widths[0] += room;
    for (int c = 0; c < columns; ++c) l->SetColumnWidth(c, widths[static_cast<size_t>(c)]);
}

// An index outside the rows, such as -1 for no selection, leaves the list without a selected row.
// A selection event raised by this call only stores the same row number in page_ again.
void Select(wxListCtrl* l, int row) {
    if (row >= 0 && row < l->GetItemCount())
        l->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

}  // namespace

CMonitorAlertingPage::CMonitorAlertingPage(wxWindow* parent, std::function<void()> onModified)
    : wxPanel(parent), prompter_(this), onModified_(std::move(onModified)) {
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* upper = new wxStaticBoxSizer(wxVERTICAL, this, "Administrators to notify");
    // The controls of this half are children of the static box, not of the panel, as
    // wxStaticBoxSizer expects of the windows placed inside its box.
    wxWindow* ub = upper->GetStaticBox();
    admins = List(ub, {{"Address", 130}, {"Summary", 62}, {"Trigger On", 75}, {"Type", 62}});
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(admins, 1, wxEXPAND | wxRIGHT, 6);
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    add = new wxButton(ub, wxID_ANY, "Add ...");
    edit = new wxButton(ub, wxID_ANY, "Edit ...");
    remove = new wxButton(ub, wxID_ANY, "Remove");
    test = new wxButton(ub, wxID_ANY, "Test ...");
    for (wxButton* b : {add, edit, remove, test}) buttons->Add(b, 0, wxEXPAND | wxBOTTOM, 3);
    row->Add(buttons);
    upper->Add(row, 1, wxEXPAND | wxALL, 4);
    // Four columns make label, box, label, box. Only the second one grows, so the server and
    // sender boxes take the extra width while the port box keeps its 70 pixels.
    auto* grid = new wxFlexGridSizer(4, 4, 6);
    grid->AddGrowableCol(1);
    grid->Add(new wxStaticText(ub, wxID_ANY, "E-mail Server (SMTP) Name : "), 0,
              wxALIGN_CENTER_VERTICAL);
    server = new wxTextCtrl(ub, wxID_ANY, "", wxDefaultPosition, wxSize(200, -1));
    server->SetMaxLength(49);
    grid->Add(server, 1, wxEXPAND);
    grid->Add(new wxStaticText(ub, wxID_ANY, "using port : "), 0, wxALIGN_CENTER_VERTICAL);
    // The validator filters characters and the length limit stops at eight of them. Empty text and
    // 99999999 both pass, so the range of the port is not decided here.
    port = new wxTextCtrl(ub, wxID_ANY, "", wxDefaultPosition, wxSize(70, -1), 0,
                          wxTextValidator(wxFILTER_DIGITS));
    port->SetMaxLength(8);
    grid->Add(port);
    grid->Add(new wxStaticText(ub, wxID_ANY, "Send e-mail from : "), 0, wxALIGN_CENTER_VERTICAL);
    sender = new wxTextCtrl(ub, wxID_ANY, "", wxDefaultPosition, wxSize(200, -1));
    sender->SetMaxLength(49);
    grid->Add(sender, 1, wxEXPAND);
    // The second row has only a label and a box; two spacers fill its last two cells.
    grid->AddSpacer(0);
    grid->AddSpacer(0);
    upper->Add(grid, 0, wxEXPAND | wxALL, 4);
    auto* msgRow = new wxBoxSizer(wxHORIZONTAL);
    msgRow->Add(new wxStaticText(ub, wxID_ANY,
                                 "Network message server and custom alert text : "),
                0, wxALIGN_CENTER_VERTICAL);
    messageSettings = new wxButton(ub, wxID_ANY, "Click Here ...");
    msgRow->Add(messageSettings);
    upper->Add(msgRow, 0, wxALL, 4);
    top->Add(upper, 1, wxEXPAND | wxALL, 6);

    auto* lower = new wxStaticBoxSizer(wxVERTICAL, this, "Alert Engine files and scripts");
    wxWindow* lb = lower->GetStaticBox();
    files = List(lb, {{"File", 150}, {"Trigger On", 100}, {"Type", 65}});
    auto* row2 = new wxBoxSizer(wxHORIZONTAL);
    row2->Add(files, 1, wxEXPAND | wxRIGHT, 6);
    auto* buttons2 = new wxBoxSizer(wxVERTICAL);
    add2 = new wxButton(lb, wxID_ANY, "Add ...");
    edit2 = new wxButton(lb, wxID_ANY, "Edit ...");
    remove2 = new wxButton(lb, wxID_ANY, "Remove");
    test2 = new wxButton(lb, wxID_ANY, "Test ...");
    for (wxButton* b : {add2, edit2, remove2, test2}) buttons2->Add(b, 0, wxEXPAND | wxBOTTOM, 3);
    row2->Add(buttons2);
    lower->Add(row2, 1, wxEXPAND | wxALL, 4);
    top->Add(lower, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    SetSizerAndFit(top);
    // The room a list has is known once it is laid out: fitted again then.
    for (wxListCtrl* l : {admins, files})
        l->Bind(wxEVT_SIZE, [l](wxSizeEvent& e) {
            // Skip lets the list's own size handling run as well.
            e.Skip();
            // The fit waits until the size event has been dealt with, so it measures the settled
            // client width and does not change columns in the middle of the resize. The call is
            // queued on the list itself and is dropped if the list is destroyed first.
            l->CallAfter([l] { FitColumns(l); });
        });

    // page_ names a control only by its field code. These bindings let prompter_ find the box to
    // focus when a check refuses its value.
    prompter_.Bind(ToField(AlertingField::DefaultServer), server);
    prompter_.Bind(ToField(AlertingField::DefaultPort), port);
    prompter_.Bind(ToField(AlertingField::DefaultSender), sender);
    for (wxTextCtrl* t : {server, port, sender})
        t->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { Modified(); });
    // Each button is tied to a member function without arguments, so the handlers can also be
    // called directly, without an event.
    auto on = [this](wxButton* b, void (CMonitorAlertingPage::*fn)()) {
        b->Bind(wxEVT_BUTTON, [this, fn](wxCommandEvent&) { (this->*fn)(); });
    };
    on(add, &CMonitorAlertingPage::OnAdd);
    on(edit, &CMonitorAlertingPage::OnEdit);
    on(remove, &CMonitorAlertingPage::OnRemove);
    on(test, &CMonitorAlertingPage::OnTest);
    on(messageSettings, &CMonitorAlertingPage::OnMessageSettings);
    on(add2, &CMonitorAlertingPage::OnAdd2);
    on(edit2, &CMonitorAlertingPage::OnEdit2);
    on(remove2, &CMonitorAlertingPage::OnRemove2);
    on(test2, &CMonitorAlertingPage::OnTest2);
    // Double-clicking a row, or pressing Enter on it, does the same as the Edit button.
    admins->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OnEdit(); });
    files->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OnEdit2(); });
    // The index is kept in page_ and not asked of the list, so it outlives the clearing of the
    // rows in FillAdmins and can be selected again afterwards.
    admins->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
        page_.selectedAdmin = static_cast<int>(e.GetIndex());
    });
    files->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
        page_.selectedScript = static_cast<int>(e.GetIndex());
    });
}

// The flag is set before the callback runs, so a callback that looks at Page() already finds it
// modified.
void CMonitorAlertingPage::Modified() {
    if (loading_) return;
    page_.modified = true;
    if (onModified_) onModified_();
}

// The list is rebuilt whole from page_.admins, which keeps row numbers and vector indexes equal
// after an add, an edit or a removal.
void CMonitorAlertingPage::FillAdmins() {
    admins->DeleteAllItems();
    long i = 0;
    for (const Administrator& a : page_.admins) {
        // InsertItem creates the row with its first column; SetItem can fill the other columns
        // only once the row exists.
        admins->InsertItem(i, W(a.address));
        admins->SetItem(i, 1, a.SummaryText());
        admins->SetItem(i, 2, TriggerOnText(a.levelMask));
        admins->SetItem(i, 3, a.type);
        ++i;
    }
    FitColumns(admins);
    // Selecting comes last because the row must exist, and because clearing the list has dropped
    // the earlier selection.
    Select(admins, page_.selectedAdmin);
}

void CMonitorAlertingPage::FillFiles() {
    files->DeleteAllItems();
    long i = 0;
    for (const ScriptEntry& e : page_.scripts) {
        files->InsertItem(i, W(e.command));
        files->SetItem(i, 1, TriggerOnText(e.levelMask));
        files->SetItem(i, 2, e.type);
        ++i;
    }
    FitColumns(files);
    Select(files, page_.selectedScript);
}

void CMonitorAlertingPage::EnableButtons() {
    for (wxButton* b : {edit, remove, test}) b->Enable(page_.AdminButtonsEnabled());
    for (wxButton* b : {edit2, remove2}) b->Enable(page_.ScriptButtonsEnabled());
    // The script test has its own condition: with a remote server selected and one script listed,
    // Edit and Remove are enabled but Test is not.
    test2->Enable(page_.ScriptTestEnabled());
}

// The text is stored as UTF-8, the form W expects when it is shown again. The port stays text
// here. The lists need no reading, since their handlers change page_ directly.
void CMonitorAlertingPage::ReadBoxes() {
    page_.emailServer = server->GetValue().utf8_string();
    page_.emailPort = port->GetValue().utf8_string();
    page_.sender = sender->GetValue().utf8_string();
}

void CMonitorAlertingPage::OnInitDialog() {
    // While this is set, Modified returns at once, so filling the controls neither marks the page
    // nor calls onModified_.
    loading_ = true;
    page_.Load();
    // ChangeValue, unlike SetValue, sends no text event.
    server->ChangeValue(W(page_.emailServer));
    port->ChangeValue(W(page_.emailPort));
    sender->ChangeValue(W(page_.sender));
    FillAdmins();
    FillFiles();
    EnableButtons();
    loading_ = false;
    page_.modified = false;
}

bool CMonitorAlertingPage::OnKillActive() {
    // The checks in page_ look at its members and not at the controls, so the boxes must be read
    // first.
    ReadBoxes();
    return page_.OnKillActive(prompter_);
}

bool CMonitorAlertingPage::OnApply(ApplySheet& sheet) {
    ReadBoxes();
    return page_.OnApply(prompter_, sheet);
}

// Cancelling leaves page_ untouched. After OK the buttons are set again, because the first row
// added is what enables Edit, Remove and Test.
void CMonitorAlertingPage::OnAdd() {
    CAddContactDlg dlg(this, AddContactDlgModel{});
    if (RunDialog(dlg) != wxID_OK) return;
    page_.AddAdministrator(dlg.Model());
    FillAdmins();
    EnableButtons();
    Modified();
}

void CMonitorAlertingPage::OnEdit() {
    // This check must stay ahead of the dialog: selectedAdmin is -1 without a selection and is
    // used just below as a vector index.
    if (!page_.CanEditAdministrator()) return;
    CAddContactDlg dlg(this, AddContactDlgModel::FromRow(
                                 page_.admins[static_cast<size_t>(page_.selectedAdmin)]));
    if (RunDialog(dlg) != wxID_OK) return;
    page_.ReplaceAdministrator(dlg.Model());
    FillAdmins();
    // OK alone does not mark the page; the dialog's model must also report a change.
    if (dlg.Model().changed) Modified();
}

void CMonitorAlertingPage::OnRemove() {
    // Noted before the removal, because RemoveAdministrator works on page_ and may set the flag
    // itself. If the page is modified afterwards, either branch below calls onModified_ once; if
    // it is not, the callback stays silent.
    const bool had = page_.modified;
    page_.RemoveAdministrator();
    FillAdmins();
    EnableButtons();
    if (page_.modified && !had) Modified();
    else if (page_.modified && onModified_) onModified_();
}

void CMonitorAlertingPage::OnMessageSettings() {
    CMessageSettingsDlg dlg(this, page_.MessageSettings());
    if (RunDialog(dlg) != wxID_OK) return;
    page_.TakeMessageSettings(dlg.Model());
    if (dlg.Model().changed) Modified();
}

void CMonitorAlertingPage::OnTest() {
    // The test uses the defaults as typed, even when they have not been applied yet.
    ReadBoxes();
    NotificationTestArgs args;
    if (!page_.PrepareNotificationTest(prompter_, args)) return;
    // The lambda holds its own copy of args, so the test does not depend on this handler's local
    // variables.
    CTestDlg dlg(this, "Test Alert Notification",
                 "The selected administrator is sent a test alert now. Each step appears below.",
                 [args](const net::ProgressSink& sink) {
                     TestNotification(args.kind, args.server, args.sender, args.address,
                                      args.port, sink);
                 },
                 !RemoteSelected());
    RunDialog(dlg);
}

void CMonitorAlertingPage::OnAdd2() {
    CAddScriptDlg dlg(this, AddScriptDlgModel{});
    if (RunDialog(dlg) != wxID_OK) return;
    page_.AddScript(dlg.Model());
    FillFiles();
    EnableButtons();
    Modified();
}

void CMonitorAlertingPage::OnEdit2() {
    if (!page_.CanEditScript()) return;
    CAddScriptDlg dlg(this, AddScriptDlgModel::FromRow(
                                page_.scripts[static_cast<size_t>(page_.selectedScript)]));
    if (RunDialog(dlg) != wxID_OK) return;
    page_.ReplaceScript(dlg.Model());
    FillFiles();
    if (dlg.Model().changed) Modified();
}

void CMonitorAlertingPage::OnRemove2() {
    page_.RemoveScript();
    FillFiles();
    EnableButtons();
    // This handler only reads the flag; it does not set it. The callback also runs when the page
    // was already modified before the removal.
    if (page_.modified && onModified_) onModified_();
}

void CMonitorAlertingPage::OnTest2() {
    std::string command;
    int typeIndex = 0;
    if (!page_.PrepareScriptTest(command, typeIndex)) return;
    CTestDlg dlg(this, "Test Alert Engine File or Script",
                 "The selected file or script is run now with a test alert. Each step appears "
                 "below.",
                 [command, typeIndex](const net::ProgressSink& sink) {
                     // The command and type are copies taken when the test was prepared, while the
                     // server is asked for when the test runs.
                     TestAlertEngine(typeIndex, command, sink, SelectedServer());
                 },
                 true);
    RunDialog(dlg);
}

}  // namespace twrv::config
