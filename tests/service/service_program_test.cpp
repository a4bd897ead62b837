// The monitor program itself: trace mode in a console, registration with
// the built-in service manager, and the life of the service it starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "monitor_process.h"
#include "platform/scm/scm.h"
#include "twRVREG/twRVREG.h"

namespace scm = twrv::platform::scm;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using twrv::testing::Monitor;

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/twrv-prog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TWRV_ROOT", root_.c_str(), 1);
        setenv("TWRV_SCM_BACKEND", "builtin", 1);
        const std::string home = root_ + "/var/lib/twrv";
        ASSERT_EQ(twRVREG_WriteText(kProductKey, "Home", home.c_str()), 0);
        ASSERT_EQ(twRVREG_WriteText(kProductKey, "DataDirectory", (home + "/data").c_str()), 0);
        ASSERT_EQ(
            twRVREG_WriteText(kProductKey, "HTMLTargetDirectory", (home + "/html").c_str()), 0);
        ASSERT_EQ(twRVREG_WriteText(kProductKey, "ImagesDirectory", (home + "/images").c_str()),
                  0);
        ASSERT_EQ(twRVREG_WriteText(kProductKey, "LogFile", "monitor.log"), 0);
        log_ = root_ + "/var/log/twrv/monitor.log";
    }
    void TearDown() override {
        // A service left running by a failed test is stopped here.
        scm::ScHandle m = scm::OpenSCManager();
        if (m) {
            scm::ScHandle s = scm::OpenService(m, "twRVPerformance");
            scm::ServiceStatus st;
            if (s && scm::ControlService(s, scm::kServiceControlStop, st)) WaitState(s, 1);
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    static bool WaitState(const scm::ScHandle& s, uint32_t state, scm::ServiceStatus* out = nullptr) {
        for (int i = 0; i < 2000; ++i) {
            scm::ServiceStatus st;
            if (scm::QueryServiceStatus(s, st) && st.currentState == state) {
                if (out) *out = st;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string root_, log_;
};

TEST_F(ProgramTest, TraceModeRunsUntilCtrlCAndASecondCtrlCDoesNothing) {
    Monitor m({"/TRACE"});
    ASSERT_TRUE(m.WaitFor("The Tarnwell/Ravelin Performance Monitor is now running")) << m.Output();
    m.Signal(SIGINT);
    m.Signal(SIGINT);
    const int status = m.Finish();
    ASSERT_TRUE(WIFEXITED(status)) << m.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string& out = m.Output();
    EXPECT_NE(out.find(std::string(70, '*') + " \n\nTarnwell/Ravelin (Performance) Monitor Server\n"
                       "The monitor has been started in trace mode. To stop,\n"),
              std::string::npos);
    const auto first = out.find("Stopping the Service. Please wait ...");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("Stopping the Service. Please wait ...", first + 1), std::string::npos);
    EXPECT_NE(out.find("The Tarnwell/Ravelin Performance Monitor has now shut down"),
              std::string::npos);
    const std::string log = ReadFile(log_);
    EXPECT_NE(log.find("Ravelin Monitor Startup Complete"), std::string::npos) << log;
    EXPECT_NE(log.find("Ravelin Monitor Shutdown Complete"), std::string::npos);
}

TEST_F(ProgramTest, ClosingTheConsoleEndsTheProcessWithoutTheStopSequence) {
    Monitor m({"/trace"});
    ASSERT_TRUE(m.WaitFor("is now running")) << m.Output();
    m.Signal(SIGHUP);
    const int status = m.Finish();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGHUP);
    EXPECT_EQ(m.Output().find("shutting down"), std::string::npos);
}

// A start that fails says why on the console, whichever trace option, and
// exits non-zero, so a script or an administrator sees it without the log.
TEST_F(ProgramTest, FailedStartShowsItsReasonAndExitsNonZero) {
    ASSERT_EQ(twRVREG_WriteText(kProductKey, "Home", ""), 0);
    for (const char* option : {"/TRACE", "/TRACENOMSG", "/TRACEFULL"}) {
        SCOPED_TRACE(option);
        Monitor m({option});
        const int status = m.Finish();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(m.Output().find("Error: The Tarnwell/Ravelin Performance Monitor cannot be "
                                  "started because the required local configuration settings "
                                  "(home) are not defined"),
                  std::string::npos)
            << m.Output();
        EXPECT_NE(m.Output().find("could not be started (log file " + log_ + ")"),
                  std::string::npos)
            << m.Output();
        EXPECT_EQ(m.Output().find("is now running"), std::string::npos);
    }
    EXPECT_NE(ReadFile(log_).find("configuration settings (home) are not defined"),
              std::string::npos);
}

// Run by hand without a service manager, with an unknown argument, or with
// --help, the program prints its usage line; only --help is a success.
TEST_F(ProgramTest, UsageLine) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* also;
    };
    for (const Case& c : std::vector<Case>{
             {{}, 1, "not started by a service manager"},
             {{"-register"}, 1, "unrecognised parameter \"-register\""},
             {{"--help"}, 0, "/TRACEFULL"}}) {
        Monitor m(c.args);
        const int status = m.Finish();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        EXPECT_NE(m.Output().find("usage: twRVPerf [/TRACE | /TRACEFULL | /TRACENOMSG | "
                                  "/register | /unregister | --help]"),
                  std::string::npos)
            << m.Output();
        EXPECT_NE(m.Output().find(c.also), std::string::npos) << m.Output();
    }
    EXPECT_NE(ReadFile(root_ + "/var/log/twrv/TWLRV.LOG")
                  .find("twRVSvc main: Call to StartServiceCtrlDispatcher failed. Error: 1063"),
              std::string::npos);
}

