// The utility's windows under Xvfb (started here on a display it picks
// itself): the sheet opened on a real store, a value changed and applied
// with the restart question answered, the checks, the Web Security dialog,
// the cancel question and the Start/Stop button; screenshots of the sheet
// and of the Web Security dialog are saved (TWRV_SCREENSHOT_DIR, default
// the build directory). Each test runs in a process of its own with its
// own Xvfb: a second capture of the screen in one process can return the
// first one's picture.
#include <signal.h>
#include <sys/wait.h>

#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstring>
#include <filesystem>

#include "config/connect_dlg.h"
#include "config/gui_prompter.h"
#include "config/counter_browser_dlg.h"
#include "config/logging_page_wnd.h"
#include "config/performance_page_wnd.h"
#include "config/settings_page_wnd.h"
#include "config/sheet.h"
#include "config/web_security_dlg.h"
#include "config_test_env.h"
#include "xvfb.h"
#include "twRVREG/supervisor_password.h"

// The sanitizer build: what the toolkit's libraries keep until the process
// ends (font caches, the session bus, type registrations) is not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
           "leak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\nleak:libgio-2.0.so\n"
           "leak:libX11.so\nleak:libatk\n";
}

namespace twrv::config {
namespace {

using testing::ConfigFixture;
using testing::ScriptPrompter;

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.Start()) << "Xvfb could not be started";
        static int argc = 1;
        static char name[] = "twRVPerfCfg-test";
        static char* argv[] = {name, nullptr};
        // No wxIMPLEMENT_APP here: the GUI application object is made by
        // hand, or the library would start a console one without GTK.
        wxApp::SetInstance(new wxApp());
        // A failed assertion is a test failure, never a dialog that waits.
        wxSetAssertHandler([](const wxString& file, int line, const wxString&,
                              const wxString& cond, const wxString& msg) {
            ADD_FAILURE() << file << ":" << line << " " << cond << " " << msg;
        });
        ASSERT_TRUE(wxEntryStart(argc, argv));
        wxTheApp->CallOnInit();
        wxImage::AddHandler(new wxPNGHandler);
    }
    void TearDown() override {
        wxEntryCleanup();
        xvfb_.Stop();
    }

private:
    testing::Xvfb xvfb_;
};
const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

void Settle() {
    for (int i = 0; i < 20; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(10);
    }
}

void Screenshot(wxWindow* w, const std::string& name) {
    Settle();
    const char* dir = std::getenv("TWRV_SCREENSHOT_DIR");
    const std::string path = std::string(dir && *dir ? dir : TWRV_BUILD_DIR) + "/" + name;
    const wxRect r = w->GetScreenRect();
    wxBitmap bmp(r.width, r.height, 24);
    {
        wxScreenDC screen;
        wxMemoryDC mem(bmp);
        mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
    }
    EXPECT_TRUE(bmp.SaveFile(path, wxBITMAP_TYPE_PNG)) << path;
}

// A manager whose monitor state the test sets.
class FakeLink : public ServiceManagerLink {
public:
    FakeLink(uint32_t* state, int* restarts) : state_(state), restarts_(restarts) {}
    Open Attach() override { return Open::Ok; }
    bool Query(uint32_t& s) override { s = *state_; return true; }
    Start StartService() override { ++*restarts_; *state_ = 4; return Start::Ok; }
    bool StopService() override { *state_ = 1; return true; }
private:
    uint32_t* state_;
    int* restarts_;
};

