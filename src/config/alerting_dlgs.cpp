// The Alerting page's dialogs.
#include "config/alerting_dlgs.h"

#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/valtext.h>

#include "config/cfg_shell.h"
#include "config/test_runs.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::config {

namespace {

// Empty by default, which makes RunDialog use ShowModal. A runner set here takes over and decides
// the result that the dialog's opener gets.
DialogRunner g_runner;

wxString W(const std::string& s) { return wxString::FromUTF8(s); }
std::string U(const wxString& s) { return s.utf8_string(); }

// Adds the label and the box as two neighbouring cells, so the grid needs two columns. The limit
// counts one place more than can be typed: 50 allows 49 characters.
wxTextCtrl* Box(wxWindow* parent, wxSizer* grid, const char* label, size_t limit,
                long style = 0, wxSize size = wxSize(220, -1)) {
    grid->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    auto* t = new wxTextCtrl(parent, wxID_ANY, "", wxDefaultPosition, size, style);
    t->SetMaxLength(limit - 1);
    grid->Add(t, 1, wxEXPAND);
    return t;
}

// Goes through ParseTimeText, so a text without a colon or with a part out of range shows 0 for
// what is unusable instead of handing it to the control.
void ShowTime(CTimeCtrl* box, const std::string& text) {
    int h = 0, m = 0;
    ParseTimeText(text, h, m);
    box->SetTime(h, m);
}

std::string TimeText(const CTimeCtrl* box) {
    int h = 0, m = 0;
    box->GetTime(h, m);
    return FormatTime(h, m);
}

}  // namespace

void SetDialogRunner(DialogRunner runner) { g_runner = std::move(runner); }
int RunDialog(wxDialog& dlg) { return g_runner ? g_runner(dlg) : dlg.ShowModal(); }

// ---- The levels and the schedule ----------------------------------------------------

void LevelsAndSchedule::Create(wxWindow* parent, wxSizer* into,
                               const std::function<void()>& changed) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxArrayString entries;
    // Entries are added in bit order because Show, Read and SelectAll use the list position as the
    // index of the level.
    for (int i = 0; i < kAlertLevels; ++i) entries.Add(W(AlertLevelEntry(i)));
    levels = new wxListBox(parent, wxID_ANY, wxDefaultPosition, wxSize(130, 120), entries,
                           wxLB_MULTIPLE);
    // The handlers copy changed, since the parameter is a reference that may be gone once Create
    // returns, while the handlers live as long as the controls.
    levels->Bind(wxEVT_LISTBOX, [changed](wxCommandEvent&) { changed(); });
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    auto* clear = new wxButton(parent, wxID_ANY, "Clear");
    auto* all = new wxButton(parent, wxID_ANY, "Select All");
    // Selecting items from code raises no list event, so both buttons have to report the change
    // themselves.
    clear->Bind(wxEVT_BUTTON, [this, changed](wxCommandEvent&) { SelectAll(false); changed(); });
    all->Bind(wxEVT_BUTTON, [this, changed](wxCommandEvent&) { SelectAll(true); changed(); });
    buttons->Add(clear, 0, wxBOTTOM, 4);
    buttons->Add(all);
    row->Add(levels, 0, wxRIGHT, 6);
    row->Add(buttons, 0, wxRIGHT, 12);

    auto* box = new wxStaticBoxSizer(wxVERTICAL, parent, "Notify Schedule");
    // The controls inside the frame are children of the static box itself, not of parent, as
    // wxWidgets expects for a wxStaticBoxSizer.
    scheduleOn = new wxCheckBox(box->GetStaticBox(), wxID_ANY, "Only notify between : ");
    auto* times = new wxBoxSizer(wxHORIZONTAL);
    start = new CTimeCtrl(box->GetStaticBox(), wxID_ANY);
    end = new CTimeCtrl(box->GetStaticBox(), wxID_ANY);
    times->Add(start);
    times->Add(new wxStaticText(box->GetStaticBox(), wxID_ANY, " and : "), 0,
               wxALIGN_CENTER_VERTICAL);
    times->Add(end);
    auto* dayRow = new wxBoxSizer(wxHORIZONTAL);
    for (size_t d = 0; d < 7; ++d) {
        days[d] = new wxCheckBox(box->GetStaticBox(), wxID_ANY, kDayBoxes[d]);
        days[d]->Bind(wxEVT_CHECKBOX, [changed](wxCommandEvent&) { changed(); });
        dayRow->Add(days[d], 0, wxRIGHT, 4);
    }
    box->Add(scheduleOn, 0, wxBOTTOM, 4);
    box->Add(times, 0, wxBOTTOM, 4);
    box->Add(dayRow);
    // The tick box also switches the times and days on or off, so the rule is applied before the
    // change is reported.
    scheduleOn->Bind(wxEVT_CHECKBOX, [this, changed](wxCommandEvent&) {
        ApplyScheduleRule();
        changed();
    });
    start->Bind(wxEVT_TEXT, [changed](wxCommandEvent&) { changed(); });
    end->Bind(wxEVT_TEXT, [changed](wxCommandEvent&) { changed(); });
    row->Add(box, 1);
    into->Add(row, 0, wxEXPAND | wxALL, 8);
}

