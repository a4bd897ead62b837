// The shell's logic: titles, the server name, launching, help and the apply
// completion.
#include "config/cfg_shell.h"

#include "config/server_list.h"

#include <sys/stat.h>

#include "config_test_env.h"
#include "platform/paths.h"

namespace twrv::config {
namespace {

using testing::ConfigFixture;
using testing::ScriptPrompter;

class ShellTest : public ConfigFixture {};

TEST_F(ShellTest, TitlesServerNamesAndReportAddresses) {
    EXPECT_EQ(SheetTitle(""), "Tarnwell Ravelin Configuration Utility - Local Machine");
    EXPECT_EQ(SheetTitle("db7"), "Tarnwell Ravelin Configuration Utility on db7");
    EXPECT_EQ(SheetTitle(std::string(300, 'a')).size(), 42u + 260u);
    EXPECT_TRUE(IsLocalComputerName("WEBHOST", "webhost"));
    EXPECT_TRUE(IsLocalComputerName("averyveryverylon", "averyveryverylongname"));
    EXPECT_FALSE(IsLocalComputerName("webhost2", "webhost"));
    EXPECT_FALSE(IsLocalComputerName("", ""));
    EXPECT_EQ(ReportsAddress("", 8080), "http://localhost:8080");
    EXPECT_EQ(ReportsAddress("db7", 81), "http://db7:81");
    EXPECT_EQ(ReportsAddress("\\\\db7", 81), "http://db7:81");
    EXPECT_EQ(ReportsAddress("db7", 0), "http://db7:0");
}

TEST_F(ShellTest, ReportsAndTheAlertLogOpenWithTheDesktopOrTheEditor) {
    ScriptPrompter ui;
    ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "HTTPListenPortNo", 8099), kRegOk);
    EXPECT_TRUE(OpenReports(ui));
    ASSERT_EQ(launched_.size(), 1u);
    EXPECT_EQ(launched_[0], (std::vector<std::string>{"xdg-open", "http://localhost:8099"}));

    unsetenv("VISUAL");
    unsetenv("EDITOR");
    EXPECT_FALSE(DisplayLogFile(ui));  // no data directory: nothing happens
    EXPECT_EQ(launched_.size(), 1u);
    const std::string data = home_ + "/data";
    ASSERT_EQ(twRVREG_WriteText(kProductKey, "DataDirectory", data.c_str()), kRegOk);
    DisplayLogFile(ui);
    setenv("EDITOR", "nano -v", 1);
    DisplayLogFile(ui);
    setenv("VISUAL", "gedit", 1);
    DisplayLogFile(ui);
    unsetenv("VISUAL");
    unsetenv("EDITOR");
    ASSERT_EQ(launched_.size(), 4u);
    const std::string log = data + "/AlertLog.txt";
    EXPECT_EQ(launched_[1], (std::vector<std::string>{"xdg-open", log}));
    EXPECT_EQ(launched_[2], (std::vector<std::string>{"nano", "-v", log}));
    EXPECT_EQ(launched_[3], (std::vector<std::string>{"gedit", log}));
    EXPECT_TRUE(ui.shown.empty());
}

// Without the seam: the opener is found along PATH, as on an installed
// machine; one that ends with a failure (xdg-open finding no browser ends
// with status 3) is told to the administrator, and help says why it failed.
TEST_F(ShellTest, TheRealOpenerIsFoundAlongThePathAndItsFailureIsTold) {
    SetLauncher(nullptr);
    const std::string bin = root_ + "/bin", out = root_ + "/opened";
    ASSERT_TRUE(platform::MakeDirs(bin));
    const char* saved = getenv("PATH");
    const std::string savedPath = saved ? saved : "";
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    auto opener = [&](int status) {
        testing::WriteText(bin + "/xdg-open",
                           "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + out + "'\nexit " +
                               std::to_string(status) + "\n");
        chmod((bin + "/xdg-open").c_str(), 0755);
    };
    ASSERT_TRUE(platform::MakeDirs(home_ + "/help"));
    testing::WriteText(HelpFilePath(home_), "<html></html>");
    ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "HTTPListenPortNo", 8099), kRegOk);
    unsetenv("VISUAL");
    unsetenv("EDITOR");
    ASSERT_EQ(twRVREG_WriteText(kProductKey, "DataDirectory", (home_ + "/data").c_str()), kRegOk);

    ScriptPrompter ui;
    opener(0);
    EXPECT_TRUE(OpenReports(ui));
    EXPECT_TRUE(DisplayLogFile(ui));
    EXPECT_EQ(twRVUTL_LaunchHelpFile(nullptr, "#RVSettings", 1, ui), 1);
    EXPECT_TRUE(ui.shown.empty()) << ui.Texts();
    EXPECT_EQ(testing::ReadText(out), "http://localhost:8099\n" + home_ +
                                          "/data/AlertLog.txt\nfile://" + HelpFilePath(home_) +
                                          "#RVSettings\n");

    opener(3);
    EXPECT_FALSE(OpenReports(ui));
    EXPECT_FALSE(DisplayLogFile(ui));
    EXPECT_EQ(twRVUTL_LaunchHelpFile(nullptr, "#RVSettings", 1, ui), 0);
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_EQ(ui.shown.size(), 3u);
    EXPECT_EQ(ui.shown[0].text.rfind("Unable to open http://localhost:8099 because no program", 0),
              0u) << ui.shown[0].text;
    EXPECT_NE(ui.shown[1].text.find("/data/AlertLog.txt because"), std::string::npos);
    // The help page is there, so the failure is the opener's, not a missing file.
    EXPECT_EQ(ui.shown[2].text,
              "Unable to open " + HelpFilePath(home_) +
                  " because no program on this machine could open it. A web browser opens the "
                  "pages and the help; $VISUAL or $EDITOR, else the desktop, opens text files.");
    EXPECT_NE(LogText().find("xdg-open ended without opening anything; status 3"),
              std::string::npos);
}

