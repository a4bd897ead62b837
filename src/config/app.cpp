// Start-up: logging, the server choice, the hidden frame and the sheet.
#include "config/app.h"

#include <wx/panel.h>

#include "config/cfg_shell.h"
#include "config/connect_dlg.h"
#include "config/gui_icons.h"
#include "config/gui_prompter.h"
#include "config/sheet.h"
#include "platform/host.h"

namespace twrv::config {

// Picks the server from the first command-line argument without a leading dash, or else from a
// dialog, then shows an iconized frame and runs the modal sheet. A cancelled dialog or a failed
// connection makes OnInit return false, which ends the program. Once the sheet is closed, the
// frame is closed too.
CMainFrame::CMainFrame() : wxFrame(nullptr, wxID_ANY, kAppTitle) {
    SetIcon(MakeAppIcon());
    new wxPanel(this);  // the empty child that fills the client area
}

std::string CommandLineServer(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') return argv[i];
    return "";
}

bool CConfigUtilityApp::OnInit() {
    FetchAndSetLogging();
    InstallDisplayHook();
    std::string server = CommandLineServer(argc, argv);
    if (server.empty()) {
        CConnectServerDlg dlg(nullptr);
        if (dlg.ShowModal() != wxID_OK) return false;
        SetSelectedServer(dlg.ServerName());
    } else if (IsLocalComputerName(server, platform::ComputerName())) {
        SetSelectedServer("");
    } else if (ConnectToServer(server) != 0) {
        ShowMessage(nullptr, kConnectFailedText, kConnectFailedCaption, Icon::Warning,
                    Buttons::Ok);
        return false;
    } else {
        SetSelectedServer(server);
    }
    frame_ = new CMainFrame();
    frame_->Show();
    frame_->Iconize(true);
    // ShowModal blocks, so the sheet waits until OnInit has returned and the event loop is
    // running.
    CallAfter([this] { RunSheet(); });
    return true;
}

void CConfigUtilityApp::RunSheet() {
    controller_.SetServer(SelectedServer());
    {
        // The inner block destroys the sheet before the frame it was given is closed.
        CRavelinMonitorSheet sheet(frame_, controller_);
        sheet.ShowModal();
    }
    frame_->Close(true);
}

}  // namespace twrv::config