class GuiTest : public ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        SetScriptedPrompter(&ui_);
        ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "MaxStoredMsgs", 100), kRegOk);
        ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "HTTPListenPortNo", 8090), kRegOk);
        ASSERT_EQ(twRVREG_WriteFlag(kProductKey, "EnableWebReports", 1), kRegOk);
        CServiceController::Seams seams;
        controller_.SetServer("");
        state_ = 1;
        link_ = [this](const std::string&) { return std::make_unique<FakeLink>(&state_, &starts_); };
    }
    void TearDown() override {
        SetScriptedPrompter(nullptr);
        ConfigFixture::TearDown();
    }
    // The sheet replaces the controller's seams with its own windows; the
    // manager link is put back in front of them.
    // Top-level windows go the platform's way (Destroy, then idle time), so
    // that none is left on the screen under the next test's windows.
    struct Destroyer {
        void operator()(wxWindow* w) const {
            w->Destroy();
            Settle();
        }
    };
    using SheetPtr = std::unique_ptr<CRavelinMonitorSheet, Destroyer>;
    SheetPtr OpenSheet() {
        SheetPtr sheet(new CRavelinMonitorSheet(nullptr, controller_));
        CServiceController::Seams s;
        s.link = link_;
        s.prompter = &ui_;
        s.sleep = [](int) {};
        controller_.SetSeams(s);
        sheet->RefreshServiceButtons();
        sheet->Show();
        Settle();
        return sheet;
    }
    // Shows the Settings page (the sheet opens on its first page).
    static void ShowSettings(CRavelinMonitorSheet& sheet) {
        sheet.GetBookCtrl()->SetSelection(3);
        Settle();
    }
    static void Click(wxWindow* target, int id) {
        wxCommandEvent e(wxEVT_BUTTON, id);
        e.SetEventObject(target);
        target->ProcessWindowEvent(e);
    }
    ScriptPrompter ui_;
    CServiceController controller_;
    uint32_t state_ = 1;
    int starts_ = 0;
    std::function<std::unique_ptr<ServiceManagerLink>(const std::string&)> link_;
};

TEST_F(GuiTest, OpenChangeApplyAndRestart) {
    auto sheet = OpenSheet();
    EXPECT_EQ(sheet->GetTitle(), "Tarnwell Ravelin Configuration Utility - Local Machine");
    ShowSettings(*sheet);
    CHTMLLoggingPage* page = sheet->SettingsPageWindow();
    EXPECT_EQ(page->maxStoredMsgs->GetValue(), "100");
    EXPECT_EQ(page->listenPort->GetValue(), "8090");
    EXPECT_TRUE(page->listenPort->IsEnabled());
    EXPECT_TRUE(page->webReports->GetValue());
    EXPECT_FALSE(sheet->ApplyEnabled());
    Screenshot(sheet.get(), "utility-settings.png");

    page->maxStoredMsgs->SetValue("250");  // typing marks the page modified
    EXPECT_TRUE(sheet->ApplyEnabled());
    ui_.answers = {Answer::Yes};
    Click(sheet.get(), wxID_APPLY);
    long n = 0;
    ASSERT_EQ(twRVREG_ReadNumber(kProductKey, "MaxStoredMsgs", &n, nullptr), kRegOk);
    EXPECT_EQ(n, 250);
    ASSERT_EQ(ui_.shown.size(), 1u) << ui_.Texts();
    EXPECT_EQ(ui_.shown[0].caption, "Apply Changes Now");
    EXPECT_EQ(starts_, 1);  // the restart started the monitor
    EXPECT_FALSE(sheet->ApplyEnabled());
}

TEST_F(GuiTest, ARefusedValueKeepsThePageAndWritesNothing) {
    auto sheet = OpenSheet();
    ShowSettings(*sheet);
    CHTMLLoggingPage* page = sheet->SettingsPageWindow();
    const std::string before = Store();
    page->maxStoredMsgs->SetValue("49");
    Click(sheet.get(), wxID_OK);
    EXPECT_TRUE(sheet->IsShown());
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, "The number of cached alerts must be 50 or more ...");
    EXPECT_EQ(Store(), before);

    // Cancel after a change asks first; No keeps the sheet.
    ui_.answers = {Answer::No, Answer::Yes};
    Click(sheet.get(), wxID_CANCEL);
    EXPECT_TRUE(sheet->IsShown());
    Click(sheet.get(), wxID_CANCEL);
    EXPECT_FALSE(sheet->IsShown());
    EXPECT_EQ(ui_.shown.back().caption, "Cancel Changes Now");
    EXPECT_EQ(Store(), before);
}

