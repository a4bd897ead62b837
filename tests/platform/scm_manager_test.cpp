// The built-in service manager with a real service process: registration,
// the start/stop life cycle with its status reports, refusals, delete, and
// the detached launch.
#include <fcntl.h>
#include <sys/wait.h>

#include <map>
#include <vector>

#include "platform/scm/scm.h"
#include "scm_test_root.h"

namespace scm = twrv::platform::scm;

namespace {

// Drives the built-in service manager through its handle calls while a small program, started by
// the manager as a real service, plays the other side. Test and service meet in a gate directory:
// the service gets its path as start argument, pauses until the test creates the next gate file,
// and logs its reports there. That pause is what makes a passing state such as start-pending stand
// still long enough to be checked. A test registers the service first, opens a handle, starts it,
// polls for a state and then opens the next gate. Failures are read from the last error code
// directly after the refused call.
scm::ServiceConfig FakeConfig(const std::string& name = "twRVFake",
                              const std::string& display = "Fake Monitor Server") {
    scm::ServiceConfig c;
    c.serviceName = name;
    c.displayName = display;
    c.description = "A stand-in service";
    c.binaryPathName = TWRV_SCM_FAKE_SERVICE;
    return c;
}

// The base class has to be set up first, because the gate path and the manager handle both build
// on the root it prepares. The gate directory must exist before any service starts, since neither
// the service nor the tests that touch files in it create it. A null manager handle fails SetUp
// fatally, so the test body is then not run.
class ScmManagerTest : public ScmRootTest {
protected:
    void SetUp() override {
        ScmRootTest::SetUp();
        gate_ = Path("gate");
        std::filesystem::create_directories(gate_);
        manager_ = scm::OpenSCManager();
        ASSERT_TRUE(manager_);
    }

    // A failed query is recorded as a test failure with its error code but does not stop the
    // caller, who then gets a status that was only default-constructed.
    scm::ServiceStatus Query(const scm::ScHandle& service) {
        scm::ServiceStatus s;
        EXPECT_TRUE(scm::QueryServiceStatus(service, s)) << scm::GetLastErrorCode();
        return s;
    }

    // Waits until the service reports `state` with `checkPoint`.
    bool WaitState(const scm::ScHandle& service, uint32_t state, uint32_t checkPoint) {
        // State alone would not do: the service reports start-pending three times, and only the
        // check point tells which gate it is waiting at. The polling goes through Query, so a
        // query that fails on the way fails the test even if a later one matches.
        return WaitFor([&] {
            auto s = Query(service);
            return s.currentState == state && s.checkPoint == checkPoint;
        });
    }

    // Handed to the service as its first start argument, which it sees as argv[1]. It waits there
    // for start1, start2, start3 and stop, and appends its reports to a file of that directory.
    std::string gate_;
    scm::ScHandle manager_;
};

TEST_F(ScmManagerTest, StartReportsPendingThenRunningAndStopEndsIt) {
    scm::ScHandle created = scm::CreateService(manager_, FakeConfig());
    ASSERT_TRUE(created) << scm::GetLastErrorCode();
    // The rest of the test works through a handle found by display name, in another case than the
    // registered one, so that lookup is exercised by every later call.
    created.Close();
    scm::ScHandle svc = scm::OpenServiceByDisplayName(manager_, "FAKE monitor server");
    ASSERT_TRUE(svc);

    scm::ServiceStatus s = Query(svc);
    EXPECT_EQ(s.currentState, scm::kServiceStopped);
    // A registered service that has not been started reads as stopped, and a stop is then refused
    // as "not active" instead of counting as done.
    EXPECT_FALSE(scm::ControlService(svc, scm::kServiceControlStop, s));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceNotActive);

    ASSERT_TRUE(scm::StartService(svc, {gate_})) << scm::GetLastErrorCode();
    // No gate is open yet, so the service stays at check point 1 and the refusals below do not
    // race with its start-up.
    ASSERT_TRUE(WaitState(svc, scm::kServiceStartPending, 1));
    s = Query(svc);
    // These values come from the service's own first report: no controls accepted while starting,
    // and the hint of 30000 it passed.
    EXPECT_EQ(s.controlsAccepted, 0u);
    EXPECT_EQ(s.waitHint, 30000u);
    EXPECT_EQ(s.serviceType, scm::kServiceWin32OwnProcess);