// Each level is set or deselected explicitly, because the list allows multiple selection and would
// otherwise keep what an earlier call had selected.
void LevelsAndSchedule::Show(const std::array<bool, kAlertLevels>& sel, const Schedule& s) {
    for (int i = 0; i < kAlertLevels; ++i)
        if (sel[static_cast<size_t>(i)]) levels->SetSelection(i);
        else levels->Deselect(i);
    // Selecting scrolls the list to the last selected level: it opens on
    // its first levels.
    levels->SetFirstItem(0);
    scheduleOn->SetValue(s.on);
    ShowTime(start, s.start);
    ShowTime(end, s.end);
    for (size_t d = 0; d < 7; ++d) days[d]->SetValue(s.days[d]);
    // Setting the tick box from code raises no event, so its handler does not run and the rule has
    // to be applied here.
    ApplyScheduleRule();
}

// The times and days are read even when the schedule is off and its controls are disabled. Leaving
// them out of the stored form is the work of StoreSchedule.
void LevelsAndSchedule::Read(std::array<bool, kAlertLevels>& sel, Schedule& s) const {
    for (int i = 0; i < kAlertLevels; ++i) sel[static_cast<size_t>(i)] = levels->IsSelected(i);
    s.on = scheduleOn->GetValue();
    s.start = TimeText(start);
    s.end = TimeText(end);
    for (size_t d = 0; d < 7; ++d) s.days[d] = days[d]->GetValue();
}

// Only enables or disables: the times and days keep their values, so ticking the box again brings
// back the schedule that was there.
void LevelsAndSchedule::ApplyScheduleRule() {
    const bool on = scheduleOn->GetValue();
    start->Enable(on);
    end->Enable(on);
    for (wxCheckBox* d : days) d->Enable(on);
}

void LevelsAndSchedule::SelectAll(bool on) {
    for (int i = 0; i < kAlertLevels; ++i)
        if (on) levels->SetSelection(i);
        else levels->Deselect(i);
}

// ---- CAddContactDlg -----------------------------------------------------------------

