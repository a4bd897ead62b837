// The utility on a remote server reached through the remote transport.
#include "config/settings_page.h"

#include "config/counter_browser.h"
#include "config/logging_page.h"
#include "config/service_controller.h"
#include "config_test_env.h"
#include <filesystem>

#include "platform/ini.h"
#include "remote_env.h"
#include "twRVREG/supervisor_password.h"

namespace twrv::config {
namespace {

using testing::ConfigFixture;
using testing::ScriptPrompter;

// Checks that the settings page, the counter browser, the data source list and the service
// controller work on the selected server's instance and leave the local one alone. SetUp gives the
// two stores different MaxStoredMsgs values, 120 remote and 77 local, so a single read tells which
// store answered. ConnectToServer switches the store to the other root, while SetSelectedServer
// names the host for code that asks SelectedServer; tests that need both call them in that order.
// TearDown leads the store back to the local root before the server is removed.
class RemoteTest : public ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        remote_ = std::make_unique<testing::RemoteServer>(TWRVREG_TOOL, TWRVSC_TOOL);
        ASSERT_TRUE(remote_->Ok());
        // These commands run the tool directly under the remote root, before any connection
        // exists, so the setup does not depend on the transport under test. The single quotes keep
        // the shell from taking the backslashes in the key as escapes.
        const std::string reg = std::string(TWRVREG_TOOL) + " set --create 'HKLM\\" + kProductKey + "' ";
        ASSERT_EQ(remote_->Local(reg + "Home sz " + remote_->Root() + "/var/lib/twrv"), 0);
        ASSERT_EQ(remote_->Local(reg + "MaxStoredMsgs dword 120"), 0);
        ASSERT_EQ(remote_->Local(reg + "HTTPListenPortNo dword 8111"), 0);
        ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "MaxStoredMsgs", 77), kRegOk);
    }
    void TearDown() override {
        // Some tests end while still connected. The store has to be local again before the next
        // line stops the server and deletes its directory, and before the base class cleans up.
        twRVREG_SetRemoteRoot(nullptr);
        remote_.reset();
        ConfigFixture::TearDown();
    }
    std::unique_ptr<testing::RemoteServer> remote_;
};

TEST_F(RemoteTest, TheSettingsPageEditsTheRemoteStore) {
    RecordProperty("transport", remote_->UsesSsh() ? "sshd" : "command prefix");
    ASSERT_EQ(ConnectToServer(remote_->Host()), 0);
    SetSelectedServer(remote_->Host());
    EXPECT_EQ(SheetTitle(SelectedServer()), "Tarnwell Ravelin Configuration Utility on 127.0.0.1");
    SettingsPage p;
    p.Load();
    EXPECT_FALSE(p.PortEnabled());
    EXPECT_EQ(p.values.maxStoredMsgs, "120");
    EXPECT_EQ(p.values.listenPort, "8111");
    p.values.maxStoredMsgs = "300";
    p.values.listenPort = "0";  // not checked and not written for a remote server
    p.values.addresses = {"10.4"};
    p.values.passwordHash = reg::HashSupervisorPassword("remote pw");
    p.modified = true;
    ScriptPrompter ui;
    ASSERT_TRUE(p.OnKillActive(ui)) << ui.Texts();
    ApplySheet sheet;
    sheet.createdPages = {SettingsPage::kIndex};
    sheet.applyEnabled = true;
    ui.answers = {Answer::No};
    ASSERT_TRUE(p.OnApply(ui, sheet));

    // What the remote monitor will read, with the remote key.
    long n = 0;
    // The store is still connected here, so these reads go to the remote root. The port is still
    // 8111 although the box said "0".
    ASSERT_EQ(twRVREG_ReadNumber(kProductKey, "MaxStoredMsgs", &n, nullptr), kRegOk);
    EXPECT_EQ(n, 300);
    ASSERT_EQ(twRVREG_ReadNumber(kProductKey, "HTTPListenPortNo", &n, nullptr), kRegOk);
    EXPECT_EQ(n, 8111);
    std::string hash;
    ASSERT_TRUE(reg::ReadSupervisorPasswordHash(hash));
    EXPECT_TRUE(reg::VerifySupervisorPassword("remote pw", hash));
    EXPECT_EQ(SettingsPage::GetWordListFromREG(), std::vector<std::string>{"10.4"});
    EXPECT_FALSE(std::filesystem::exists(remote_->Root() + "/var/lib/twrv/twRVWebServer.ini"));

    // The local store is untouched.
    twRVREG_SetRemoteRoot(nullptr);
    ASSERT_EQ(twRVREG_ReadNumber(kProductKey, "MaxStoredMsgs", &n, nullptr), kRegOk);
    EXPECT_EQ(n, 77);
}