// A second monitor on the same instance is refused before it touches the
// instance's files; once the first has stopped, the lock is free again.
TEST_F(ProgramTest, InstanceLockRefusesASecondMonitor) {
    const std::string data = root_ + "/var/lib/twrv/data";
    Monitor first({"/TRACE"});
    ASSERT_TRUE(first.WaitFor("is now running")) << first.Output();
    std::ofstream(data + "/left.tmp") << "x";
    {
        Monitor second({"/TRACE"});
        const int status = second.Finish();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(second.Output().find("another monitor is already running on this instance "
                                       "(process "),
                  std::string::npos)
            << second.Output();
        EXPECT_NE(second.Output().find("twRVPerf.lock). Stop it first"), std::string::npos);
    }
    EXPECT_EQ(access((data + "/left.tmp").c_str(), F_OK), 0);  // the refused one cleaned nothing
    first.Signal(SIGINT);
    ASSERT_TRUE(WIFEXITED(first.Finish()));
    Monitor again({"/TRACE"});
    EXPECT_TRUE(again.WaitFor("is now running")) << again.Output();
    again.Signal(SIGINT);
    again.Finish();
}

// Trace mode follows the log: a web port another program holds is an error
// line and a raised alert on the console, while the monitor goes on.
TEST_F(ProgramTest, TraceModeShowsErrorsAndAlertsAsTheyHappen) {
    const int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(busy, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);
    const std::string home = root_ + "/var/lib/twrv";
    std::filesystem::create_directories(home);
    std::ofstream(home + "/twRVWebServer.ini")
        << "[RavelinPerformance]\nPort=" << port << "\n";
    ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "EnableWebReports", 1), 0);
    ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "WebSessionLogon", 3), 0);

    Monitor m({"/TRACE"});
    EXPECT_TRUE(m.WaitFor("Alert raised: Web Server Configuration Error")) << m.Output();
    EXPECT_NE(m.Output().find("Error: Unable to launch the embedded web server. Error "),
              std::string::npos)
        << m.Output();
    EXPECT_NE(m.Output().find(std::to_string(port)), std::string::npos);
    m.Signal(SIGINT);
    m.Finish();
    close(busy);
}

TEST_F(ProgramTest, RegisterStartStopAndUnregister) {
    {
        Monitor reg({"/REGISTER"});
        const int status = reg.Finish();
        EXPECT_EQ(reg.Output(),
                  "Please wait, registering the Ravelin Monitor service ...\n"
                  "The Ravelin Monitor service has been registered ...\n");
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    scm::ScHandle manager = scm::OpenSCManager();
    ASSERT_TRUE(manager);
    scm::ScHandle service = scm::OpenService(manager, "twRVPerformance");
    ASSERT_TRUE(service);
    ASSERT_TRUE(scm::StartService(service));
    scm::ServiceStatus st;
    ASSERT_TRUE(WaitState(service, scm::kServiceRunning, &st));
    EXPECT_EQ(st.checkPoint, 0u);
    EXPECT_EQ(st.controlsAccepted, scm::kServiceAcceptStop);
    ASSERT_TRUE(scm::ControlService(service, scm::kServiceControlStop, st));
    ASSERT_TRUE(WaitState(service, scm::kServiceStopped));
    EXPECT_NE(ReadFile(log_).find("Ravelin Monitor Shutdown Complete"), std::string::npos);

    // Not running: the stop wait is skipped.
    Monitor unreg({"/unregister"});
    unreg.Finish();
    EXPECT_EQ(unreg.Output(),
              "Please wait, unregistering the Ravelin Monitor service ...\n"
              "Verifying/stopping the Ravelin Monitor service ...\n"
              "Removing the Ravelin Monitor service ...\n"
              "The Ravelin Monitor service has been removed ...\n");
    EXPECT_FALSE(scm::OpenService(manager, "twRVPerformance"));
}

TEST_F(ProgramTest, UnregisterStopsARunningServiceFirst) {
    Monitor({"/register"}).Finish();
    scm::ScHandle manager = scm::OpenSCManager();
    scm::ScHandle service = scm::OpenService(manager, "twRVPerformance");
    ASSERT_TRUE(service);
    ASSERT_TRUE(scm::StartService(service));
    ASSERT_TRUE(WaitState(service, scm::kServiceRunning));
    Monitor unreg({"/unregister"});
    unreg.Finish();
    EXPECT_EQ(unreg.Output(),
              "Please wait, unregistering the Ravelin Monitor service ...\n"
              "Verifying/stopping the Ravelin Monitor service ...\n"
              "The Ravelin Monitor service is stopped ...\n"
              "Removing the Ravelin Monitor service ...\n"
              "The Ravelin Monitor service has been removed ...\n");
}

}  // namespace