CAddContactDlg::CAddContactDlg(wxWindow* parent, const AddContactDlgModel& model)
    : wxDialog(parent, wxID_ANY, "Notify a New Administrator"), model_(model), prompter_(this) {
    // Passed to every input control of the dialog. While loading_ is set nothing counts as an
    // edit, so events raised by building and filling the controls do not mark the model as
    // changed.
    auto changed = [this] {
        if (!loading_) model_.changed = true;
    };
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* radios = new wxBoxSizer(wxHORIZONTAL);
    useEmail = new wxRadioButton(this, wxID_ANY, "Use E-mail ", wxDefaultPosition,
                                 wxDefaultSize, wxRB_GROUP);
    useNetSend = new wxRadioButton(this, wxID_ANY, "Use Network Messaging (NetSend)");
    radios->Add(useEmail, 0, wxRIGHT, 12);
    radios->Add(useNetSend);
    top->Add(radios, 0, wxALL, 8);
    top->Add(new wxStaticText(this, wxID_ANY,
                              "Please enter the user's E-mail Address/NetworkID ..."),
             0, wxLEFT | wxRIGHT, 8);
    address = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(360, -1));
    address->SetMaxLength(255);
    top->Add(address, 0, wxEXPAND | wxALL, 8);
    auto* grid = new wxFlexGridSizer(2, 4, 6);
    grid->AddGrowableCol(1);
    // With the terminator place taken off by Box, these take 49 characters for the server, 8
    // digits for the port and 49 characters for the sender.
    server = Box(this, grid, "E-mail Server (SMTP) Name : ", 50);
    port = Box(this, grid, "using port : ", 9, 0, wxSize(80, -1));
    // Filters what is typed, so that only digits get into the port box.
    port->SetValidator(wxTextValidator(wxFILTER_DIGITS));
    sender = Box(this, grid, "Send e-mail from : ", 50);
    top->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    ls.Create(this, top, changed);
    dailyReport = new wxCheckBox(this, wxID_ANY, "Send daily summary report to this user ");
    top->Add(dailyReport, 0, wxLEFT | wxRIGHT | wxBOTTOM, 8);
    top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL | wxHELP), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);

    for (wxTextCtrl* t : {address, server, port, sender})
        t->Bind(wxEVT_TEXT, [changed](wxCommandEvent&) { changed(); });
    dailyReport->Bind(wxEVT_CHECKBOX, [changed](wxCommandEvent&) { changed(); });
    // Both radio buttons run the same rule, which looks at useEmail alone and so gives the same
    // result whichever of them raised the event.
    useEmail->Bind(wxEVT_RADIOBUTTON, [this, changed](wxCommandEvent&) {
        ApplyTypeRule();
        changed();
    });
    useNetSend->Bind(wxEVT_RADIOBUTTON, [this, changed](wxCommandEvent&) {
        ApplyTypeRule();
        changed();
    });
    // The handler does not call Skip, so the standard one that would close the dialog on OK is not
    // reached. Only TryOK decides whether it closes.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { TryOK(); }, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        twRVUTL_LaunchHelpFile(this, "#AddingaNewAdministrator", 1, prompter_);
    }, wxID_HELP);
    // Links the field codes to this dialog's controls, so that a refusal raised by the model,
    // which knows no windows, can point at the right box.
    prompter_.Bind(ToField(AlertingField::ContactAddress), address);
    prompter_.Bind(ToField(AlertingField::ContactPort), port);
    prompter_.Bind(ToField(AlertingField::ContactSender), sender);

    // Initialisation.
    (model_.email ? useEmail : useNetSend)->SetValue(true);
    // ChangeValue, unlike SetValue, sends no text event, so filling the boxes does not run the
    // handlers bound above.
    address->ChangeValue(W(model_.address));
    server->ChangeValue(W(model_.server));
    port->ChangeValue(W(model_.port));
    sender->ChangeValue(W(model_.sender));
    dailyReport->SetValue(model_.dailyReport);
    // An empty address means a new administrator: the list then opens with no level selected,
    // whatever the model holds, and the user has to choose. The schedule is taken from the model
    // in both cases.
    ls.Show(model_.address.empty() ? std::array<bool, kAlertLevels>{} : model_.levels,
            model_.schedule);
    // Has to follow the filling of the boxes, since for network messages it empties the server,
    // port and sender again. Selecting the radio button from code raised no event that would have
    // done it.
    ApplyTypeRule();
    address->SetFocus();
    // Clears the mark before loading_ is released, so the dialog starts as unchanged and the next
    // edit is the first to count.
    model_.changed = false;
    loading_ = false;
}

