// Automatic responses: commands, scripts, service starts and the guarded
// restart of the machine, with the waits replaced by seams and the restart
// command pointed at a script that only records its call.
#include "shared/automatic_responses.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../alerts/alert_test_support.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace sh = twrv::shared;
using twrv::alerts::testing::AlertFixture;
using twrv::alerts::testing::Exists;
using twrv::alerts::testing::ReadText;

namespace {

class ResponsesTest : public AlertFixture {
protected:
    void SetUp() override {
        AlertFixture::SetUp();
        home_ = root_ + "/home";
        ASSERT_TRUE(twrv::platform::MakeDirs(home_));
        twrv::state::Settings().home = home_;
        sh::ResetRebootInProgress();
        sh::SetRestartPause([this](unsigned ms) { pauses_.push_back(ms); });
        restartLog_ = root_ + "/restarts.log";
        const std::string script = root_ + "/restart.sh";
        std::ofstream(script) << "#!/bin/sh\necho restart >> '" << restartLog_ << "'\n";
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        ASSERT_EQ(twRVREG_WriteText(kProductKey, "RestartCommand", script.c_str()), 0);
    }
    void TearDown() override {
        sh::SetRestartPause(nullptr);
        sh::SetCommandWait(nullptr);
        AlertFixture::TearDown();
    }
    int Run(int action, const std::string& command, int reboot = 0,
            const std::string& check = "CPU Usage") {
        return sh::RunSpecifiedActions(8, 4, action, check, "The check failed", reboot, command,
                                       check.c_str(), nullptr, nullptr);
    }
    // The alert records written so far, oldest first.
    std::vector<std::string> Records() {
        std::vector<std::string> out;
        for (int n = 1; Exists(Data("PRF" + std::to_string(n) + ".err")); ++n)
            out.push_back(ReadText(Data("PRF" + std::to_string(n) + ".err")));
        return out;
    }
    int Restarts() {
        std::ifstream in(restartLog_);
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    std::string home_, restartLog_;
    std::vector<unsigned> pauses_;
};

TEST_F(ResponsesTest, CommandRunsInTheHomeDirectoryAndIsJudgedLater) {
    const std::string out = root_ + "/out.txt";
    EXPECT_EQ(Run(sh::kActionCommand, "pwd > '" + out + "'; echo '<$$TEST>' >> '" + out + "'"),
              sh::kResponseRan);
    EXPECT_EQ(ReadText(out), home_ + "\nCPU Usage\n");
    EXPECT_TRUE(Records().empty());
}

// The values also reach the command in its environment, where the shell
// reads them without running anything in them.
TEST_F(ResponsesTest, CommandGetsThePlacemarkerValuesInItsEnvironment) {
    const std::string out = root_ + "/out.txt", ran = root_ + "/ran";
    const std::string message = "load \"97\" $(touch " + ran + "1) `touch " + ran + "2`";
    const std::string check = "CPU $(touch " + ran + "3)";
    EXPECT_EQ(sh::RunSpecifiedActions(8, 4, sh::kActionCommand, check, message, 0,
                                      "printf '%s\\n' \"$TWRV_ERROR\" \"$TWRV_TEST\" "
                                      "\"$TWRV_PERFNAME\" \"$TWRV_INFO2\" \"$TWRV_ALERTLEVEL\" > '" +
                                          out + "'",
                                      check.c_str(), nullptr, nullptr),
              sh::kResponseRan);
    EXPECT_EQ(ReadText(out), message + "\n" + check + "\n" + check + "\n\n3\n");
    for (const char* n : {"1", "2", "3"}) EXPECT_FALSE(Exists(ran + n)) << n;
}

TEST_F(ResponsesTest, EmptyCommandMeansNoResponse) {
    EXPECT_EQ(Run(sh::kActionCommand, ""), sh::kNoResponse);
    EXPECT_EQ(Run(sh::kActionAlertOnly, ""), sh::kNoResponse);
    EXPECT_TRUE(Records().empty());
}

TEST_F(ResponsesTest, TimeOutAndStopWhileWaiting) {
    struct Case {
        long setting;
        sh::CommandWait result;
        unsigned expectedMs;
        bool alerts;
    };
    for (const Case c : {Case{0, sh::CommandWait::TimedOut, 120000, true},
                         Case{-5, sh::CommandWait::Stopped, 120000, false},
                         Case{7, sh::CommandWait::TimedOut, 7000, true}}) {
        SCOPED_TRACE(c.setting);
        TearDown();
        SetUp();
        ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "ActionTimeout", c.setting), 0);
        unsigned asked = 0;
        sh::SetCommandWait([&](int, unsigned ms, int*) {
            asked = ms;
            return c.result;
        });
        EXPECT_EQ(Run(sh::kActionCommand, "true"), sh::kHandled);
        EXPECT_EQ(asked, c.expectedMs);
        const auto records = Records();
        ASSERT_EQ(records.size(), c.alerts ? 1u : 0u);
        if (c.alerts) {
            EXPECT_NE(records[0].find("ErrorTitle=Monitor/Configuration Error"), std::string::npos);
            EXPECT_NE(records[0].find("AdditionalInfo2=Timed Out"), std::string::npos);
            EXPECT_NE(records[0].find("because the command true timed out"), std::string::npos);
        }
    }
}

