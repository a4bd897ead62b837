// The systemd backend without systemd: the unit it writes and the systemctl
// commands it gives, recorded through the command seam.
#include <map>
#include <vector>

#include "platform/scm/scm.h"
#include "platform/scm/scm_systemd.h"
#include "scm_test_root.h"

namespace scm = twrv::platform::scm;

namespace {

// Runs the service calls against the systemd backend without any systemctl process. The installed
// runner answers "show" from show_ and showRc_, and records every other command as one line in
// commands_. A test sets the reported state with Show(), makes a call, then checks the returned
// status, the last error or the recorded commands. Unit files are really written, below the fresh
// root_ that the base fixture makes.
class ScmSystemdTest : public ScmRootTest {
protected:
    void SetUp() override {
        ScmRootTest::SetUp();
        // The base SetUp sets this variable to "builtin", so the override has to come after that
        // call.
        setenv("TWRV_SCM_BACKEND", "systemd", 1);
        scm::systemd::SetCommandRunner([this](const std::vector<std::string>& argv,
                                              std::string& out) {
            std::string line;
            for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
            // State queries return before the recording below, so commands_ holds only the
            // commands that change something, and a test need not know how often the state is
            // read.
            if (argv.size() > 1 && argv[1] == "show") {
                out = show_;
                return showRc_;
            }
            commands_.push_back(line);
            return 0;
        });
        manager_ = scm::OpenSCManager();
    }
    void TearDown() override {
        // The runner captured this fixture's pointer, so it is taken out before the fixture is
        // destroyed.
        scm::systemd::SetCommandRunner(nullptr);
        ScmRootTest::TearDown();
    }

    // ExecMainStatus is 3 whatever the state, so a test can tell whether the backend looks at the
    // state before it reports a failed exit.
    void Show(const std::string& active, const std::string& statusText = "") {
        show_ = "LoadState=loaded\nActiveState=" + active + "\nSubState=x\nMainPID=0\n"
                "ExecMainStatus=3\nStatusText=" + statusText + "\n";
    }

    scm::ServiceConfig Config() {
        scm::ServiceConfig c;
        c.serviceName = "twRVPerformance";
        c.displayName = "Tarnwell/Ravelin (Performance) Monitor Server";
        c.description = "Monitors things";
        // The space inside the quotes and the bare percent sign exercise the escaping: "%" starts
        // a specifier in a unit file, so the argument 100% must be written as "100%%".
        c.binaryPathName = "\"/opt/tw rv/twRVPerf\" 100%";
        return c;
    }

    scm::ScHandle manager_;
    std::vector<std::string> commands_;
    std::string show_;
    int showRc_ = 0;
};

TEST_F(ScmSystemdTest, RegistrationWritesTheUnitAndEnablesIt) {
    ASSERT_TRUE(scm::CreateService(manager_, Config())) << scm::GetLastErrorCode();
    // The whole text is compared, so the order of the keys and the blank lines count too.
    EXPECT_EQ(ReadFile(Path("etc/systemd/system/twRVPerformance.service")),
              "# Monitors things\n"
              "[Unit]\n"
              "Description=Tarnwell/Ravelin (Performance) Monitor Server\n"
              "\n[Service]\n"
              "Type=notify\n"
              "NotifyAccess=main\n"
              "ExecStart=\"/opt/tw rv/twRVPerf\" \"100%%\"\n"
              "Restart=no\n"
              "KillMode=process\n"
              "\n[Install]\n"
              "WantedBy=multi-user.target\n");
    // Under a staged instance root there is no manager to reload.
    EXPECT_EQ(commands_, (std::vector<std::string>{"systemctl --root=" + root_ +
                                                   " enable twRVPerformance.service"}));

    // The same name a second time is refused with its own error code.
    EXPECT_FALSE(scm::CreateService(manager_, Config()));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceExists);

    std::string key;
    // Registered in mixed case but asked for in lower case; the key comes back as it was
    // registered. OpenService below likewise takes the name in upper case.
    ASSERT_TRUE(scm::GetServiceKeyName(manager_, "tarnwell/ravelin (performance) monitor server",
                                       key));
    EXPECT_EQ(key, "twRVPerformance");
    scm::ScHandle svc = scm::OpenService(manager_, "TWRVPERFORMANCE");
    ASSERT_TRUE(svc);