TEST_F(GuiTest, StartStopFollowsTheServiceStatus) {
    auto sheet = OpenSheet();
    EXPECT_EQ(sheet->StartStopText(), "Start...");
    EXPECT_FALSE(sheet->ReportsButton()->IsEnabled());
    EXPECT_TRUE(sheet->LogFileButton()->IsEnabled());
    state_ = 4;
    wxTimerEvent tick(sheet->StatusTimer());
    sheet->OnStatusTimer(tick);
    EXPECT_EQ(sheet->StartStopText(), "Stop...");
    EXPECT_TRUE(sheet->ReportsButton()->IsEnabled());
    wxCommandEvent click;
    sheet->OnStartStop(click);
    EXPECT_EQ(state_, 1u);
    EXPECT_EQ(sheet->StartStopText(), "Start...");
    sheet->OnStartStop(click);
    EXPECT_EQ(state_, 4u);
    EXPECT_EQ(sheet->StartStopText(), "Stop...");
    EXPECT_EQ(sheet->StartStopButton()->GetPosition().x, 6 + 31);
    EXPECT_EQ(sheet->StartStopButton()->GetSize(), wxSize(25, 23));
}

// The progress window is painted before the operation goes on, and keeps
// being painted while the stop wait lasts (here: a stop that stays pending
// for a few polls, the window damaged at the first pause).
TEST_F(GuiTest, TheProgressWindowIsPaintedAndRepaintedDuringTheStopWait) {
    class PendingLink : public ServiceManagerLink {
    public:
        Open Attach() override { return Open::Ok; }
        bool Query(uint32_t& s) override {
            s = ++queries_ < 4 ? 3 : 1;  // stop pending, then stopped
            return true;
        }
        Start StartService() override { return Start::Ok; }
        bool StopService() override { return true; }
        int queries_ = 0;
    };
    CServiceProgressDlg progress(nullptr);
    int shownPaints = -1, pauses = 0, paintsAtDamage = -1, paintsAtEnd = -1;
    CServiceController::Seams s;
    s.link = [](const std::string&) { return std::make_unique<PendingLink>(); };
    s.prompter = &ui_;
    s.progress = &progress;
    s.sleep = [&](int) {
        if (pauses++ == 0) {
            shownPaints = progress.Paints();
            paintsAtDamage = progress.Paints();
            progress.Window()->Refresh();
        }
        paintsAtEnd = progress.Paints();
        wxMilliSleep(2);
    };
    controller_.SetSeams(s);
    EXPECT_EQ(controller_.RestartServer(), 1);
    EXPECT_GT(shownPaints, 0);
    EXPECT_GT(paintsAtEnd, paintsAtDamage);
    EXPECT_GT(pauses, 100);  // slices of a pause, the window pumped between them
    EXPECT_EQ(progress.Window(), nullptr);
    EXPECT_TRUE(ui_.shown.empty()) << ui_.Texts();
}

TEST_F(GuiTest, WebSecurityDialogSetsANewPasswordAndTheAddressList) {
    auto sheet = OpenSheet();
    ShowSettings(*sheet);
    CHTMLLoggingPage* page = sheet->SettingsPageWindow();
    CWebSecurityDlg dlg(nullptr, 1, 5, "", {"192.168.1", "10.0.0.5"});
    sheet->Hide();
    dlg.Show();
    dlg.Move(0, 0);
    dlg.Raise();
    Screenshot(&dlg, "utility-web-security.png");
    sheet->Show();
    EXPECT_EQ(dlg.list->GetCount(), 2u);
    EXPECT_EQ(dlg.list->GetString(0), "10.0.0.5");
    dlg.AddressAdded("172.16");
    dlg.newPassword->SetValue("Tr1cky pass");
    dlg.confirm->SetValue("Tr1cky pass");
    Click(&dlg, wxID_OK);
    ASSERT_TRUE(ui_.shown.empty()) << ui_.Texts();
    EXPECT_EQ(dlg.newPassword->GetValue(), "Tr1cky pass");  // the box itself is left alone
    page->TakeWebSecurity(dlg.Model());
    EXPECT_TRUE(sheet->ApplyEnabled());
    ui_.answers = {Answer::No};
    Click(sheet.get(), wxID_APPLY);
    std::string hash;
    ASSERT_TRUE(reg::ReadSupervisorPasswordHash(hash));
    EXPECT_TRUE(reg::VerifySupervisorPassword("Tr1cky pass", hash));
    EXPECT_EQ(SettingsPage::GetWordListFromREG(),
              (std::vector<std::string>{"10.0.0.5", "172.16", "192.168.1"}));
    EXPECT_EQ(Store().find("Tr1cky"), std::string::npos);
    EXPECT_EQ(LogText().find("Tr1cky"), std::string::npos);
    dlg.Hide();
}