// The e-mail fields are emptied as well as disabled when network messages are chosen, so TryOK
// cannot read leftovers from them. Switching back to e-mail enables them but does not bring the
// old texts back.
void CAddContactDlg::ApplyTypeRule() {
    const bool email = useEmail->GetValue();
    if (!email) {
        dailyReport->SetValue(false);
        for (wxTextCtrl* t : {server, port, sender}) t->ChangeValue("");
    }
    dailyReport->Enable(email);
    for (wxTextCtrl* t : {server, port, sender}) t->Enable(email);
}

// Copies every control into the model before the check, so after a refusal the model already holds
// what is on the screen. The dialog then stays open, and the next OK reads everything again.
bool CAddContactDlg::TryOK() {
    model_.email = useEmail->GetValue();
    model_.address = U(address->GetValue());
    model_.server = U(server->GetValue());
    model_.port = U(port->GetValue());
    model_.sender = U(sender->GetValue());
    model_.dailyReport = dailyReport->GetValue();
    ls.Read(model_.levels, model_.schedule);
    if (!model_.OnOK(prompter_)) return false;
    if (model_.server.empty()) port->ChangeValue("");
    // EndModal is valid only inside ShowModal. A runner set through SetDialogRunner may work on
    // the dialog without showing it modally, and then the return value alone tells the outcome.
    if (IsModal()) EndModal(wxID_OK);
    return true;
}

// ---- CMessageSettingsDlg -------------------------------------------------------------

CMessageSettingsDlg::CMessageSettingsDlg(wxWindow* parent, const MessageSettingsDlgModel& model)
    : wxDialog(parent, wxID_ANY, "Tarnwell Ravelin Monitor - E-mail & Network Message Settings"),
      model_(model), prompter_(this) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(2, 6, 6);
    grid->AddGrowableCol(1);
    // Box takes one off each limit: 49 characters for the server, 259 for the title and 599 for
    // the text.
    netSendServer = Box(this, grid, "Network Message Server : ", 50);
    title = Box(this, grid, "Title of E-mail Alerts : ", 260, 0, wxSize(360, -1));
    message = Box(this, grid, "Text of E-mail or Network Alerts : ", 600, wxTE_MULTILINE,
                  wxSize(360, 140));
    top->Add(grid, 1, wxEXPAND | wxALL, 8);
    top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);
    // Filled before the text handlers are bound and with ChangeValue, which sends no event, so the
    // starting texts are not taken for edits.
    netSendServer->ChangeValue(W(model_.netSendServer));
    title->ChangeValue(W(model_.titleText));
    message->ChangeValue(W(model_.messageText));
    for (wxTextCtrl* t : {netSendServer, title, message})
        t->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
            if (!loading_) model_.changed = true;
        });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { TryOK(); }, wxID_OK);
    loading_ = false;
}

// Works as in the contact dialog: the model gets the texts first, and its OnOK decides whether the
// dialog may close.
bool CMessageSettingsDlg::TryOK() {
    model_.netSendServer = U(netSendServer->GetValue());
    model_.titleText = U(title->GetValue());
    model_.messageText = U(message->GetValue());
    if (!model_.OnOK(prompter_)) return false;
    if (IsModal()) EndModal(wxID_OK);
    return true;
}

// ---- CAddScriptDlg ----------------------------------------------------------------

