// The start-up and shut-down sequence, driven in-process with a movable
// clock and a waiter that never sleeps for the times it is asked to wait.
#include "service/service_main.h"
#include "service/startup_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "performance/check_config.h"
#include "platform/clock.h"
#include "state/monitor_state.h"
#include "service/service_control.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace svc = twrv::service;
namespace st = twrv::state;
using twrv::platform::ManualClock;

namespace {

// A file that cannot be opened gives an empty string, not an error, so a check that a line is
// absent also passes when there is no log.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// True for directories as well as files, since only the success of stat counts.
bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Leaves one byte in the file and replaces earlier content. The directory must exist already, as a
// failure to open goes unnoticed.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Waits without sleeping the asked time: the clock moves instead. A short
// real pause lets the component threads of a test make progress.
class FakeWaiter : public svc::StopWaiter {
public:
    // The clock must be the same object that is installed with SetClock; only then does the code
    // under test see the asked waits as time gone by.
    explicit FakeWaiter(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

    // The hook runs before the stop event is read, so a hook that sets the event makes this very
    // call return true. It receives the number of the wait, counted from 1.
    bool WaitStop(uint32_t ms, const std::function<bool()>& done) override {
        stopWaits.push_back(ms);
        if (onWait) onWait(static_cast<int>(stopWaits.size()));
        Settle(done, 3);
        clock_->Advance(ms);
        return st::StopEvent().IsSet();
    }
    // Unlike WaitStop it takes no notice of the stop event and gives the threads more real time,
    // up to 20 rounds. The clock moves by the whole time asked even if done became true early.
    void Pause(uint32_t ms, const std::function<bool()>& done) override {
        pauses.push_back(ms);
        Settle(done, 20);
        clock_->Advance(ms);
    }

    // Written without a lock by whichever thread is waiting, so the tests read them only after the
    // sequence has ended.
    std::vector<uint32_t> stopWaits, pauses;
    std::function<void(int)> onWait;

private:
    // Sleeps at most ms rounds of one real millisecond and leaves as soon as done is true. Without
    // a done function it does not sleep at all.
    static void Settle(const std::function<bool()>& done, int ms) {
        for (int i = 0; i < ms && done && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::shared_ptr<ManualClock> clock_;
};

// Gives each test its own root directory, settings store, clock and waiter, so that a whole start
// and stop can run inside the test process. Tests that go through a table of cases call TearDown
// and SetUp themselves to get a fresh root for each case.
class ServiceMainTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/twrv-svc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The root has to be set before the first setting is written, or Write would change the
        // store of another root.
        setenv("TWRV_ROOT", root_.c_str(), 1);
        twrv::log::SetSyslogEnabled(false);
        st::ResetMonitorState();
        svc::ResetServiceMainState();
        // No component is set up by default; a test fills in just the ones it needs.
        svc::Components() = svc::ComponentTable{};
        // One clock is shared: the waiter moves it and the code under test reads it. Uptime is in
        // seconds, and 10000 lies far beyond the 300-second delay the warm-up tests configure.
        clock_ = std::make_shared<ManualClock>();
        clock_->SetUptime(10000);
        clock_->SetNow(1800000000);
        twrv::platform::SetClock(clock_);
        waiter_ = std::make_shared<FakeWaiter>(clock_);
        svc::SetStopWaiter(waiter_);
        svc::SetStatusSink([this](const svc::StatusRecord& r) {
            // Reports come from the sequence's thread and from ServiceStop.
            std::lock_guard<std::mutex> lock(reportsMutex_);
            reports_.push_back(r);
            return true;
        });
        home_ = root_ + "/home";
        Write("Home", home_);
        Write("DataDirectory", home_ + "/data");
        Write("HTMLTargetDirectory", home_ + "/html");
        Write("ImagesDirectory", home_ + "/images");
        Write("LogFile", root_ + "/monitor.log");
        // Only the home directory is made in advance. A test that needs files in the data or html
        // directory creates those directories itself.
        mkdir(home_.c_str(), 0755);
    }
    void TearDown() override {
        // Component threads may still be waiting for the stop event, for the resume after their
        // check-in, or for release_. All three are given first, before the state, waiter, sink and
        // clock they may use are taken away.
        st::StopEvent().Set();
        st::ResumeComponents();
        // SetUp does not put this back to false, so a test that repeats TearDown and SetUp can no
        // longer hold a thread with it.
        release_.store(true);
        svc::ResetServiceMainState();
        svc::SetStopWaiter(nullptr);
        svc::SetStatusSink(nullptr);
        twrv::platform::SetClock(nullptr);
        // Let abandoned test threads see the release before the next test.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    void Write(const char* name, const std::string& value) {
        ASSERT_EQ(twRVREG_WriteText(kProductKey, name, value.c_str()), 0);
    }
    // The return values differ: opening a key and writing a value give 0 on success, while
    // deleting a value gives something other than 0.
    void DeleteSetting(const char* name) {
        RegKeyHandle key = 0;
        ASSERT_EQ(twRVREG_OpenKey(kProductKey, kRegWrite, &key), 0);
        EXPECT_NE(twRVREG_DeleteValue(key, name), 0);
        twRVREG_CloseKey(key);
    }
    std::string Log() { return ReadFile(root_ + "/monitor.log"); }

    // Runs ServiceMain on a thread; returns once it has reported running or
    // ended.
    void RunUntilRunningThenStop(const std::function<bool()>& before = nullptr) {
        // ServiceMain blocks until the monitor is stopped, so it needs its own thread while this
        // one watches the status and asks for the stop.
        std::thread main([] { svc::ServiceMain(0, nullptr); });
        // These loops count real milliseconds, because the manual clock moves only through the
        // waiter. After about ten seconds they give up without failing; the checks of the calling
        // test then show what is missing.
        for (int i = 0; i < 10000 && svc::LastStatus().currentState != svc::kStateRunning; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 10000 && before && !before(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The stop is requested even if running was never reached, since the join would otherwise
        // not return. After the join the reports can be read without the lock.
        svc::ServiceStop();
        main.join();
    }

    std::string root_, home_;
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<FakeWaiter> waiter_;
    std::mutex reportsMutex_;
    std::vector<svc::StatusRecord> reports_;
    // Holds the threads that play a component ignoring the stop event; they end once TearDown sets
    // it.
    std::atomic<bool> release_{false};
    // The results of the last configuration load in the test of unusable settings, kept here so
    // that its separate functions can share them.
    twrv::performance::CheckTable table_{};
    uint32_t interval_ = 0;
};

TEST_F(ServiceMainTest, EachMissingDirectorySettingStopsStartUpWithItsMessage) {
    const char* names[] = {"Home", "DataDirectory", "HTMLTargetDirectory", "ImagesDirectory"};
    // The message shows the first setting as "(home)" in lower case, unlike its name in the store;
    // the other three appear as they are stored.
    const char* shown[] = {"(home)", "(DataDirectory)", "(HTMLTargetDirectory)",
                           "(ImagesDirectory)"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        // A fresh store brings back the setting deleted in the round before, so that exactly one
        // is missing each time.
        TearDown();
        SetUp();
        DeleteSetting(names[i]);
        // SetUp leaves the collected reports alone. Without this the size check below could be met
        // by the reports of the previous round.
        reports_.clear();
        // The return value is 0 for a failed start too; StartFailed is what tells the two apart.
        EXPECT_EQ(svc::ServiceMain(0, nullptr), 0);
        EXPECT_TRUE(svc::StartFailed());
        const std::string expected =
            std::string("The Tarnwell/Ravelin Performance Monitor cannot be started because "
                        "the required local configuration settings ") +
            shown[i] + " are not defined. Please contact the System Administrator";
        EXPECT_NE(Log().find(expected), std::string::npos) << Log();
        ASSERT_GE(reports_.size(), 2u);
        // A start that fails still passes through the shutdown reports: stop pending first, then
        // stopped as the very last.
        EXPECT_EQ(reports_[reports_.size() - 2].currentState, svc::kStateStopPending);
        EXPECT_EQ(reports_.back().currentState, svc::kStateStopped);
    }
}

TEST_F(ServiceMainTest, StartCleansLeftOversMarksFirstRunAndReportsRisingCheckPoints) {
    const std::string data = home_ + "/data", html = home_ + "/html";
    ASSERT_EQ(system(("mkdir -p '" + data + "' '" + html + "'").c_str()), 0);
    // Of these three only the .tmp file is a left-over. The .err and .prf files must survive the
    // start.
    for (const char* f : {"/a.tmp", "/PRF7.err", "/Unsent.prf"}) Touch(data + f);
    // Pages named PRF, something, an underscore and something more are removed, whether digits or
    // letters. PRF1.htm has no underscore and stays, as does PerfErrors.htm, but not its
    // unfinished .new copy.
    for (const char* f : {"/PRF12_34.htm", "/PRFx_y.htm", "/PerfErrors.htm", "/PRF1.htm",
                          "/PerfErrors.htm.new"})
        Touch(html + f);
    Touch(home_ + "/twRVConfigStatus_PRF.err");

    RunUntilRunningThenStop();

    EXPECT_FALSE(Exists(data + "/a.tmp"));
    EXPECT_TRUE(Exists(data + "/PRF7.err"));
    EXPECT_TRUE(Exists(data + "/Unsent.prf"));
    EXPECT_FALSE(Exists(html + "/PRF12_34.htm"));
    EXPECT_FALSE(Exists(html + "/PRFx_y.htm"));
    EXPECT_TRUE(Exists(html + "/PerfErrors.htm"));
    EXPECT_TRUE(Exists(html + "/PRF1.htm"));
    EXPECT_FALSE(Exists(html + "/PerfErrors.htm.new"));  // left by a kill mid-rebuild
    EXPECT_FALSE(Exists(home_ + "/twRVConfigStatus_PRF.err"));
    // The fresh store has no RunBefore flag, which makes this a first run. The start then writes
    // the flag, and the second run further down depends on it.
    EXPECT_EQ(st::Settings().firstRun, 1);
    int runBefore = 0;
    EXPECT_EQ(twRVREG_ReadFlag(kProductKey, "RunBefore", &runBefore, nullptr), 0);
    EXPECT_EQ(runBefore, 1);

    // Pending reports carry strictly rising check points; running and
    // stopped carry 0; running is reported once, stopped last.
    uint32_t last = 0;
    int running = 0;
    for (const auto& r : reports_) {
        if (r.currentState == svc::kStateRunning || r.currentState == svc::kStateStopped) {
            EXPECT_EQ(r.checkPoint, 0u);
            running += r.currentState == svc::kStateRunning;
        } else {
            // Starting from 0, the first pending report must have at least 1. The variable is not
            // reset at the running report, so the stop-pending reports have to go on above the
            // start-pending ones.
            EXPECT_GT(r.checkPoint, last);
            last = r.checkPoint;
        }
        // Start pending is the one state with no control accepted; running, stop pending and
        // stopped all carry 1.
        EXPECT_EQ(r.controlsAccepted, r.currentState == svc::kStateStartPending ? 0u : 1u);
    }
    EXPECT_EQ(running, 1);
    EXPECT_EQ(reports_.back().currentState, svc::kStateStopped);
    const std::string log = Log();
    for (const char* line :
         {"---------------- Tarnwell/Ravelin Performance Monitor v4.3 - February, 2007 is "
          "starting ----------------",
          "Waiting for data initialisation", "Starting component threads",
          "---------------- Ravelin Monitor Startup Complete ----------------",
          "---------------- Ravelin Monitor Shutdown Complete ----------------"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // The next start is not a first run.
    st::ResetMonitorState();
    // Only the state in memory is reset. The root and its store stay, so the second start has to
    // learn from the stored RunBefore flag that it is not the first.
    svc::ResetServiceMainState();
    RunUntilRunningThenStop();
    EXPECT_EQ(st::Settings().firstRun, 0);
}

TEST_F(ServiceMainTest, WarmUpWaitsForTheRestOfTheDelayOnly) {
    struct Case {
        uint64_t uptime;
        bool waits;
        uint32_t waitMs;
    };
    // With a delay of 300 seconds, an uptime of 100 leaves 200 seconds, or 200000 ms, to wait. An
    // uptime of exactly 300 already counts as warmed up.
    for (const Case c : {Case{100, true, 200000}, Case{400, false, 0}, Case{300, false, 0}}) {
        SCOPED_TRACE(c.uptime);
        TearDown();
        SetUp();
        // Written after SetUp, which has just replaced the store; a value written earlier would be
        // lost.
        ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "InitialStartupDelay", 300), 0);
        clock_->SetUptime(c.uptime);
        RunUntilRunningThenStop();
        const std::string log = Log();
        EXPECT_EQ(log.find("Waiting for server warm-up time (200 secs.)") != std::string::npos,
                  c.waits);
        // The completion line is logged in all three cases, also when there was nothing to wait
        // for.
        EXPECT_NE(log.find("Server warm-up completed. Startup continues ..."), std::string::npos);
        if (c.waits) {
            ASSERT_FALSE(waiter_->stopWaits.empty());
            // The warm-up is the first wait of the sequence. Later entries belong to later steps
            // and are not looked at.
            EXPECT_EQ(waiter_->stopWaits.front(), c.waitMs);
        }
    }
}

TEST_F(ServiceMainTest, StopDuringWarmUpEndsStartUpAtOnce) {
    ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "InitialStartupDelay", 300), 0);
    clock_->SetUptime(100);
    std::atomic<bool> alertStarted{false};
    // This component does nothing but show that it was started, which must not happen when the
    // stop comes during the warm-up.
    svc::Components().alertNotification = [&] { alertStarted = true; };
    // The first wait is the warm-up wait, as 200 of the 300 seconds are left. The event set here
    // makes that wait return true, so ServiceMain ends by itself and can run on the test's own
    // thread.
    waiter_->onWait = [](int) { st::StopEvent().Set(); };
    EXPECT_EQ(svc::ServiceMain(0, nullptr), 0);
    EXPECT_FALSE(svc::StartFailed());  // a stop that was asked for is no failure
    EXPECT_FALSE(alertStarted);
    EXPECT_EQ(reports_.back().currentState, svc::kStateStopped);
    EXPECT_EQ(Log().find("Startup Complete"), std::string::npos);
}

TEST_F(ServiceMainTest, StopWhilePerformanceDataLoads) {
    // Never marks the data as ready, so the sequence stays in its wait for the data until the
    // stop.
    svc::Components().performanceCounter = [this] {
        while (!release_ && !st::StopEvent().IsSet())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Two waits pass without a stop, which shows that the sequence really is repeating its wait
    // before the third one is interrupted.
    waiter_->onWait = [](int n) {
        if (n == 3) st::StopEvent().Set();
    };
    EXPECT_EQ(svc::ServiceMain(0, nullptr), 0);
    EXPECT_NE(Log().find("The Ravelin Monitor is being shutdown whilst waiting for Performance "
                         "Data to load"),
              std::string::npos);
    EXPECT_EQ(reports_.back().currentState, svc::kStateStopped);
    // Exactly three: the wait that sees the stop is the last, and no later step waits again.
    EXPECT_EQ(waiter_->stopWaits.size(), 3u);
}

TEST_F(ServiceMainTest, ComponentThatNeverChecksInDelaysRunningBySixtySecondsAtMost) {
    std::atomic<int> resumed{0};
    // The data is ready at once, so what remains to hold up the start is the check-in of the
    // threads.
    svc::Components().performanceCounter = [] { st::SetDataReady(true); };
    svc::Components().alertNotification = [&] {
        // The call returns true once the component has been resumed, so the counter shows that
        // this thread got past its check-in although the other one never arrived.
        if (st::ComponentCheckIn()) ++resumed;
        while (!st::StopEvent().IsSet())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    svc::Components().summarySender = [&] {  // never checks in
        while (!st::StopEvent().IsSet())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // The summary sender is optional; this answer makes it one of the threads whose check-in is
    // awaited.
    svc::Components().wantSummarySender = [] { return true; };
    const uint32_t tickBefore = clock_->TickMs();
    // The stop is held back until the alert thread has been resumed. Otherwise it could arrive
    // first and the count would depend on timing.
    RunUntilRunningThenStop([&] { return resumed.load() == 1; });
    uint32_t checkInWait = 0;
    // The waits for the check-in are recognised by their length of 500 ms; 120 of them make up the
    // 60000 ms limit.
    for (uint32_t ms : waiter_->stopWaits)
        if (ms == 500) checkInWait += ms;
    EXPECT_EQ(checkInWait, 60000u);
    // The unsigned difference stays right even if the tick counter wraps between the two readings.
    EXPECT_GE(clock_->TickMs() - tickBefore, 60000u);
    EXPECT_EQ(resumed.load(), 1);
    EXPECT_NE(Log().find("Startup Complete"), std::string::npos);
}

TEST_F(ServiceMainTest, CleanupSharesOneBudgetAndRunsOnce) {
    // Two threads that ignore the stop event: the first is forced to close
    // after the 30-second budget, the second one second later.
    svc::Components().performanceCounter = [this] {
        // The start has to get through before the shutdown can be tested, so the data is marked
        // ready and the other thread checks in. After that both wait for release_ alone, which is
        // not set until TearDown.
        st::SetDataReady(true);
        while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    svc::Components().alertNotification = [this] {
        st::ComponentCheckIn();
        while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    RunUntilRunningThenStop();
    const std::string log = Log();
    EXPECT_NE(log.find("Timed out waiting for thread: 0 to terminate. Forcing it to close"),
              std::string::npos);
    EXPECT_NE(log.find("Timed out waiting for thread: 1 to terminate. Forcing it to close"),
              std::string::npos);
    uint32_t paused = 0;
    for (uint32_t ms : waiter_->pauses) paused += ms;
    // The 30000 ms budget is used up on thread 0, and thread 1 gets only 1000 ms more: 31000 in
    // all, not 60000 as with a budget for each.
    EXPECT_EQ(paused, 31000u);
    const size_t before = reports_.size();
    // The shutdown has already cleaned up, so a further call must not send any more status
    // reports.
    svc::CleanupMonitor();
    EXPECT_EQ(reports_.size(), before);
}

// A LogLevel stored as text is named in a warning, not silently replaced.
TEST_F(ServiceMainTest, MissingStoreIsNamedNotItsSettings) {
    // An instance root without a store (a mistyped TWRV_ROOT, say).
    const std::string empty = root_ + "/empty";
    const std::string store = empty + "/etc/twrv/registry.reg";
    // SetUp wrote its settings under root_. Moving the root to a directory that was never made
    // leaves ServiceMain without any store.
    setenv("TWRV_ROOT", empty.c_str(), 1);
    EXPECT_EQ(svc::ServiceMain(0, nullptr), 0);
    // Put back before the checks, so that a failing one cannot leave the process on the empty
    // root.
    setenv("TWRV_ROOT", root_.c_str(), 1);
    EXPECT_TRUE(svc::StartFailed());
    // Without a store the log is the default file of that root.
    const std::string log = ReadFile(empty + "/var/log/twrv/TWLRV.LOG");
    EXPECT_NE(log.find("cannot be started because its settings store (" + store +
                       ") does not exist"),
              std::string::npos)
        << log;
    // The missing store is the whole message; the complaint about a single undefined setting must
    // not appear as well.
    EXPECT_EQ(log.find("(home) are not defined"), std::string::npos);
}

// A start with nobody to notify says so once; one administrator with a
// level is enough to silence it.
TEST_F(ServiceMainTest, StartWarnsWhenNobodyReceivesAlerts) {
    const std::string line =
        " 2 twRVPerf ServiceMain: No administrators are set up to receive alerts. Alerts are "
        "stored and logged only.";
    RunUntilRunningThenStop();
    EXPECT_NE(Log().find(line), std::string::npos) << Log();

    // Recipients are kept in the Contacts subkey. An entry takes two values with the same number
    // at the end, the name and the level from which it is notified.
    const std::string contacts = std::string(kProductKey) + "\\Contacts";
    ASSERT_EQ(twRVREG_WriteText(contacts.c_str(), "NetSend1", "ops"), 0);
    ASSERT_EQ(twRVREG_WriteNumber(contacts.c_str(), "NetSendLevel1", 3), 0);
    // The second run writes to the same file. Without emptying it, the warning of the first run
    // would still be found by the last check.
    ASSERT_EQ(::truncate((root_ + "/monitor.log").c_str(), 0), 0);
    st::ResetMonitorState();
    svc::ResetServiceMainState();
    RunUntilRunningThenStop();
    // Shows that the second start did complete and was logged, without which the absence of the
    // warning would prove nothing.
    EXPECT_NE(Log().find("Startup Complete"), std::string::npos);
    EXPECT_EQ(Log().find(line), std::string::npos) << Log();
}

TEST_F(ServiceMainTest, TextLogLevelIsWarnedAbout) {
    // Write stores a text value, whereas the level is expected as a number. The text "5" is not
    // converted: the level stays at 3.
    Write("LogLevel", "5");
    ASSERT_EQ(twRVLog_SetFile((root_ + "/monitor.log").c_str()), 1);
    svc::FetchAndSetLogging();
    svc::WarnIfLogLevelIsText();
    EXPECT_EQ(twrv::log::CurrentLevel(), 3);
    EXPECT_NE(Log().find("2 twRVPerf FetchAndSetLogging: The setting LogLevel is not a number "
                         "(\"5\"): logging continues at level 3"),
              std::string::npos)
        << Log();
}

TEST_F(ServiceMainTest, RefusedLogFileKeepsTheOldOneAndWarns) {
    Write("LogFile", root_);  // a directory cannot be a log file
    // A usable file has to be in use first, because it is the one the logging must go on with
    // after the refusal.
    ASSERT_EQ(twRVLog_SetFile((root_ + "/monitor.log").c_str()), 1);
    svc::FetchAndSetLogging();
    EXPECT_NE(Log().find("The new log file (" + root_ + ") cannot be used (Is a directory). "
                         "Logging continues to the file " + root_ + "/monitor.log"),
              std::string::npos)
        << Log();
}

// A log directory that cannot be used: the lines go to a named file of the
// home directory, or to syslog, and the console is told which.
TEST_F(ServiceMainTest, UnusableLogDirectoryFallsBackToANamedFileOrSyslog) {
    std::vector<std::string> echoed;
    // The hook catches what the console would show, which is the one place to learn where the
    // lines went once the configured file is out of reach.
    twrv::log::SetEchoHook(2, [&](int, const std::string& m) { echoed.push_back(m); });
    // The log directory is a file, and so is the directory of the file in use.
    std::filesystem::create_directories(root_ + "/var/log");
    // A plain file takes the name of the log directory, so no log file can be created below it.
    // The relative LogFile name set further down leads there.
    Touch(root_ + "/var/log/twrv");
    std::filesystem::create_directories(root_ + "/old");
    // The file is opened while its directory still exists. The directory is then replaced by a
    // plain file, so that going back to the old log file fails too.
    ASSERT_EQ(twRVLog_SetFile((root_ + "/old/monitor.log").c_str()), 1);
    std::filesystem::remove_all(root_ + "/old");
    Touch(root_ + "/old");
    Write("LogFile", "twRVPerf.log");

    svc::FetchAndSetLogging();
    const std::string named = home_ + "/TWLRV.LOG";
    EXPECT_EQ(twrv::log::CurrentLogPath(), named);
    // Stops the test here if nothing was echoed, since back() on an empty vector is undefined.
    ASSERT_FALSE(echoed.empty());
    EXPECT_NE(echoed.back().find("Logging continues to the file " + named), std::string::npos)
        << echoed.back();
    EXPECT_NE(ReadFile(named).find("Logging continues to the file " + named), std::string::npos);

    // No usable home directory either: syslog.
    std::filesystem::remove_all(home_);
    // With a plain file in place of the home directory the named fallback file cannot be opened
    // either, which leaves syslog.
    Touch(home_);
    svc::FetchAndSetLogging();
    // The hook refers to the local vector, so it is removed once the last echo is in.
    twrv::log::SetEchoHook(0, nullptr);
    ASSERT_FALSE(echoed.empty());
    EXPECT_NE(echoed.back().find("Logging continues to syslog"), std::string::npos)
        << echoed.back();
}

// Settings that used to be taken silently: each is refused with a level-2
// line naming it and its value, and the start goes on with the default (or,
// for a required directory, stops saying what is wrong with it).
TEST_F(ServiceMainTest, UnusableSettingsAreRefusedByName) {
    namespace perf = twrv::performance;
    // The slash and 4999 letters make 5000 characters, far above the limit of 259. The log lines
    // quote just the first 60 of them, followed by the full length.
    const std::string longPath = "/" + std::string(4999, 'x');
    // For each case store writes the bad value, run performs the step that reads it, and lines are
    // then looked up in the log. The lines are built once, before the loop creates a new root for
    // each case, so they must not contain a path below root_.
    struct Case {
        const char* what;
        std::function<void()> store;
        std::function<void()> run;
        std::vector<std::string> lines;  // each must be in the log
    };
    // Reads the check configuration directly, without a start of the monitor. Only the interval
    // and the table are kept for the checks; the other results are dropped.
    auto loadChecks = [&] {
        uint32_t interval = 0, age = 0, status = 0;
        std::string csv;
        perf::CustomCounterList custom;
        perf::PerformanceCounter_Config(table_, interval, csv, age, custom, status);
        interval_ = interval;
    };
    const std::string perfKey = std::string(kProductKey) + "\\Performance\\High CPU usage";
    const std::vector<Case> cases = {
        {"PerfInterval -5",
         [&] { twRVREG_WriteNumber(kProductKey, "PerfInterval", -5); },
         [&] {
             loadChecks();
             // The -5 is replaced by the default of 30 seconds rather than being converted to a
             // huge unsigned number.
             EXPECT_EQ(interval_, 30u);
         },
         {"2 twRVPerformanceMonitor PerformanceCounter_Config: The setting " +
          std::string(kProductKey) +
          "\\PerfInterval is -5, which is below 0; 30 seconds are used"}},
        {"NonNotificationPeriod -1",
         [&] {
             // The check is enabled so that its other settings matter when the configuration is
             // loaded.
             twRVREG_WriteFlag(perfKey.c_str(), "Enabled", 1);
             twRVREG_WriteNumber(perfKey.c_str(), "NonNotificationPeriod", -1);
         },
         [&] {
             loadChecks();
             // The table starts out as zeros, so this value alone would not show that the setting
             // was read; the log line expected below does.
             EXPECT_EQ(table_[0].nonNotificationPeriod, 0u);
         },
         {"2 twRVPerformanceMonitor PerformanceCounter_Config: The setting " + perfKey +
          "\\NonNotificationPeriod is -1, which is below 0; 0 minutes are used"}},
        {"LogFile of 5000 characters",
         [&] { Write("LogFile", longPath); },
         [&] {
             // Gives the logging a file to stay with, so that the refused path can be seen to
             // change nothing.
             ASSERT_EQ(twRVLog_SetFile((root_ + "/monitor.log").c_str()), 1);
             svc::FetchAndSetLogging();
             EXPECT_EQ(twrv::log::CurrentLogPath(), root_ + "/monitor.log");
         },
         {"2 twRVPerf FetchAndSetLogging: The setting LogFile (" + longPath.substr(0, 60) +
          "... (5000 characters)) is longer than 259 characters. Logging will continue to use "
          "the original or default file"}},
        {"Home of 5000 characters",
         [&] { Write("Home", longPath); },
         [&] { EXPECT_EQ(svc::ServiceMain(0, nullptr), 0); },
         {"2 twRVPerf ServiceMain: The setting Home (" + longPath.substr(0, 60) +
              "... (5000 characters)) is longer than 259 characters; it cannot be used",
          "1 twRVPerf ServiceMain: The Tarnwell/Ravelin Performance Monitor cannot be started "
          "because the required local configuration settings (home) are longer than 259 "
          "characters. Please contact the System Administrator"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh store for each case keeps the bad value of one from adding lines to the log of
        // the next.
        TearDown();
        SetUp();
        // Set by hand because the cases that load the configuration directly do not run the
        // start-up that would open the log.
        ASSERT_EQ(twRVLog_SetFile((root_ + "/monitor.log").c_str()), 1);
        c.store();
        c.run();
        const std::string log = Log();
        for (const std::string& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << log;
    }
}

}  // namespace