TEST_F(GuiTest, LoggingPageEnableRulesChecksAndApply) {
    ASSERT_EQ(twRVREG_WriteText(kAlertLoggingKey, "AlertString", "<$$ERROR> on <$$SERVER>"),
              kRegOk);
    auto sheet = OpenSheet();
    sheet->GetBookCtrl()->SetSelection(1);
    Settle();
    CMonitorLoggingPage* page = sheet->LoggingPageWindow();
    EXPECT_EQ(sheet->GetBookCtrl()->GetPageText(0), "Performance");
    EXPECT_EQ(sheet->GetBookCtrl()->GetPageText(1), "Logging");
    EXPECT_EQ(sheet->GetBookCtrl()->GetPageText(2), "Alerting");
    EXPECT_EQ(sheet->GetBookCtrl()->GetPageText(3), "Settings");
    EXPECT_FALSE(page->perfFile->IsEnabled());
    EXPECT_FALSE(page->sql->IsEnabled());
    EXPECT_FALSE(page->dataSourceButton->IsEnabled());
    EXPECT_EQ(page->alertString->GetValue(), "<$$ERROR> on <$$SERVER>");
    page->perfLogging->SetValue(true);
    wxCommandEvent tick(wxEVT_CHECKBOX, page->perfLogging->GetId());
    tick.SetEventObject(page->perfLogging);
    page->perfLogging->ProcessWindowEvent(tick);
    EXPECT_TRUE(page->perfFile->IsEnabled());
    EXPECT_TRUE(sheet->ApplyEnabled());
    Screenshot(sheet.get(), "utility-logging.png");

    // Leaving the page is refused until the file and hours are valid.
    page->perfFile->SetValue(root_ + "/perf.csv");
    page->autoDelTime->SetValue("201");
    sheet->GetBookCtrl()->SetSelection(2);
    Settle();
    EXPECT_EQ(sheet->GetBookCtrl()->GetSelection(), 1);
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text,
              "The number of hours specified cannot be less than 1 or exceed 200 ...");
    page->autoDelTime->SetValue("200");
    ui_.answers = {Answer::No};
    Click(sheet.get(), wxID_APPLY);
    long hours = 0;
    ASSERT_EQ(twRVREG_ReadNumber(kAlertLoggingKey, "AutoDelTime", &hours, nullptr), kRegOk);
    EXPECT_EQ(hours, 200);
    int on = 0;
    twRVREG_ReadFlag(kAlertLoggingKey, "EnablePerfLogging", &on, nullptr);
    EXPECT_EQ(on, 1);
    // The Performance and Logging pages were shown: the Logging page, the
    // later one, did the completion, once.
    ASSERT_EQ(ui_.shown.size(), 2u);
    EXPECT_EQ(ui_.shown[1].caption, "Apply Changes Now");
    long cache = 0;
    twRVREG_ReadNumber(kProductKey, "MaxStoredMsgs", &cache, nullptr);
    EXPECT_EQ(cache, 100);
}