CAddScriptDlg::CAddScriptDlg(wxWindow* parent, const AddScriptDlgModel& model)
    : wxDialog(parent, wxID_ANY, "Run a New Alert Engine File or Script "), model_(model),
      prompter_(this) {
    auto changed = [this] {
        if (!loading_) model_.changed = true;
    };
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY,
                              "Please enter the full path and name of the file or script to run."),
             0, wxALL, 8);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    path = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(380, -1));
    path->SetMaxLength(255);
    browse = new wxButton(this, wxID_ANY, "...", wxDefaultPosition, wxSize(36, -1));
    row->Add(path, 1, wxRIGHT, 4);
    row->Add(browse);
    top->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    auto* typeRow = new wxBoxSizer(wxHORIZONTAL);
    wxArrayString kinds;
    // The position in ScriptKinds is what typeIndex stores, so the list has to keep that order and
    // leave no kind out.
    for (const ScriptKind& k : ScriptKinds()) kinds.Add(k.listEntry);
    type = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, kinds);
    edit = new wxButton(this, wxID_ANY, "Edit ...");
    typeRow->Add(type, 1, wxRIGHT, 4);
    typeRow->Add(edit);
    top->Add(typeRow, 0, wxEXPAND | wxALL, 8);
    ls.Create(this, top, changed);
    top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL | wxHELP), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);

    // Runs for typing and for a path chosen with the browse button. An empty path always disables
    // the edit button, while a filled one enables it only when no remote server is selected.
    path->Bind(wxEVT_TEXT, [this, changed](wxCommandEvent&) {
        changed();
        // A remote server keeps the button as it is (disabled).
        if (path->GetValue().empty()) edit->Enable(false);
        else if (!RemoteSelected()) edit->Enable(true);
    });
    type->Bind(wxEVT_CHOICE, [changed](wxCommandEvent&) { changed(); });
    browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        wxFileDialog fd(this, "Select a file", "", "",
                        "Batch Files (*.bat)|*.bat|VBScrit Files (*.vbs)|*.vbs|Text Files "
                        "(*.txt)|*.txt|All Files (*.*)|*.*",
                        wxFD_OPEN);
        // SetValue is used on purpose here: its text event marks the model as changed and updates
        // the edit button, which ChangeValue would not do. A cancelled file dialog leaves the path
        // alone.
        if (fd.ShowModal() == wxID_OK) path->SetValue(fd.GetPath());
    });
    edit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnEdit(); });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { TryOK(); }, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        twRVUTL_LaunchHelpFile(this, "#AddingaNewAlertEngineFile", 1, prompter_);
    }, wxID_HELP);
    prompter_.Bind(ToField(AlertingField::ScriptPath), path);

    path->ChangeValue(W(model_.command));
    type->SetSelection(model_.typeIndex);
    // As with a new administrator, an empty command opens the level list with nothing selected.
    ls.Show(model_.command.empty() ? std::array<bool, kAlertLevels>{} : model_.levels,
            model_.schedule);
    // Filling the path with ChangeValue did not run the handler that switches this button, so its
    // first state comes from the model.
    edit->Enable(model_.EditEnabled());
    model_.changed = false;
    loading_ = false;
}

// Shared by OnEdit and TryOK, so both work on what the screen shows. GetSelection returns -1 when
// nothing is chosen, which becomes 0, the first kind, so that the index is never negative.
void CAddScriptDlg::Read() {
    model_.command = U(path->GetValue());
    model_.typeIndex = std::max(0, type->GetSelection());
    ls.Read(model_.levels, model_.schedule);
}

// The model is brought up to date first, because the file to edit depends on what is entered now.
// An empty name means there is nothing to open. The editor's result is not needed, since it saves
// the text itself before it closes.
void CAddScriptDlg::OnEdit() {
    Read();
    const std::string file = model_.FileToEdit(prompter_);
    if (file.empty()) return;
    CEditScriptDlg ed(this, file, model_.typeIndex);
    RunDialog(ed);
}

bool CAddScriptDlg::TryOK() {
    Read();
    if (!model_.OnOK(prompter_)) return false;
    if (IsModal()) EndModal(wxID_OK);
    return true;
}

// ---- CEditScriptDlg ---------------------------------------------------------------

