// The property sheet.
#include "config/sheet.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include <algorithm>

#include "config/alerting_page_wnd.h"
#include "config/cfg_shell.h"
#include "config/gui_icons.h"
#include "config/logging_page_wnd.h"
#include "config/performance_page_wnd.h"
#include "config/settings_page_wnd.h"

namespace twrv::config {

namespace {
constexpr int kIdReports = wxID_HIGHEST + 60;
constexpr int kIdStartStop = wxID_HIGHEST + 61;
constexpr int kIdLogFile = wxID_HIGHEST + 62;
constexpr const char* kCancelQuestion = "Are you sure you wish to cancel any changes made...\n";
constexpr const char* kCancelCaption = "Cancel Changes Now";

// An icon button's picture, with a greyed copy for its disabled state: the
// toolkit dims a disabled picture only faintly, so a disabled button would
// look like one that ignores its click.
void SetIconBitmaps(wxBitmapButton* button, IconKind kind) {
    const wxBitmap bmp = MakeIconBitmap(kind);
    button->SetBitmap(bmp);
    button->SetBitmapDisabled(bmp.ConvertToDisabled());
}

// A 25x23 button leaves a 16-pixel picture 7 pixels of width inside the
// theme's padding (8 each side), cutting it to its middle: the icon
// buttons go without it.
class IconButton : public wxBitmapButton {
public:
    IconButton(wxWindow* parent, int id, IconKind kind)
        : wxBitmapButton(parent, id, MakeIconBitmap(kind), wxDefaultPosition, wxDefaultSize,
                         wxBU_EXACTFIT) {
#ifdef __WXGTK3__
        GTKApplyCssStyle("* { padding: 0; }");
#endif
        SetIconBitmaps(this, kind);
    }
};
}  // namespace

void CServiceProgressDlg::Show(const std::string& text) {
    Close();
    dlg_ = new wxDialog(owner_, wxID_ANY, "Tarnwell Ravelin Monitor ...", wxDefaultPosition,
                        wxDefaultSize, wxCAPTION);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(dlg_, wxID_ANY, MakeIconBitmap(IconKind::App, 32)), 0,
             wxALL | wxALIGN_CENTER_VERTICAL, 10);
    auto* label = new wxStaticText(dlg_, wxID_ANY, wxString::FromUTF8(text));
    row->Add(label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    dlg_->SetSizerAndFit(row);
    FitTitle(dlg_);
    dlg_->CentreOnScreen();
    paints_ = 0;
    dlg_->Bind(wxEVT_PAINT, [this](wxPaintEvent& e) {
        ++paints_;
        e.Skip();
    });
    dlg_->Show();
    // A new window appears only once the window system has mapped and
    // exposed it, which needs the event loop: pumped here until it has been
    // painted (or the wait is over), since the operation that follows keeps
    // the loop busy.
    const wxLongLong end = wxGetLocalTimeMillis() + kShowWaitMs;
    while (paints_ == 0 && wxGetLocalTimeMillis() < end) {
        Pump();
        if (paints_ == 0) wxMilliSleep(5);
    }
}

void CServiceProgressDlg::Pump() {
    if (!dlg_) return;
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_UI);
    else if (wxTheApp)
        wxTheApp->Yield(true);
    dlg_->Update();
}

void CServiceProgressDlg::Close() {
    if (!dlg_) return;
    dlg_->Destroy();
    dlg_ = nullptr;
}