    ASSERT_TRUE(scm::ChangeServiceDescription(svc, "New text"));
    // With start position 0, rfind can match only at the very beginning, so 0 means the file
    // starts with the new description, directly followed by [Unit].
    EXPECT_EQ(ReadFile(Path("etc/systemd/system/twRVPerformance.service")).rfind("# New text\n[Unit]", 0),
              0u);

    // Drops the "enable" line left by the registration, so the list below shows the deletion
    // alone.
    commands_.clear();
    ASSERT_TRUE(scm::DeleteService(svc));
    EXPECT_FALSE(std::filesystem::exists(Path("etc/systemd/system/twRVPerformance.service")));
    EXPECT_EQ(commands_, (std::vector<std::string>{"systemctl --root=" + root_ +
                                                   " disable twRVPerformance.service"}));
}

TEST_F(ScmSystemdTest, UnitStatesReadAsServiceStates) {
    ASSERT_TRUE(scm::CreateService(manager_, Config()));
    scm::ScHandle svc = scm::OpenService(manager_, "twRVPerformance");
    struct Case {
        std::string active, statusText;
        uint32_t state, checkPoint, accepted, exitCode;
    };
    // The check point is taken from the status text: "Starting (check point 5)" gives 5. A stop is
    // accepted in "active" and "deactivating" but not yet in "activating". Of the two stopped rows
    // only "failed" carries an exit code, though both report ExecMainStatus=3.
    const std::vector<Case> cases = {
        {"activating", "Starting (check point 5)", scm::kServiceStartPending, 5, 0, 0},
        {"active", "Running", scm::kServiceRunning, 0, scm::kServiceAcceptStop, 0},
        {"deactivating", "Stopping (check point 9)", scm::kServiceStopPending, 9,
         scm::kServiceAcceptStop, 0},
        {"inactive", "", scm::kServiceStopped, 0, 0, 0},
        {"failed", "", scm::kServiceStopped, 0, 0, scm::kErrorServiceSpecificError},
    };
    for (const auto& c : cases) {
        Show(c.active, c.statusText);
        scm::ServiceStatus s;
        ASSERT_TRUE(scm::QueryServiceStatus(svc, s)) << c.active;
        EXPECT_EQ(s.currentState, c.state) << c.active;
        EXPECT_EQ(s.checkPoint, c.checkPoint) << c.active;
        EXPECT_EQ(s.controlsAccepted, c.accepted) << c.active;
        EXPECT_EQ(s.win32ExitCode, c.exitCode) << c.active;
    }
    // show_ still holds the valid "failed" answer of the last row, so the error can come only from
    // the return code.
    showRc_ = -1;  // systemctl cannot be run
    scm::ServiceStatus s;
    EXPECT_FALSE(scm::QueryServiceStatus(svc, s));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorFailedServiceControllerConnect);
}

TEST_F(ScmSystemdTest, StartAndStopGoThroughSystemctlWithTheRefusals) {
    ASSERT_TRUE(scm::CreateService(manager_, Config()));
    scm::ScHandle svc = scm::OpenService(manager_, "twRVPerformance");
    commands_.clear();
    scm::ServiceStatus s;

    Show("active");
    EXPECT_FALSE(scm::StartService(svc));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceAlreadyRunning);
    // The runner never changes show_, so the state still reads "active" afterwards: success means
    // the stop was requested, not that the service has ended.
    EXPECT_TRUE(scm::ControlService(svc, scm::kServiceControlStop, s));

    Show("activating");
    EXPECT_FALSE(scm::ControlService(svc, scm::kServiceControlStop, s));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceCannotAcceptCtrl);

    Show("inactive");
    EXPECT_FALSE(scm::ControlService(svc, scm::kServiceControlStop, s));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceNotActive);
    EXPECT_TRUE(scm::StartService(svc));

    // Only the two accepted requests appear, in call order; the three refused ones gave no
    // command.
    EXPECT_EQ(commands_, (std::vector<std::string>{
                             "systemctl stop --no-block twRVPerformance.service",
                             "systemctl start --no-block twRVPerformance.service"}));

    show_ = "LoadState=not-found\n";
    EXPECT_FALSE(scm::OpenService(manager_, "other"));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceDoesNotExist);
}

}  // namespace