CEditScriptDlg::CEditScriptDlg(wxWindow* parent, const std::string& fileName, int typeIndex)
    : wxDialog(parent, wxID_ANY, "Edit File or Script", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    // Both values are set before GroupTitle and Load are called, as the model gets them in no
    // other way.
    model_.fileName = fileName;
    model_.typeIndex = typeIndex;
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, W(model_.GroupTitle()));
    group = box->GetStaticBox();
    // Long lines scroll sideways instead of wrapping, so each line on the screen is one line of
    // the script.
    text = new wxTextCtrl(group, wxID_ANY, "", wxDefaultPosition, wxSize(620, 380),
                          wxTE_MULTILINE | wxHSCROLL | wxTE_DONTWRAP);
    text->SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE)));
    box->Add(text, 1, wxEXPAND);
    box->Add(new wxStaticText(group, wxID_ANY,
                              "Placemarkers: <$$ERROR> the alert's text, <$$SERVER> the server's "
                              "name,\n<$$TIMELOGGED> the time the alert was logged"),
             0, wxTOP, 6);
    top->Add(box, 1, wxEXPAND | wxALL, 8);
    top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);
    WxPrompter prompter(this);
    // A scripted prompter, when there is one, goes before the window's own. The local prompter
    // ends with the constructor, so it serves this load only.
    model_.Load(*(ScriptedPrompter() ? ScriptedPrompter() : &prompter));
    // The box shows lines; saving ends each one in CR LF again.
    std::string shown;
    shown.reserve(model_.text.size());
    // Drops each CR, so "a\r\nb" is shown as "a\nb" and the control gets plain line ends.
    for (char c : model_.text)
        if (c != '\r') shown += c;
    text->ChangeValue(W(shown));
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { TryOK(); }, wxID_OK);
}

// When Save fails the dialog stays open, so the typed text is still there for another try.
bool CEditScriptDlg::TryOK() {
    model_.text = U(text->GetValue());
    if (!model_.Save()) return false;
    if (IsModal()) EndModal(wxID_OK);
    return true;
}

// ---- The test dialogs --------------------------------------------------------------

CTestDlg::CTestDlg(wxWindow* parent, const char* title, const char* intro, Run run,
                   bool viewLogEnabled)
    : wxDialog(parent, wxID_ANY, title), run_(std::move(run)), prompter_(this), timer_(this) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, intro), 0, wxALL, 8);
    list = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(520, 240), 0, nullptr,
                         wxLB_SINGLE | wxLB_HSCROLL | wxLB_ALWAYS_SB);
    top->Add(list, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    auto* ok = new wxButton(this, wxID_OK, "OK");
    ok->SetDefault();  // Enter closes the dialog, as OK does
    buttons->Add(ok, 0, wxRIGHT, 6);
    // Uses the cancel id, so that Escape reaches the same handler as a click. It does not close
    // the dialog, because that handler never calls Skip.
    viewLog = new wxButton(this, wxID_CANCEL, "View Log ...");
    buttons->Add(viewLog);
    top->Add(buttons, 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);
    viewLog->Enable(viewLogEnabled);
    // Escape and the button both show the log; the dialog stays open.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnViewLog(); }, wxID_CANCEL);
    // Outside a modal loop EndModal may not be called, so OK only hides the window then.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (IsModal()) EndModal(wxID_OK);
        else Hide();
    }, wxID_OK);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        timer_.Stop();
        RunTest();
    });
    // The test starts half a second after construction, which gives the dialog time to appear: the
    // run occupies the event handler until it is over.
    timer_.StartOnce(500);
}

void CTestDlg::RunTest() {
    // The test runs once per dialog, whether started by the timer or by a direct call. The flag is
    // set before the run, so a second call during it returns at once.
    if (started_) return;
    started_ = true;
    // Each line the test reports is added and scrolled into view. Update repaints the list
    // straight away, since normal painting would wait until the run has returned to the event
    // loop.
    run_([this](const std::string& line) {
        list->Append(W(line));
        list->SetFirstItem(static_cast<int>(list->GetCount()) - 1);
        list->Update();
    });
    // Set only after run_ has returned, so started_ without finished_ means the test is still
    // running.
    finished_ = true;
}

void CTestDlg::OnViewLog() {
    // The test's lines are in the utility's own log ("LogFile").
    if (!viewLog->IsEnabled()) return;
    // The path is asked for on each click, so it is the log in use at that moment, not the one
    // from when the dialog was built.
    const std::string path = log::CurrentLogPath();
    ReportOpenFailure(OpenTextFile(path), path, prompter_);
}

}  // namespace twrv::config
