// The Alerting page's windows under Xvfb: the page bound to a real store,
// the administrator dialog, the file editor with a template and a test
// dialog after a run. With TWRV_SCREENSHOT_DIR set, each is saved there as
// a PNG picture (docs/images/ holds the ones the guide shows).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/timectrl.h>

#include <dlfcn.h>

#include <cstdlib>

#include "config/alerting_dlgs.h"
#include "config/alerting_page_wnd.h"
#include "config/service_controller.h"
#include "config/sheet.h"
#include "config/test_runs.h"
#include "config_test_env.h"
#include "engine/alert_engine.h"

namespace twrv::config {
namespace {

// Runs the alerting windows as live widgets, with the test playing the user. The fixture supplies
// a frame as parent, a prompter that records message boxes, and a hook through which a callback
// operates a dialog in place of a person. No main loop runs during the tests, so events move only
// when Settle pumps them, and Shot relies on that to bring a window to the screen. What the
// windows save goes to the store or to a file, where the tests read it back. main has to start
// wxWidgets before the first test, because the helpers use wxTheApp.
void Settle(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

// Saves what the window shows on the screen.
void Shot(wxWindow* w, const char* name) {
    const char* dir = std::getenv("TWRV_SCREENSHOT_DIR");
    w->Move(0, 0);
    w->Show();
    w->Raise();
    w->Update();
    Settle();
    // An unset and an empty variable both mean no picture. By now the window has been moved, shown
    // and pumped, so a caller finds it in the same shown state with or without screenshots.
    if (!dir || !*dir) return;
    // The X server maps and paints the window on its own time.
    for (int i = 0; i < 10; ++i) {
        // Ten waits of 30 ms give the server at least 300 ms, and the pumping after each wait lets
        // late paint events be handled before the pixels are read.
        wxMilliSleep(30);
        Settle(5);
    }
    // GTK's own calls, found in the libraries wxWidgets has loaded: the
    // pixels come from the X server, as the window shows them.
    using GetWindow = void* (*)(void*);
    using FromWindow = void* (*)(void*, int, int, int, int);
    using Save = int (*)(void*, const char*, const char*, void**, ...);
    using Unref = void (*)(void*);
    auto getWindow = reinterpret_cast<GetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    auto fromWindow =
        reinterpret_cast<FromWindow>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
    auto save = reinterpret_cast<Save>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_save"));
    auto unref = reinterpret_cast<Unref>(dlsym(RTLD_DEFAULT, "g_object_unref"));
    // dlsym gives null for a name that no loaded library exports, so a wxWidgets built on another
    // toolkit stops here instead of calling through a null pointer. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    ASSERT_TRUE(getWindow && fromWindow && save && unref);
    void* window = getWindow(w->GetHandle());
    ASSERT_NE(window, nullptr);
    const wxSize size = w->GetSize();
    void* pixbuf = fromWindow(window, 0, 0, size.x, size.y);
    ASSERT_NE(pixbuf, nullptr);
    const std::string path = std::string(dir) + "/" + name;
    // The first null is the place for a GError, so a failure shows only in the return value. The
    // second null ends the variable list of option pairs and must stay.
    EXPECT_TRUE(save(pixbuf, path.c_str(), "png", nullptr, nullptr));
    // The pixbuf belongs to the caller and has to be released; the window from
    // gtk_widget_get_window is only borrowed and must not be.
    unref(pixbuf);
}

class AlertingGuiTest : public testing::ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        SetScriptedPrompter(&prompter_);
        frame_ = new wxFrame(nullptr, wxID_ANY, "Alerting", wxPoint(0, 0));
    }
    void TearDown() override {
        // The runner may hold references to locals of a test body that has already ended, and the
        // prompter is a member of this fixture, so both hooks are cleared before anything else is
        // pumped.
        SetDialogRunner(nullptr);
        SetScriptedPrompter(nullptr);
        // Destroy only queues a top-level window for deletion. The Settle that follows carries it
        // out, together with the child windows, while the base fixture is still set up.
        frame_->Destroy();
        Settle();
        ConfigFixture::TearDown();
    }
    testing::ScriptPrompter prompter_;
    wxFrame* frame_ = nullptr;
};

TEST_F(AlertingGuiTest, PageShowsTheStoredListsAndAddsAnAdministratorThroughTheDialog) {
    const char* k = kContactsKey;
    ASSERT_EQ(twRVREG_WriteText(k, "EMAIL1", "oncall@example.com"), kRegOk);
    // Levels are stored as a bit mask: 3 has bits 0 and 1 set and is listed below as "1,2".
    ASSERT_EQ(twRVREG_WriteNumber(k, "EMAILLEVEL1", 3), kRegOk);
    ASSERT_EQ(twRVREG_WriteFlag(k, "DAILYREPORT1", 1), kRegOk);
    ASSERT_EQ(twRVREG_WriteText(k, "NETSEND1", "operator"), kRegOk);
    ASSERT_EQ(twRVREG_WriteNumber(k, "NETSENDLEVEL1", 8), kRegOk);
    ASSERT_EQ(twRVREG_WriteText(k, "E-Mail Server", "smtp.example.com"), kRegOk);
    ASSERT_EQ(twRVREG_WriteText(k, "Sender", "monitor@example.com"), kRegOk);
    const std::string ae = engine::AlertEngineKeyPath();
    ASSERT_EQ(twRVREG_WriteText(ae.c_str(), "SCRIPTSYSLOG1", "/etc/twrv/syslog.txt"), kRegOk);
    ASSERT_EQ(twRVREG_WriteNumber(ae.c_str(), "SCRIPTSYSLOGLEVEL1", 1), kRegOk);

    int modified = 0;
    auto* page = new CMonitorAlertingPage(frame_, [&] { ++modified; });
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(page, 1, wxEXPAND);
    frame_->SetSizerAndFit(sizer);
    page->OnInitDialog();
    // Filling the boxes from the store must not count as a change by the user.
    EXPECT_EQ(modified, 0);
    ASSERT_EQ(page->admins->GetItemCount(), 2);
    EXPECT_EQ(page->admins->GetItemText(0, 0), "oncall@example.com");
    EXPECT_EQ(page->admins->GetItemText(0, 1), "Y");
    EXPECT_EQ(page->admins->GetItemText(0, 2), "1,2");
    EXPECT_EQ(page->admins->GetItemText(1, 3), "NETSEND");
    EXPECT_EQ(page->files->GetItemText(0, 2), "SYSLOG");
    // No port was stored, so this is the page's default.
    EXPECT_EQ(page->port->GetValue(), "25");
    EXPECT_TRUE(page->test2->IsEnabled());
    Shot(frame_, "alerting-page.png");

    // The dialog as the administrator fills it in: network messaging empties
    // and disables the e-mail boxes; OK without a level is refused.
    bool refused = false;
    // The callback receives the dialog that OnAdd opens, and the id it returns stands for the
    // button that closed it. The cast to a reference throws if some other dialog turns up.
    SetDialogRunner([&](wxDialog& d) {
        auto& dlg = dynamic_cast<CAddContactDlg&>(d);
        dlg.address->SetValue("ops@example.com");
        dlg.server->SetValue("own.example.com");
        dlg.useNetSend->SetValue(true);
        // SetValue on a radio button sends no event, so the click is built and delivered by hand;
        // without it the handler that switches the boxes would not run.
        wxCommandEvent click(wxEVT_RADIOBUTTON, dlg.useNetSend->GetId());
        click.SetEventObject(dlg.useNetSend);
        dlg.useNetSend->GetEventHandler()->ProcessEvent(click);
        EXPECT_FALSE(dlg.server->IsEnabled());
        EXPECT_EQ(dlg.server->GetValue(), "");
        dlg.useEmail->SetValue(true);
        wxCommandEvent back(wxEVT_RADIOBUTTON, dlg.useEmail->GetId());
        back.SetEventObject(dlg.useEmail);
        dlg.useEmail->GetEventHandler()->ProcessEvent(back);
        EXPECT_TRUE(dlg.server->IsEnabled());
        // The address is filled in but no level is selected yet, so this first OK has to fail. Its
        // message is looked for after OnAdd returns.
        refused = !dlg.TryOK();
        dlg.ls.levels->SetSelection(1);
        dlg.ls.scheduleOn->SetValue(true);
        // Ticking the box from code sends no event either, so the rule that enables the day boxes
        // is called directly.
        dlg.ls.ApplyScheduleRule();
        EXPECT_TRUE(dlg.ls.days[1]->IsEnabled());
        dlg.ls.days[1]->SetValue(true);
        // The time boxes are HH:mm.
        EXPECT_EQ(dlg.ls.end->GetValue(), "00:00");
        // The start stays at 00:00, and a schedule with equal start and end is refused, so the end
        // has to move.
        dlg.ls.end->SetTime(17, 0);
        dlg.dailyReport->SetValue(true);
        frame_->Hide();
        Shot(&dlg, "add-administrator.png");
        EXPECT_EQ(dlg.ls.levels->GetTopItem(), 0);  // opened at its first levels
        return dlg.TryOK() ? wxID_OK : wxID_CANCEL;
    });
    page->OnAdd();
    EXPECT_TRUE(refused);
    EXPECT_NE(prompter_.Texts().find("Please select at least one Alert Level... "),
              std::string::npos);
    ASSERT_EQ(page->admins->GetItemCount(), 3);
    EXPECT_EQ(page->admins->GetItemText(2, 0), "ops@example.com");
    EXPECT_EQ(page->admins->GetItemText(2, 2), "2");
    EXPECT_GT(modified, 0);
    ApplySheet sheet;
    sheet.createdPages = {AlertingPage::kIndex};
    sheet.restart = [] { return true; };
    ASSERT_TRUE(page->OnApply(sheet));
    std::string mask;
    // The new contact is number 2 because e-mail contacts are counted apart from the network one.
    // The mask has one character per day beginning with Sunday, so days[1] gives "0100000".
    ASSERT_EQ(twRVREG_ReadText(k, "EMAILMASK2", mask, 16, nullptr), kRegOk);
    EXPECT_EQ(mask, "0100000");
    std::string end;
    ASSERT_EQ(twRVREG_ReadText(k, "EMAILENDTIME2", end, 16, nullptr), kRegOk);
    EXPECT_EQ(end, "17:00");
}

TEST_F(AlertingGuiTest, EditorShowsTheTemplateAndSavesTheFile) {
    const std::string path = root_ + "/mail.txt";
    CEditScriptDlg ed(frame_, path, engine::kKindSMTP);
    EXPECT_EQ(ed.group->GetLabel(), "Edit the file " + path);
    EXPECT_NE(ed.text->GetValue().Find("RV-SENDTO: Providers-E-mail-Address"), wxNOT_FOUND);
    EXPECT_NE(prompter_.Texts().find("A default template will be displayed"), std::string::npos);
    Shot(&ed, "script-editor-template.png");
    ASSERT_TRUE(ed.TryOK());
    EXPECT_EQ(testing::ReadText(path), ScriptTemplate(engine::kKindSMTP));
}

TEST_F(AlertingGuiTest, TestDialogListsEveryStepOfTheRun) {
    const std::string file = root_ + "/syslog.txt";
    // The file names a port but no RV-Server, so the run gets as far as the missing server name
    // and ends there.
    testing::WriteText(file, "RV-Port: 514\nThe error <$$ERROR> on <$$SERVER>\n");
    CTestDlg dlg(frame_, "Test Alert Engine File or Script",
                 "The selected file or script is run now with a test alert.",
                 [&](const net::ProgressSink& sink) {
                     TestAlertEngine(engine::kKindSysLog, file, sink, "");
                 },
                 true);
    // Show returns at once, unlike ShowModal, so the test itself can start the run and inspect the
    // list.
    dlg.Show();
    dlg.RunTest();
    EXPECT_TRUE(dlg.Finished());
    std::vector<std::string> lines;
    for (unsigned i = 0; i < dlg.list->GetCount(); ++i)
        lines.push_back(dlg.list->GetString(i).utf8_string());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Compiling file/script ...", "Processing Alert Engine SysLog request ...",
                         "Error: SysLog server name is missing ...",
                         "Please check that RV-Server entry within the file.",
                         "Processing complete ..."}));
    Shot(&dlg, "test-dialog.png");
}