    // While start-pending: a second start and the stop control are refused.
    EXPECT_FALSE(scm::StartService(svc, {gate_}));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceAlreadyRunning);
    EXPECT_FALSE(scm::ControlService(svc, scm::kServiceControlStop, s));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceCannotAcceptCtrl);

    Touch(gate_ + "/start1");
    ASSERT_TRUE(WaitState(svc, scm::kServiceStartPending, 2));
    Touch(gate_ + "/start2");
    ASSERT_TRUE(WaitState(svc, scm::kServiceStartPending, 3));
    Touch(gate_ + "/start3");
    ASSERT_TRUE(WaitState(svc, scm::kServiceRunning, 0));
    // Running is reported with check point 0 and does not use up a number, so after 1, 2 and 3 the
    // stop-pending report below carries 4.
    EXPECT_EQ(Query(svc).controlsAccepted, scm::kServiceAcceptStop);

    ASSERT_TRUE(scm::ControlService(svc, scm::kServiceControlStop, s))
        << scm::GetLastErrorCode();
    ASSERT_TRUE(WaitState(svc, scm::kServiceStopPending, 4));
    // Stop-pending takes no second stop.
    EXPECT_FALSE(scm::ControlService(svc, scm::kServiceControlStop, s));
    // The service still lists stop as accepted in its stop-pending report (the log line "3 4 1"),
    // so this refusal has to follow from the state and not from the accepted controls.
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceCannotAcceptCtrl);
    Touch(gate_ + "/stop");
    ASSERT_TRUE(WaitFor([&] { return Query(svc).currentState == scm::kServiceStopped; }));
    s = Query(svc);
    EXPECT_EQ(s.checkPoint, 0u);
    EXPECT_EQ(s.win32ExitCode, 0u);

    // Every report, as the service made it: pending check points rise
    // strictly over the whole life, running and stopped carry 0.
    EXPECT_EQ(ReadFile(gate_ + "/reports"),
              "2 1 0\n2 2 0\n2 3 0\n4 0 1\n3 4 1\n1 0 1\n");

    EXPECT_FALSE(scm::ControlService(svc, scm::kServiceControlStop, s));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceNotActive);

    // With the service stopped, the delete takes effect at once: the name can no longer be opened
    // although svc is still held.
    ASSERT_TRUE(scm::DeleteService(svc));
    EXPECT_FALSE(scm::OpenService(manager_, "twRVFake"));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceDoesNotExist);
}

TEST_F(ScmManagerTest, NamesAndManagerRefusals) {
    // The returned handle is a temporary that ends with this statement; the registration outlives
    // it, as the lookups below rely on.
    ASSERT_TRUE(scm::CreateService(manager_, FakeConfig()));

    struct Case {
        scm::ServiceConfig config;
        uint32_t error;
    };
    // Each row breaks one rule and keeps the other name free, so the error can only come from that
    // rule. The third row shows that a display name may not equal the service name of another
    // service either, again whatever the case.
    const std::vector<Case> cases = {
        {FakeConfig("TWRVFAKE", "Other"), scm::kErrorServiceExists},
        {FakeConfig("Other", "fake MONITOR server"), scm::kErrorDuplicateServiceName},
        {FakeConfig("Other", "twrvfake"), scm::kErrorDuplicateServiceName},
        {FakeConfig("", "Other"), scm::kErrorInvalidName},
        {FakeConfig("../etc", "Other"), scm::kErrorInvalidName},
        {FakeConfig("a/b", "Other"), scm::kErrorInvalidName},
        {FakeConfig(std::string(257, 'x'), "Other"), scm::kErrorInvalidName},
    };
    // A refused create must leave nothing behind. If one row did register "Other", the rows after
    // it would collide with that entry and report another error.
    for (const auto& c : cases) {
        EXPECT_FALSE(scm::CreateService(manager_, c.config)) << c.config.serviceName;
        EXPECT_EQ(scm::GetLastErrorCode(), c.error) << c.config.serviceName;
    }
    // Both names are valid and free here, which leaves the blank program path as the reason for
    // the refusal.
    auto noPath = FakeConfig("Other", "Other");
    noPath.binaryPathName = "  ";
    EXPECT_FALSE(scm::CreateService(manager_, noPath));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorInvalidParameter);

    // Names compare without regard to case; the stored case is kept.
    EXPECT_TRUE(scm::OpenService(manager_, "TWRVFAKE"));
    std::string key;
    ASSERT_TRUE(scm::GetServiceKeyName(manager_, "Fake Monitor Server", key));
    EXPECT_EQ(key, "twRVFake");
    EXPECT_FALSE(scm::OpenService(manager_, "nothere"));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceDoesNotExist);
    EXPECT_FALSE(scm::OpenServiceByDisplayName(manager_, "No Such Display"));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceDoesNotExist);

    // A service handle is no manager handle, and the reverse.
    scm::ScHandle svc = scm::OpenService(manager_, "twRVFake");
    EXPECT_FALSE(scm::OpenService(svc, "twRVFake"));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorInvalidHandle);
    scm::ServiceStatus s;
    EXPECT_FALSE(scm::QueryServiceStatus(manager_, s));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorInvalidHandle);
    // The service was never started, yet the error names the control and not the inactive state:
    // an unknown code is refused before the state matters.
    EXPECT_FALSE(scm::ControlService(svc, 2, s));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorInvalidServiceControl);

    // All of these name the local machine, with or without the leading backslashes (two at run
    // time) and in any case; another host is refused as not supported.
    for (const char* local : {"", ".", "\\\\localhost", "LOCALHOST", "127.0.0.1"})
        EXPECT_TRUE(scm::OpenSCManager(local)) << local;
    EXPECT_FALSE(scm::OpenSCManager("\\\\far-away-host"));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorNotSupported);

    ASSERT_TRUE(scm::ChangeServiceDescription(svc, "line one\nline two"));
    // The record is one line per field, so the line break inside the description is stored as a
    // backslash and an n, and the real newline ends the field. The file name is the service name
    // in lower case.
    EXPECT_NE(ReadFile(ScmFile("twrvfake.service")).find("Description=line one\\nline two\n"),
              std::string::npos);
}