TEST_F(ResponsesTest, ScriptThatCannotBeRunRaisesAConfigurationAlert) {
    ASSERT_EQ(twRVREG_WriteText(kProductKey, "ScriptHost", "/nonexistent/host"), 0);
    EXPECT_EQ(Run(sh::kActionScript, "/tmp/check.py"), sh::kHandled);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("because the command or script /tmp/check.py could not be run. "
                              "The return code was 2"),
              std::string::npos)
        << records[0];
    EXPECT_NE(records[0].find("AdditionalInfo2=2"), std::string::npos);
}

TEST_F(ResponsesTest, UnknownServiceRaisesAServiceRestartAlert) {
    EXPECT_EQ(Run(sh::kActionRestartService, "noSuchService"), sh::kHandled);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("ErrorTitle=Service Restart"), std::string::npos);
    EXPECT_NE(records[0].find("The return code was 1060"), std::string::npos) << records[0];
}

TEST_F(ResponsesTest, RestartIsGuardedAgainstRepeatsAndConcurrentRequests) {
    EXPECT_EQ(Run(sh::kActionReboot, "", 1, "Memory"), sh::kHandled);
    EXPECT_EQ(Restarts(), 1);
    EXPECT_EQ(pauses_, std::vector<unsigned>{30000});
    std::string last;
    ASSERT_EQ(twRVREG_ReadText(kProductKey, "LastRebootedFor", last, 260, nullptr), 0);
    EXPECT_EQ(last, "Memory");
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("Warning: The Tarnwell/Ravelin Monitor is restarting the local "
                              "server. This is in response to the test Memory which failed..."),
              std::string::npos);
    EXPECT_NE(ReadText(root_ + "/test.log")
                  .find("in response to the check >>> Memory <<<"),
              std::string::npos);

    // A second check while the restart is in progress: nothing at all.
    EXPECT_EQ(Run(sh::kActionReboot, "", 1, "Disk"), sh::kHandled);
    EXPECT_EQ(Records().size(), 1u);

    // After the restart (a new process) the same check fails again: the
    // restart is cancelled, on every failing sample, and never repeated.
    for (int sample = 0; sample < 2; ++sample) {
        sh::ResetRebootInProgress();
        EXPECT_EQ(Run(sh::kActionReboot, "", 1, "MEMORY"), sh::kHandled);
        EXPECT_FALSE(sh::RebootInProgress());
    }
    records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records[2].find("because a previous reboot did not resolve the problem, the action "
                              "was cancelled"),
              std::string::npos);
    EXPECT_EQ(Restarts(), 1);
}

}  // namespace