TEST_F(AlertingGuiTest, SheetHoldsTheAlertingPageBeforeTheSettingsPage) {
    setenv("TWRV_SCM_BACKEND", "builtin", 1);
    ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "HTTPListenPortNo", 8080), kRegOk);
    CServiceController controller;
    auto* sheet = new CRavelinMonitorSheet(frame_, controller);
    wxBookCtrlBase* book = sheet->GetBookCtrl();
    ASSERT_EQ(book->GetPageCount(), 4u);
    EXPECT_EQ(book->GetPageText(2), "Alerting");
    EXPECT_EQ(book->GetPage(2), sheet->AlertingPageWindow());
    EXPECT_EQ(book->GetPageText(3), "Settings");

    // A change on the page enables Apply, and the apply stores it (a page
    // saves once it has been shown).
    book->SetSelection(2);
    CMonitorAlertingPage* page = sheet->AlertingPageWindow();
    // Unlike the radio buttons, a text box does send a change event on SetValue, and that is what
    // enables Apply.
    page->sender->SetValue("monitor@example.com");
    EXPECT_TRUE(sheet->ApplyEnabled());
    wxCommandEvent apply(wxEVT_BUTTON, wxID_APPLY);
    sheet->OnApplyButton(apply);
    std::string sender;
    ASSERT_EQ(twRVREG_ReadText(kContactsKey, "Sender", sender, 64, nullptr), kRegOk)
        << prompter_.Texts() << LogText();
    EXPECT_EQ(sender, "monitor@example.com");
    sheet->Destroy();
    unsetenv("TWRV_SCM_BACKEND");
}

}  // namespace
}  // namespace twrv::config

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new wxApp);
    // InitGoogleTest has already taken its own flags out of argv, so wxWidgets does not meet them.
    // Code 2 tells a failed start, such as a missing display, from failed tests, for which
    // RUN_ALL_TESTS returns 1.
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 2;
    wxInitAllImageHandlers();
    const int rc = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
