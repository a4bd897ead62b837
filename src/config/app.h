// CConfigUtilityApp and CMainFrame: the program's start-up and its hidden
// main window.
#pragma once

#include <wx/app.h>
#include <wx/frame.h>

#include <memory>

#include "config/service_controller.h"

namespace twrv::config {

class CMainFrame : public wxFrame {
public:
    CMainFrame();
};

class CConfigUtilityApp : public wxApp {
public:
    bool OnInit() override;

private:
    void RunSheet();
    CMainFrame* frame_ = nullptr;
    CServiceController controller_;
};

// The first plain argument of the command line ("" when none).
std::string CommandLineServer(int argc, char** argv);

}  // namespace twrv::config