TEST_F(GuiTest, PerformancePageAddsACounterFromTheBrowser) {
    auto sheet = OpenSheet();
    CMonitorPerformancePage* page = sheet->PerformancePageWindow();
    EXPECT_EQ(page->list->GetItemCount(), 11);
    EXPECT_EQ(page->list->GetItemText(1), "Memory low");
    EXPECT_FALSE(page->command->IsEnabled());
    EXPECT_FALSE(page->edit->IsEnabled());
    page->SelectRow(1);
    EXPECT_EQ(page->comparisonLabel->GetLabel(), "Generate error if below : ");

    // The page with a custom counter, pictured before any dialog opens.
    Check disk;
    disk.name = "Root disk free";
    disk.displayName = "Root disk";
    disk.object = "LogicalDisk";
    disk.instance = "/";
    disk.counter = "Free Megabytes";
    disk.comparison = 3;
    page->AddCounter(disk);
    EXPECT_EQ(page->list->GetItemCount(), 12);
    EXPECT_TRUE(page->list->IsItemChecked(11));
    EXPECT_TRUE(page->edit->IsEnabled());
    EXPECT_TRUE(sheet->ApplyEnabled());
    Screenshot(sheet.get(), "utility-performance.png");

    CAddCounterDlg dlg(nullptr, Check{});
    dlg.TakePath("Memory Available Bytes");  // names nothing: said, fields left alone
    EXPECT_EQ(displayed_.back().rfind("An error occurred whilst selecting the counter ...", 0), 0u);
    EXPECT_EQ(dlg.object->GetValue(), "");
    dlg.TakePath("\\Memory\\Available Bytes");
    EXPECT_EQ(dlg.object->GetValue(), "Memory");
    EXPECT_EQ(dlg.counter->GetValue(), "Available Bytes");
    dlg.alertName->SetValue("Memory check");
    Click(&dlg, wxID_OK);  // the status name is still empty
    EXPECT_NE(dlg.GetReturnCode(), wxID_OK);
    EXPECT_EQ(displayed_.back(), "You must enter a valid Status Name");
    dlg.statusName->SetValue("Memory");
    dlg.comparisons[1]->SetValue(true);
    Click(&dlg, wxID_OK);
    ASSERT_EQ(dlg.GetReturnCode(), wxID_OK);
    EXPECT_EQ(dlg.Definition().comparison, 3);
    dlg.Hide();
    page->AddCounter(dlg.Definition());
    EXPECT_EQ(page->list->GetItemCount(), 13);
    ui_.answers = {Answer::No};
    Click(sheet.get(), wxID_APPLY);
    std::string object;
    twRVREG_ReadText((std::string(kCustomPerformanceKey) + "\\Counter2").c_str(), "ObjectName",
                     object, 256, nullptr);
    EXPECT_EQ(object, "Memory");
}