TEST_F(ScmManagerTest, DeleteWhileRunningWaitsForTheStop) {
    ASSERT_TRUE(scm::CreateService(manager_, FakeConfig()));
    scm::ScHandle svc = scm::OpenService(manager_, "twRVFake");
    // With the gates already there, each wait in the service ends at its first look, and it goes
    // straight through to running.
    for (const char* g : {"start1", "start2", "start3"}) Touch(gate_ + "/" + g);
    ASSERT_TRUE(scm::StartService(svc, {gate_}));
    ASSERT_TRUE(WaitState(svc, scm::kServiceRunning, 0));

    // Deleting a running service succeeds but only marks it. Until it stops, a second delete and a
    // new registration under the name are both refused with that mark as the reason, while svc
    // goes on working.
    ASSERT_TRUE(scm::DeleteService(svc));
    EXPECT_FALSE(scm::DeleteService(svc));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceMarkedForDelete);
    EXPECT_FALSE(scm::CreateService(manager_, FakeConfig()));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceMarkedForDelete);

    scm::ServiceStatus s;
    Touch(gate_ + "/stop");
    ASSERT_TRUE(scm::ControlService(svc, scm::kServiceControlStop, s));
    // Calls the manager directly because a query that fails here should just be tried again, where
    // Query would record a failure.
    ASSERT_TRUE(WaitFor([&] {
        scm::ServiceStatus q;
        return scm::QueryServiceStatus(svc, q) && q.currentState == scm::kServiceStopped;
    }));
    EXPECT_FALSE(scm::OpenService(manager_, "twRVFake"));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceDoesNotExist);
    EXPECT_FALSE(std::filesystem::exists(ScmFile("twrvfake.pid")));
    // The name is free again.
    EXPECT_TRUE(scm::CreateService(manager_, FakeConfig()));
}

TEST_F(ScmManagerTest, DeadOrForeignProcessReadsAsStopped) {
    ASSERT_TRUE(scm::CreateService(manager_, FakeConfig()));
    scm::ScHandle svc = scm::OpenService(manager_, "twRVFake");
    ASSERT_TRUE(scm::StartService(svc, {gate_}));
    ASSERT_TRUE(WaitState(svc, scm::kServiceStartPending, 1));

    // Killed without reporting stopped: the process terminated unexpectedly.
    pid_t pid = RecordedPid("twrvfake");
    // Checked before the kill because 0 or a negative pid would signal a whole group of processes.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] {
        scm::ServiceStatus q;
        return scm::QueryServiceStatus(svc, q) && q.currentState == scm::kServiceStopped;
    }));
    scm::ServiceStatus s;
    ASSERT_TRUE(scm::QueryServiceStatus(svc, s));
    // The last report on record said start-pending with exit code 0, so the manager has to supply
    // this code itself on finding the process gone.
    EXPECT_EQ(s.win32ExitCode, scm::kErrorProcessAborted);

    // A recorded pid now held by another process (here: this test) with
    // another start time is not the service: stopped, and no signal sent.
    std::ofstream(ScmFile("twrvfake.pid"))
        << "ProcessId=" << getpid() << "\nStartTime=1\n";
    // The pid in the record is alive, so only the start time can show that it is not the service.
    // If the pid alone counted, the stop below would be aimed at the test process.
    ASSERT_TRUE(scm::QueryServiceStatus(svc, s));
    EXPECT_EQ(s.currentState, scm::kServiceStopped);
    EXPECT_FALSE(scm::ControlService(svc, scm::kServiceControlStop, s));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorServiceNotActive);
}