TEST_F(RemoteTest, AnUnreachableServerIsRefusedAndTheStoreStaysLocal) {
    // With /bin/false as the remote shell every remote command exits with an error, so the
    // connection fails whatever the host name is.
    setenv("TWRV_REMOTE_SHELL", "/bin/false", 1);
    EXPECT_NE(ConnectToServer("db7"), 0);
    // A null root means the local store, which the 77 below confirms; the remote store would have
    // given 120.
    EXPECT_EQ(twRVREG_CurrentRoot(), nullptr);
    long n = 0;
    ASSERT_EQ(twRVREG_ReadNumber(kProductKey, "MaxStoredMsgs", &n, nullptr), kRegOk);
    EXPECT_EQ(n, 77);
}

TEST_F(RemoteTest, TheCounterBrowserListsTheRemoteServersCatalogue) {
    ASSERT_EQ(ConnectToServer(remote_->Host()), 0);
    SetSelectedServer(remote_->Host());
    const std::vector<BrowserEntry> entries = BrowseServerCounters();
    // Reset before the assertions, because a failing ASSERT returns from the test at once and
    // would skip a reset placed after it.
    SetSelectedServer("");
    ASSERT_GT(entries.size(), 20u);
    EXPECT_EQ(entries[0].path, "\\Processor(_Total)\\% Processor Time");
    EXPECT_EQ(entries[0].object, "Processor");
    EXPECT_EQ(entries[0].counter, "% Processor Time");
}

TEST_F(RemoteTest, TheDataSourceListIsTheRemoteServersOwn) {
    // RemoteServer creates both files empty. They lie in the folder that ODBCSYSINI names for the
    // remote commands, so this machine's own data sources are not involved.
    testing::WriteText(remote_->OdbcDir() + "/odbcinst.ini",
                       "[SQLite3]\nDriver=libsqlite3odbc.so\n");
    testing::WriteText(remote_->OdbcDir() + "/odbc.ini",
                       "[remoteAlerts]\nDriver=SQLite3\nDatabase=/var/lib/twrv/alerts.db\n\n"
                       "[remote archive]\nDriver=SQLite3\nDatabase=/var/lib/twrv/old.db\n");
    ASSERT_EQ(ConnectToServer(remote_->Host()), 0);
    SetSelectedServer(remote_->Host());
    // The names come in the order of odbc.ini, and the one with a space stays whole.
    EXPECT_EQ(LoggingPage::SystemDataSources(),
              (std::vector<std::string>{"remoteAlerts", "remote archive"}));
    // A server whose tool cannot run gives an empty list, never this machine's.
    setenv("TWRV_REMOTE_TWRVSC", "/nonexistent/twrvsc", 1);
    EXPECT_TRUE(LoggingPage::SystemDataSources().empty());
    SetSelectedServer("");
}

TEST_F(RemoteTest, TheServiceControllerAsksTheRemoteManager) {
    ScriptPrompter ui;
    CServiceController::Seams seams;
    seams.prompter = &ui;
    CServiceController c(seams);
    // The controller gets its host from SetServer alone; this test never calls ConnectToServer, so
    // the store stays local while the remote manager is asked.
    c.SetServer(remote_->Host());
    EXPECT_EQ(c.IsRunning(), 0);
    EXPECT_EQ(c.StartServer(), 0);
    // IsRunning answers 0 for the unregistered service without a message, so the one message comes
    // from StartServer.
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_NE(ui.shown[0].text.find("because the service is not registered"), std::string::npos)
        << ui.shown[0].text;
}

}  // namespace
}  // namespace twrv::config