TEST_F(ShellTest, HelpOpensOurPageAtItsAnchorOrSaysWhy) {
    ScriptPrompter ui;
    EXPECT_EQ(twRVUTL_LaunchHelpFile(nullptr, "#RVSettings", 1, ui), 0);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].caption, "Tarnwell");
    EXPECT_EQ(ui.shown[0].icon, Icon::Warning);

    // The installed page serves while the home directory has none.
    ASSERT_TRUE(platform::MakeDirs(root_ + "/usr/share/twrv/help"));
    testing::WriteText(InstalledHelpFilePath(), "<html></html>");
    EXPECT_EQ(twRVUTL_LaunchHelpFile(nullptr, "#RVSettings", 1, ui), 1);
    ASSERT_EQ(launched_.size(), 1u);
    EXPECT_EQ(launched_[0][1], "file://" + root_ +
                                   "/usr/share/twrv/help/Tarnwell Ravelin Performance "
                                   "Monitor.htm#RVSettings");
    ASSERT_TRUE(platform::MakeDirs(home_ + "/help"));
    testing::WriteText(HelpFilePath(home_), "<html></html>");
    EXPECT_EQ(twRVUTL_LaunchHelpFile(nullptr, "#RVSettings", 1, ui), 1);
    ASSERT_EQ(launched_.size(), 2u);
    EXPECT_EQ(launched_[1][1],
              "file://" + home_ + "/help/Tarnwell Ravelin Performance Monitor.htm#RVSettings");

    ASSERT_EQ(twRVREG_WriteText(kProductKey, "Home", ""), kRegOk);
    EXPECT_EQ(twRVUTL_LaunchHelpFile(nullptr, "#RVSettings", 1, ui), 0);
    EXPECT_EQ(displayed_.back(),
              "The Home directory for the Ravelin Monitor is not set in the local Registry");
}

TEST_F(ShellTest, TheLastCreatedPageDoesTheApplyCompletionOnce) {
    int restarts = 0;
    ApplySheet sheet;
    sheet.createdPages = {0, 3};
    sheet.applyEnabled = true;
    sheet.restart = [&] { ++restarts; return true; };
    ScriptPrompter ui;
    ui.answers = {Answer::No};
    EXPECT_FALSE(ApplyCompletion(sheet, 0, -1, ui));
    std::string stamp;
    EXPECT_NE(twRVREG_ReadText(kProductKey, "LastConfigUpdateTime", stamp, 100, nullptr), kRegOk);
    EXPECT_TRUE(ApplyCompletion(sheet, 3, 0, ui));
    EXPECT_EQ(twRVREG_ReadText(kProductKey, "LastConfigUpdateTime", stamp, 100, nullptr), kRegOk);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(restarts, 0);

    // Another page takes the stored restart flag.
    ASSERT_EQ(twRVREG_WriteFlag(kProductKey, "StartAutomatically", 1), kRegOk);
    sheet.createdPages = {0};
    EXPECT_TRUE(ApplyCompletion(sheet, 0, -1, ui));
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(ui.shown.size(), 1u);
}

TEST_F(ShellTest, ServerListComesFromTheSshClientFiles) {
    ASSERT_TRUE(platform::MakeDirs(root_ + "/u/.ssh"));
    testing::WriteText(root_ + "/u/.ssh/config",
                       "Host db7 web*\n  User admin\nHost mail1 me\nhost *\n");
    testing::WriteText(root_ + "/u/.ssh/known_hosts",
                       "db7,10.0.0.7 ssh-ed25519 AAAA\n|1|abc= ssh-rsa AAAA\n"
                       "[backup]:2222 ssh-ed25519 AAAA\n# comment\n");
    EXPECT_EQ(ReachableServers(root_ + "/u", "me"),
              (std::vector<std::string>{"db7", "mail1", "10.0.0.7", "backup"}));
    EXPECT_TRUE(ReachableServers(root_ + "/nobody", "me").empty());
}

}  // namespace
}  // namespace twrv::config