CRavelinMonitorSheet::CRavelinMonitorSheet(wxWindow* parent, CServiceController& controller)
    : controller_(controller), progress_(this), prompter_(this), timer_(this) {
    Create(parent, wxID_ANY, wxString::FromUTF8(SheetTitle(SelectedServer())));
    SetIcon(MakeAppIcon());
    CServiceController::Seams seams;
    seams.progress = &progress_;
    seams.prompter = &prompter_;
    controller_.SetSeams(seams);

    CreateButtons(wxOK | wxCANCEL | wxAPPLY | wxHELP);
    // Only the pages that are built are added, in their index order.
    performance_ = new CMonitorPerformancePage(GetBookCtrl(), [this] { SetModified(); });
    logging_ = new CMonitorLoggingPage(GetBookCtrl(), [this] { SetModified(); });
    alerting_ = new CMonitorAlertingPage(GetBookCtrl(), [this] { SetModified(); });
    settings_ = new CHTMLLoggingPage(GetBookCtrl(), [this] { SetModified(); });
    GetBookCtrl()->AddPage(performance_, "Performance", true);
    GetBookCtrl()->AddPage(logging_, "Logging", false);
    GetBookCtrl()->AddPage(alerting_, "Alerting", false);
    GetBookCtrl()->AddPage(settings_, "Settings", false);
    pages_ = {performance_, logging_, alerting_, settings_};
    performance_->OnInitDialog();
    logging_->OnInitDialog();
    alerting_->OnInitDialog();
    settings_->OnInitDialog();
    created_ = {pages_.front()->PageIndex()};
    LayoutDialog();

    reports_ = new IconButton(this, kIdReports, IconKind::Reports);
    startStop_ = new IconButton(this, kIdStartStop, IconKind::Start);
    logFile_ = new IconButton(this, kIdLogFile, IconKind::LogFile);
    reports_->SetName("Reports...");
    reports_->SetToolTip("Reports...");
    logFile_->SetName("Display Log File...");
    logFile_->SetToolTip("Display Log File...");
    startStop_->SetName(startStopText_);
    PlaceIconButtons();
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        CallAfter([this] { PlaceIconButtons(); });
    });

    if (wxWindow* apply = FindWindow(wxID_APPLY)) apply->Enable(false);
    RefreshServiceButtons();
    logFile_->Enable(!RemoteSelected());
    if (wxWindow* ok = FindWindow(wxID_OK)) ok->SetFocus();

    Bind(wxEVT_BUTTON, &CRavelinMonitorSheet::OnApplyButton, this, wxID_APPLY);
    Bind(wxEVT_BUTTON, &CRavelinMonitorSheet::OnOKButton, this, wxID_OK);
    Bind(wxEVT_BUTTON, &CRavelinMonitorSheet::OnCancelButton, this, wxID_CANCEL);
    Bind(wxEVT_BUTTON, &CRavelinMonitorSheet::OnStartStop, this, kIdStartStop);
    Bind(wxEVT_BUTTON, &CRavelinMonitorSheet::OnReports, this, kIdReports);
    Bind(wxEVT_BUTTON, &CRavelinMonitorSheet::OnDisplayLog, this, kIdLogFile);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (SheetPageWindow* page = PageAt(GetBookCtrl()->GetSelection()))
            twRVUTL_LaunchHelpFile(this, page->HelpAnchor(), 1, prompter_);
    }, wxID_HELP);
    Bind(wxEVT_TIMER, &CRavelinMonitorSheet::OnStatusTimer, this);
    Bind(wxEVT_CLOSE_WINDOW, &CRavelinMonitorSheet::OnClose, this);
    GetBookCtrl()->Bind(wxEVT_BOOKCTRL_PAGE_CHANGING, &CRavelinMonitorSheet::OnPageChanging,
                        this);
    GetBookCtrl()->Bind(wxEVT_BOOKCTRL_PAGE_CHANGED, &CRavelinMonitorSheet::OnPageChanged,
                        this);
    timer_.Start(kStatusTimerMs);
}

CRavelinMonitorSheet::~CRavelinMonitorSheet() {
    timer_.Stop();
    progress_.Close();
}

void CRavelinMonitorSheet::PlaceIconButtons() {
    // A row at the bottom left: 25 by 23, 6 from the left, 7 above the
    // bottom, each next one 31 further right.
    const wxSize client = GetClientSize();
    int x = 6;
    for (wxBitmapButton* b : {reports_, startStop_, logFile_}) {
        if (!b) continue;
        b->SetSize(x, client.GetHeight() - 7 - 23, 25, 23);
        b->Raise();
        x += 31;
    }
    // The platform puts Help at the left end of the button row: it moves
    // right of the icon buttons so that none covers another.
    if (wxWindow* help = FindWindow(wxID_HELP)) {
        const wxRect r = help->GetRect();
        if (r.x < x + 6) help->Move(x + 6, r.y);
    }
}

void CRavelinMonitorSheet::SetStartStop(bool running) {
    startStopText_ = running ? "Stop..." : "Start...";
    startStop_->SetName(startStopText_);
    startStop_->SetToolTip(startStopText_);
    SetIconBitmaps(startStop_, running ? IconKind::Stop : IconKind::Start);
    reports_->Enable(running);
}

