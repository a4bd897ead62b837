// CRavelinMonitorSheet: the property sheet with the pages that are built,
// its three icon buttons, the status timer, the cancel confirmation and the
// apply; and CServiceProgressDlg, the small window of the service
// controller.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/bookctrl.h>
#include <wx/dialog.h>
#include <wx/propdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

#include "config/gui_prompter.h"
#include "config/service_controller.h"
#include "config/sheet_page.h"

namespace twrv::config {

class CHTMLLoggingPage;
class CMonitorAlertingPage;
class CMonitorLoggingPage;
class CMonitorPerformancePage;

class CServiceProgressDlg : public ServiceProgress {
public:
    explicit CServiceProgressDlg(wxWindow* owner) : owner_(owner) {}
    ~CServiceProgressDlg() override { Close(); }
    void Show(const std::string& text) override;
    void Close() override;
    // Lets the display repaint: paint and other window-system events only,
    // never the administrator's input, which waits for the operation.
    void Pump() override;
    // The window shown now (nullptr when none) and how often its text has
    // been painted.
    wxDialog* Window() const { return dlg_; }
    int Paints() const { return paints_; }

    // How long Show waits for the window to be painted.
    static constexpr int kShowWaitMs = 100;

private:
    wxWindow* owner_;
    wxDialog* dlg_ = nullptr;
    int paints_ = 0;
};

class CRavelinMonitorSheet : public wxPropertySheetDialog {
public:
    static constexpr int kStatusTimerMs = 20000;

    // controller: the service controller the sheet uses (given the server).
    CRavelinMonitorSheet(wxWindow* parent, CServiceController& controller);
    ~CRavelinMonitorSheet() override;

    // The handlers (public so tests can drive them).
    void OnApplyButton(wxCommandEvent& event);
    void OnOKButton(wxCommandEvent& event);
    void OnCancelButton(wxCommandEvent& event);
    void OnStartStop(wxCommandEvent& event);
    void OnReports(wxCommandEvent& event);
    void OnDisplayLog(wxCommandEvent& event);
    void OnStatusTimer(wxTimerEvent& event);
    // Refreshes the Start/Stop button and Reports from the service status.
    void RefreshServiceButtons();

    CHTMLLoggingPage* SettingsPageWindow() const { return settings_; }
    CMonitorAlertingPage* AlertingPageWindow() const { return alerting_; }
    CMonitorLoggingPage* LoggingPageWindow() const { return logging_; }
    CMonitorPerformancePage* PerformancePageWindow() const { return performance_; }
    wxBitmapButton* ReportsButton() const { return reports_; }
    wxBitmapButton* StartStopButton() const { return startStop_; }
    wxBitmapButton* LogFileButton() const { return logFile_; }
    // The Start/Stop button's window text ("Start..." or "Stop...").
    const std::string& StartStopText() const { return startStopText_; }
    bool ApplyEnabled() const;
    wxTimer& StatusTimer() { return timer_; }

private:
    bool ApplyAll();
    void SetModified();
    void SetStartStop(bool running);
    void PlaceIconButtons();
    void OnClose(wxCloseEvent& event);
    void OnPageChanging(wxBookCtrlEvent& event);
    void OnPageChanged(wxBookCtrlEvent& event);
    SheetPageWindow* PageAt(int selection) const;
    void Finish(int code);

    CServiceController& controller_;
    CServiceProgressDlg progress_;
    WxPrompter prompter_;
    CHTMLLoggingPage* settings_ = nullptr;
    CMonitorAlertingPage* alerting_ = nullptr;
    CMonitorLoggingPage* logging_ = nullptr;
    CMonitorPerformancePage* performance_ = nullptr;
    // The pages in index order, and the indices of those shown at least once.
    std::vector<SheetPageWindow*> pages_;
    std::vector<int> created_;
    wxBitmapButton *reports_ = nullptr, *startStop_ = nullptr, *logFile_ = nullptr;
    std::string startStopText_ = "Start/Stop Server...";
    wxTimer timer_;
};

}  // namespace twrv::config
