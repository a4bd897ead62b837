// The service controller: the monitor of a test instance started, stopped
// and restarted through the built-in manager, and the failure paths with a
// scripted manager.
#include "config/service_controller.h"

#include <chrono>
#include <thread>

#include "config_test_env.h"
#include "platform/scm/scm.h"

namespace twrv::config {
namespace {

namespace scm = platform::scm;
using testing::ConfigFixture;
using testing::ScriptPrompter;

// Exercises CServiceController through its Seams, which let a test replace the progress window,
// the prompter, the sleep and the link to the service manager. Two tests use the built-in manager,
// the first with the real monitor binary registered; the other two put a ScriptedLink in its place
// to force a failure. The controller's calls return 1 or 0, and failed starts, stops and restarts
// are explained through the prompter. RecordingProgress keeps the texts after Close, so they can
// be checked when the window is gone.
class RecordingProgress : public ServiceProgress {
public:
    void Show(const std::string& text) override { texts.push_back(text); open = true; }
    void Close() override { open = false; }
    std::vector<std::string> texts;
    bool open = false;
};

class ServiceControllerTest : public ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        setenv("TWRV_SCM_BACKEND", "builtin", 1);
        // The monitor started by a test gets its data, HTML and image directories inside the
        // test's home.
        ASSERT_EQ(twRVREG_WriteText(kProductKey, "DataDirectory", (home_ + "/data").c_str()), 0);
        ASSERT_EQ(twRVREG_WriteText(kProductKey, "HTMLTargetDirectory", (home_ + "/html").c_str()), 0);
        ASSERT_EQ(twRVREG_WriteText(kProductKey, "ImagesDirectory", (home_ + "/images").c_str()), 0);
        ASSERT_EQ(twRVREG_WriteText(kProductKey, "LogFile", "monitor.log"), 0);
        seams_.progress = &progress_;
        seams_.prompter = &ui_;
        // The length asked for is ignored, but a real 20 ms passes, so the monitor process has
        // time to change state between two polls.
        seams_.sleep = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    }
    void TearDown() override {
        // A monitor still running after a failed test has to be stopped and gone before the
        // backend variable and the store are taken away. An unregistered service gives no handle,
        // and a refused stop skips the wait.
        if (scm::ScHandle m = scm::OpenSCManager()) {
            scm::ScHandle s = scm::OpenService(m, "twRVPerformance");
            scm::ServiceStatus st;
            if (s && scm::ControlService(s, scm::kServiceControlStop, st)) WaitRunning(false);
        }
        unsetenv("TWRV_SCM_BACKEND");
        ConfigFixture::TearDown();
    }
    // The service name has to match the one that TearDown and WaitRunning open and the controller
    // looks for. Tests that leave this call out see the service as not registered.
    void Register() {
        scm::ScHandle m = scm::OpenSCManager();
        ASSERT_TRUE(m);
        scm::ServiceConfig c;
        c.serviceName = "twRVPerformance";
        c.displayName = "Tarnwell/Ravelin (Performance) Monitor Server";
        c.binaryPathName = TWRV_PERF_BIN;
        ASSERT_TRUE(scm::CreateService(m, c));
    }
    // Polls the controller (bounded) until the monitor runs or not.
    bool WaitRunning(bool running) {
        // This controller is made without the seams, so the polling leaves nothing in ui_ or
        // progress_ for the tests to trip over.
        CServiceController c;
        // 1500 rounds of 20 ms limit the wait to about 30 seconds, plus the time the queries take.
        for (int i = 0; i < 1500; ++i) {
            if (c.IsRunning() == (running ? 1 : 0)) {
                // Running means accepting stop: wait for the running state.
                if (!running) return true;
                scm::ScHandle m = scm::OpenSCManager();
                scm::ScHandle s = scm::OpenService(m, "twRVPerformance");
                scm::ServiceStatus st;
                if (s && scm::QueryServiceStatus(s, st) && st.currentState == scm::kServiceRunning)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ScriptPrompter ui_;
    RecordingProgress progress_;
    CServiceController::Seams seams_;
};

TEST_F(ServiceControllerTest, StartsStopsAndRestartsTheMonitor) {
    Register();
    CServiceController c(seams_);
    c.SetServer("");
    EXPECT_EQ(c.IsRunning(), 0);
    EXPECT_EQ(c.StopServer(), 1);  // already stopped: success, no message
    EXPECT_EQ(c.RestartServer(), 1);  // stopped: started without a stop wait
    ASSERT_TRUE(WaitRunning(true));
    EXPECT_EQ(c.StartServer(), 1);  // already running
    EXPECT_EQ(c.StopServer(), 1);
    // StopServer returns once the service has stopped, so this needs no wait. After the calls that
    // start the monitor the test does wait, because a stop is accepted only in the running state.
    EXPECT_EQ(c.IsRunning(), 0);
    EXPECT_EQ(c.StartServer(), 1);
    ASSERT_TRUE(WaitRunning(true));
    EXPECT_EQ(c.RestartServer(), 1);
    ASSERT_TRUE(WaitRunning(true));
    EXPECT_EQ(c.StopServer(), 1);
    EXPECT_TRUE(ui_.shown.empty()) << ui_.Texts();
    EXPECT_FALSE(progress_.open);
    EXPECT_EQ(progress_.texts.front(), "Please wait while the Ravelin Monitor is stopped ...");
    EXPECT_EQ(progress_.texts[1], "Please wait while the Ravelin Monitor is restarted ...");
}

TEST_F(ServiceControllerTest, AnUnregisteredServiceGivesItsMessages) {
    CServiceController c(seams_);
    EXPECT_EQ(c.IsRunning(), 0);
    EXPECT_EQ(c.StartServer(), 0);
    EXPECT_EQ(c.StopServer(), 0);
    EXPECT_EQ(c.RestartServer(), 0);
    // Three messages for four calls: IsRunning reports 0 silently.
    ASSERT_EQ(ui_.shown.size(), 3u);
    EXPECT_EQ(ui_.shown[0].caption, "Cannot Start the Ravelin Monitor");
    EXPECT_EQ(ui_.shown[0].icon, Icon::Error);
    EXPECT_NE(ui_.shown[0].text.find("because the service is not registered"), std::string::npos);
    EXPECT_EQ(ui_.shown[1].caption, "Cannot Stop the Ravelin Monitor");
    EXPECT_EQ(ui_.shown[2].caption, "Cannot Restart Ravelin Monitor");
    EXPECT_NE(LogText().find("CServiceController::StartServer: Warning: Unable to find the service"),
              std::string::npos);
}

// A manager whose service stays stop-pending, or refuses its start.
class ScriptedLink : public ServiceManagerLink {
public:
    // The defaults describe a manager that can be reached, a running service and requests that are
    // accepted; a test changes just the member it needs.
    Open open = Open::Ok;
    uint32_t state = 4;
    bool stopAccepted = true;
    Start start = Start::Ok;
    // The count belongs to the test, because each link is handed over to the controller and the
    // test cannot reach it afterwards.
    int* polls;
    explicit ScriptedLink(int* p) : polls(p) {}
    Open Attach() override { return open; }
    // The state never moves by itself, so a wait for another state runs to its limit.
    bool Query(uint32_t& s) override { ++*polls; s = state; return true; }
    Start StartService() override { return start; }
    bool StopService() override { return stopAccepted; }
};

TEST_F(ServiceControllerTest, AServiceThatStaysStopPendingFailsAfterTheWait) {
    // The wait is 61 pauses of a second, each slept in short slices with the
    // windows pumped between them.
    int polls = 0, slept = 0;
    // No real time passes; the slices are only added up. 61 pauses of 1000 ms make the 61000
    // expected below.
    seams_.sleep = [&](int ms) { EXPECT_LE(ms, 20); slept += ms; };
    seams_.link = [&](const std::string&) {
        auto l = std::make_unique<ScriptedLink>(&polls);
        l->state = 3;
        return l;
    };
    CServiceController c(seams_);
    EXPECT_EQ(c.StopServer(), 0);
    // One query fewer than there are pauses. Both counters are checked before RestartServer, which
    // uses the same sleep and link and would add to them.
    EXPECT_EQ(polls, 60);
    EXPECT_EQ(slept, 61000);
    EXPECT_EQ(c.RestartServer(), 0);
    ASSERT_EQ(ui_.shown.size(), 2u);
    EXPECT_EQ(ui_.shown[0].text,
              "The Configuration Utility was unable to stop the Ravelin Monitor service ...");
    EXPECT_NE(ui_.shown[1].text.find("within the timeout period"), std::string::npos);
}

TEST_F(ServiceControllerTest, NamesWithOrWithoutBackslashesReachTheSameServer) {
    std::vector<std::string> hosts;
    int polls = 0;
    seams_.link = [&](const std::string& host) {
        hosts.push_back(host);
        auto l = std::make_unique<ScriptedLink>(&polls);
        // The state stays at 4, so IsRunning gives 1 below while StartServer still fails: the
        // result of the start request decides, not the state.
        l->start = ServiceManagerLink::Start::Failed;
        return l;
    };
    CServiceController c(seams_);
    c.SetServer("db7");
    // Server() shows the name with two leading backslashes, but the link factory receives the bare
    // "db7" for both spellings. It is asked once by IsRunning and once by StartServer, hence the
    // two hosts.
    EXPECT_EQ(c.Server(), "\\\\db7");
    EXPECT_EQ(c.IsRunning(), 1);
    c.SetServer("\\\\db7");
    EXPECT_EQ(c.StartServer(), 0);
    EXPECT_EQ(hosts, (std::vector<std::string>{"db7", "db7"}));
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text,
              "The Configuration Utility was unable to start the Ravelin Monitor service ...");
}

}  // namespace
}  // namespace twrv::config