void CRavelinMonitorSheet::RefreshServiceButtons() { SetStartStop(controller_.IsRunning() == 1); }

void CRavelinMonitorSheet::OnStatusTimer(wxTimerEvent&) { RefreshServiceButtons(); }

void CRavelinMonitorSheet::OnStartStop(wxCommandEvent&) {
    const bool running = controller_.IsRunning() == 1;
    if (startStopText_ == "Stop...") {
        if (!running || controller_.StopServer()) SetStartStop(false);
    } else {
        if (running || controller_.StartServer()) SetStartStop(true);
    }
}

void CRavelinMonitorSheet::OnReports(wxCommandEvent&) { OpenReports(prompter_); }
void CRavelinMonitorSheet::OnDisplayLog(wxCommandEvent&) { DisplayLogFile(prompter_); }

bool CRavelinMonitorSheet::ApplyEnabled() const {
    const wxWindow* apply = FindWindow(wxID_APPLY);
    return apply && apply->IsEnabled();
}

void CRavelinMonitorSheet::SetModified() {
    if (wxWindow* apply = FindWindow(wxID_APPLY)) apply->Enable(true);
}

SheetPageWindow* CRavelinMonitorSheet::PageAt(int selection) const {
    if (selection < 0 || selection >= static_cast<int>(pages_.size())) return nullptr;
    return pages_[static_cast<size_t>(selection)];
}

void CRavelinMonitorSheet::OnPageChanging(wxBookCtrlEvent& event) {
    SheetPageWindow* page = PageAt(event.GetOldSelection());
    if (!page || page->OnKillActive()) return;
    event.Veto();
    // GTK may already have switched tabs when the change came from code:
    // the refused page is put back on show.
    const int old = event.GetOldSelection();
    CallAfter([this, old] {
        if (GetBookCtrl()->GetSelection() != old)
            GetBookCtrl()->ChangeSelection(static_cast<size_t>(old));
    });
}

void CRavelinMonitorSheet::OnPageChanged(wxBookCtrlEvent& event) {
    event.Skip();
    SheetPageWindow* page = PageAt(event.GetSelection());
    if (!page) return;
    if (std::find(created_.begin(), created_.end(), page->PageIndex()) == created_.end())
        created_.push_back(page->PageIndex());
    page->OnSetActive();
}

bool CRavelinMonitorSheet::ApplyAll() {
    // The page on show is checked before anything is written.
    SheetPageWindow* current = PageAt(GetBookCtrl()->GetSelection());
    if (current && !current->OnKillActive()) return false;
    ApplySheet sheet;
    sheet.createdPages = created_;
    sheet.applyEnabled = ApplyEnabled();
    sheet.restart = [this] { return controller_.RestartServer() == 1; };
    // Every page shown at least once saves, in index order; the last of
    // them does the apply completion.
    for (SheetPageWindow* page : pages_) {
        if (std::find(created_.begin(), created_.end(), page->PageIndex()) == created_.end())
            continue;
        if (!page->OnApply(sheet)) return false;
    }
    if (wxWindow* apply = FindWindow(wxID_APPLY)) apply->Enable(false);
    return true;
}

void CRavelinMonitorSheet::OnApplyButton(wxCommandEvent&) { ApplyAll(); }

void CRavelinMonitorSheet::Finish(int code) {
    timer_.Stop();
    if (IsModal())
        EndModal(code);
    else {
        SetReturnCode(code);
        Hide();
    }
}

void CRavelinMonitorSheet::OnOKButton(wxCommandEvent&) {
    if (ApplyAll()) Finish(wxID_OK);
}

void CRavelinMonitorSheet::OnCancelButton(wxCommandEvent&) {
    if (ApplyEnabled() && ShowMessage(this, kCancelQuestion, kCancelCaption, Icon::Question,
                                      Buttons::YesNo) != Answer::Yes)
        return;
    Finish(wxID_CANCEL);
}

void CRavelinMonitorSheet::OnClose(wxCloseEvent& event) {
    if (event.CanVeto() && ApplyEnabled() &&
        ShowMessage(this, kCancelQuestion, kCancelCaption, Icon::Question, Buttons::YesNo) !=
            Answer::Yes) {
        event.Veto();
        return;
    }
    Finish(wxID_CANCEL);
}

}  // namespace twrv::config