// The catalogue as a tree (object, counter, instance), the filter that
// narrows it, the rates valued by the second collect, and choosing: OK on a
// counter, never on an object; a double-click on a counter.
TEST_F(GuiTest, TheCounterBrowserIsATreeWithAFilterAndValuedRates) {
    CCounterBrowserDlg browser(nullptr);
    const auto& entries = browser.Entries();
    ASSERT_GT(entries.size(), 20u);
    EXPECT_EQ(browser.ShownCount(), entries.size());
    const wxTreeListItem processor = browser.tree->GetFirstChild(browser.tree->GetRootItem());
    EXPECT_EQ(browser.tree->GetItemText(processor), "Processor");
    const wxTreeListItem time = browser.tree->GetFirstChild(processor);
    EXPECT_EQ(browser.tree->GetItemText(time), "% Processor Time");
    EXPECT_EQ(browser.EntryOf(time), -1);  // has instances below it
    const wxTreeListItem total = browser.tree->GetFirstChild(time);
    ASSERT_GE(browser.EntryOf(total), 0);
    const size_t totalEntry = static_cast<size_t>(browser.EntryOf(total));
    EXPECT_EQ(entries[totalEntry].path, "\\Processor(_Total)\\% Processor Time");
    EXPECT_EQ(browser.tree->GetItemText(total, 1), "...");  // a rate: one collect so far
    // The processor's times move in ticks: collected again until one passed.
    std::string value = "n/a";
    for (int i = 0; i < 200 && value == "n/a"; ++i) {
        wxMilliSleep(5);
        browser.CollectAgain();
        value = browser.tree->GetItemText(total, 1).utf8_string();
    }
    EXPECT_FALSE(value.empty());
    EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << value;
    for (const auto& e : entries) EXPECT_NE(e.value, "...") << e.path;

    browser.Move(0, 0);
    browser.Show();
    Screenshot(&browser, "utility-counter-browser.png");

    for (const char* typed : {"available bytes", "PROCESSOR(_total)", "no such counter"}) {
        SCOPED_TRACE(typed);
        browser.filter->SetValue(typed);  // as typed: the text event narrows
        Settle();
        size_t matching = 0;
        std::string needle = typed;
        for (auto& c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (size_t i = 0; i < entries.size(); ++i) {
            std::string path = entries[i].path;
            for (auto& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const bool match = path.find(needle) != std::string::npos;
            matching += match;
            EXPECT_EQ(browser.ItemOf(i).IsOk(), match) << entries[i].path;
        }
        EXPECT_EQ(browser.ShownCount(), matching);
    }
    browser.filter->SetValue("");
    Settle();
    EXPECT_EQ(browser.ShownCount(), entries.size());

    Click(&browser, wxID_OK);  // nothing selected
    EXPECT_EQ(ui_.shown.back().text, "Please select a counter ...");
    const wxTreeListItem first = browser.tree->GetFirstChild(browser.tree->GetRootItem());
    browser.tree->Select(first);
    Click(&browser, wxID_OK);  // an object is no counter
    EXPECT_EQ(ui_.shown.size(), 2u);
    EXPECT_EQ(browser.ChosenPath(), "");
    const wxTreeListItem leaf = browser.ItemOf(totalEntry);
    browser.tree->Select(leaf);
    Click(&browser, wxID_OK);
    EXPECT_EQ(browser.ChosenPath(), "\\Processor(_Total)\\% Processor Time");
    EXPECT_EQ(browser.GetReturnCode(), wxID_OK);

    // A double-click on another counter chooses it.
    ASSERT_TRUE(browser.ItemOf(totalEntry + 1).IsOk());
    wxDataViewEvent activated(wxEVT_DATAVIEW_ITEM_ACTIVATED, browser.tree->GetDataView(),
                              wxDataViewItem(browser.ItemOf(totalEntry + 1).GetID()));
    browser.tree->GetDataView()->ProcessWindowEvent(activated);
    EXPECT_EQ(browser.ChosenPath(), entries[totalEntry + 1].path);
    browser.Hide();
}

TEST_F(GuiTest, TheServerChoiceDialogs) {
    setenv("TWRV_REMOTE_SHELL", "/bin/false", 1);
    CConnectServerDlg dlg(nullptr);
    dlg.Show();
    Settle();
    EXPECT_EQ(dlg.ServerBox()->GetValue(), "--- Connect to the Local Server ---");
    const struct {
        const char* typed;
        bool closes;
        const char* result;
    } cases[] = {{"--- Connect to the Local Server ---", true, ""},
                 {"abc", true, "abc"},  // three characters: no connection attempt
                 {"db7host", false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ui_.shown.clear();
        dlg.SetReturnCode(0);
        dlg.ServerBox()->SetValue(c.typed);
        Click(&dlg, wxID_OK);
        EXPECT_EQ(dlg.GetReturnCode() == wxID_OK, c.closes);
        if (c.closes) {
            EXPECT_EQ(dlg.ServerName(), c.result);
            EXPECT_TRUE(ui_.shown.empty());
        } else {
            ASSERT_EQ(ui_.shown.size(), 1u);
            EXPECT_EQ(ui_.shown[0].caption, "Unable to Connect");
            EXPECT_EQ(ui_.shown[0].icon, Icon::Warning);
            EXPECT_TRUE(dlg.ServerBox()->IsEnabled());
        }
    }
    EXPECT_EQ(twRVREG_CurrentRoot(), nullptr);
    unsetenv("TWRV_REMOTE_SHELL");
    dlg.Hide();

    ui_.shown.clear();
    CSelectServerDlg select(nullptr);
    EXPECT_EQ(select.List()->GetString(0), "--- Connect to the Local Server ---");
    Click(&select, wxID_OK);
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, "Please select the server you wish to connect to  ...");
    EXPECT_EQ(ui_.shown[0].caption, "Ravelin Monitor Configuration Utility");
    select.List()->SetSelection(0);
    Click(&select, wxID_OK);
    EXPECT_EQ(select.Chosen(), "--- Connect to the Local Server ---");
    select.Hide();
}

}  // namespace
}  // namespace twrv::config