TEST_F(ScmManagerTest, LaunchIsDetachedWithNothingInherited) {
    // A descriptor the caller leaks (no close-on-exec) must not reach the
    // service.
    int leaked = open("/dev/zero", O_RDONLY);
    ASSERT_GE(leaked, 0);
    ASSERT_TRUE(scm::CreateService(manager_, FakeConfig()));
    scm::ScHandle svc = scm::OpenService(manager_, "twRVFake");
    ASSERT_TRUE(scm::StartService(svc, {gate_}));
    // Closed only after the start, so that the descriptor was open during the launch and could
    // have been inherited.
    close(leaked);
    // The service now waits at its first gate, which keeps its /proc entries in place for the
    // checks that follow.
    ASSERT_TRUE(WaitState(svc, scm::kServiceStartPending, 1));
    pid_t pid = RecordedPid("twrvfake");
    const std::string proc = "/proc/" + std::to_string(pid);

    // Besides its own signalfd and eventfd, only stdio on /dev/null.
    std::map<int, std::string> fds;
    for (const auto& e : std::filesystem::directory_iterator(proc + "/fd")) {
        std::string target = std::filesystem::read_symlink(e.path()).string();
        if (target.rfind("anon_inode:", 0) != 0)
            fds[std::stoi(e.path().filename().string())] = target;
    }
    EXPECT_EQ(fds, (std::map<int, std::string>{
                       {0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd").string(), "/");
    // Own session, not our child (nothing for us to reap), and a small
    // environment that names where to report.
    EXPECT_NE(getsid(pid), getsid(0));
    // With WNOHANG, 0 would mean a child that is still running; -1 means that this process has no
    // child at all.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    std::string env = ReadFile(proc + "/environ");
    EXPECT_NE(env.find("TWRV_SCM_STATUS=" + ScmFile("twrvfake.status")), std::string::npos);
    EXPECT_NE(env.find("TWRV_ROOT=" + root_), std::string::npos);
    EXPECT_EQ(env.find("HOME="), std::string::npos);
}

TEST_F(ScmManagerTest, ProgramThatCannotRunFailsTheStart) {
    auto c = FakeConfig();
    // The quotes keep the path with spaces together as the program and leave /x as an argument.
    // Registration does not look for the program, so the missing file shows only at the start, as
    // the plain errno value.
    c.binaryPathName = "\"" + root_ + "/no such dir/prog\" /x";
    ASSERT_TRUE(scm::CreateService(manager_, c));
    scm::ScHandle svc = scm::OpenService(manager_, "twRVFake");
    EXPECT_FALSE(scm::StartService(svc));
    EXPECT_EQ(scm::GetLastErrorCode(), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(scm::SystemMessageText(scm::GetLastErrorCode()), "No such file or directory");
    scm::ServiceStatus s;
    ASSERT_TRUE(scm::QueryServiceStatus(svc, s));
    EXPECT_EQ(s.currentState, scm::kServiceStopped);
}

TEST(ScmMessages, TextsForServiceCodesAndErrnoValues) {
    EXPECT_EQ(scm::SystemMessageText(1056), "An instance of the service is already running.");
    EXPECT_EQ(scm::SystemMessageText(1060),
              "The specified service does not exist as an installed service.");
    EXPECT_EQ(scm::SystemMessageText(1062), "The service has not been started.");
    EXPECT_EQ(scm::SystemMessageText(5), "Access is denied.");
    EXPECT_EQ(scm::SystemMessageText(ENOENT), "No such file or directory");
    // A number without a text gives an empty string, not a placeholder.
    EXPECT_EQ(scm::SystemMessageText(999999), "");
    EXPECT_EQ(scm::SystemMessageText(4000), "");

    scm::SetLastErrorFromErrno(EACCES);
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorAccessDenied);
    scm::SetLastErrorFromErrno(EIO);  // 5 would read as access denied
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorIoDevice);
    // The last error belongs to the thread that set it.
    std::thread([] { EXPECT_EQ(scm::GetLastErrorCode(), 0u); }).join();
}

}  // namespace