namespace {

// The store refuses every write while its lock file is a directory (root
// included); reads go on from the file as it is.
class StoreWritesFail {
public:
    StoreWritesFail() : lock_(twrv::platform::RegistryFilePath() + ".lock") {
        ::unlink(lock_.c_str());
        ok_ = ::mkdir(lock_.c_str(), 0700) == 0;
    }
    ~StoreWritesFail() { ::rmdir(lock_.c_str()); }
    bool Ok() const { return ok_; }

private:
    std::string lock_;
    bool ok_ = false;
};

// Without the guard on disk, the next start would restart the machine again
// for the same fault: no guard, no restart.
TEST_F(ResponsesTest, RestartIsCancelledWhenTheGuardCannotBeSaved) {
    {
        StoreWritesFail fail;
        ASSERT_TRUE(fail.Ok());
        ASSERT_NE(twRVREG_WriteText(kProductKey, "Probe", "x"), kRegOk);
        EXPECT_EQ(Run(sh::kActionReboot, "", 1, "Memory"), sh::kHandled);
        EXPECT_EQ(Restarts(), 0);
        EXPECT_TRUE(pauses_.empty());
        EXPECT_FALSE(sh::RebootInProgress());  // a later sample may try again
        const auto records = Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].find("ErrorTitle=Server is Rebooting"), std::string::npos);
        EXPECT_NE(records[0].find("to the test Memory which failed. However, the record that "
                                  "guards against restarting again for the same fault could "
                                  "not be saved"),
                  std::string::npos)
            << records[0];
        EXPECT_NE(ReadText(root_ + "/test.log")
                      .find("The restart of the server in response to the check Memory was "
                            "cancelled because LastRebootedFor could not be saved"),
                  std::string::npos);
    }
    // Once the store takes writes again, the next failing sample restarts.
    EXPECT_EQ(Run(sh::kActionReboot, "", 1, "Memory"), sh::kHandled);
    EXPECT_EQ(Restarts(), 1);
}

// Only a restart command that exits with status 0 is a restart under way;
// one that fails, is killed or is still running after its minute is a
// failure, logged, and the next command (if any) is tried.
TEST_F(ResponsesTest, RestartCountsOnlyAnExitWithStatusZero) {
    struct Case {
        const char* what;
        const char* script;     // body of the restart command
        bool timesOut;          // the wait gives up at once
        int result;
        const char* logged;     // a line of the log, or nullptr
    };
    const Case cases[] = {
        {"exit 0", "exit 0", false, 1, nullptr},
        {"exit 3", "exit 3", false, 0, "error performing the restart: 3"},
        {"killed", "kill -9 $$", false, 0, "error performing the restart: -1"},
        {"still running", "exit 0", true, 0,
         "did not finish within a minute; it is not counted as a restart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script = root_ + "/restart-" + std::to_string(&c - cases) + ".sh";
        std::ofstream(script) << "#!/bin/sh\n" << c.script << "\n";
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        ASSERT_EQ(twRVREG_WriteText(kProductKey, "RestartCommand", script.c_str()), 0);
        unsigned asked = 0;
        if (c.timesOut) {
            sh::SetCommandWait([&](int pid, unsigned ms, int*) {
                asked = ms;
                twrv::platform::WaitProcess(pid, 0, nullptr);  // left to the reaper
                return sh::CommandWait::TimedOut;
            });
        }
        EXPECT_EQ(sh::RestartWindows(), c.result);
        sh::SetCommandWait(nullptr);
        if (c.timesOut) {
            EXPECT_EQ(asked, 60000u);
        }
        if (c.logged) {
            EXPECT_NE(ReadText(root_ + "/test.log").find(c.logged), std::string::npos);
        }
    }
}

}  // namespace
