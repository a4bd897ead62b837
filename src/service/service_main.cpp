// The start-up and shut-down sequence of the monitor.
//
// ServiceMain reads the settings every component depends on, prepares the
// working directories, starts the component threads in a fixed order, holds
// them until all have checked in, reports running and waits for the stop
// event; CleanupMonitor then waits for the threads with one shared budget.
//
// A thread that outlives its budget cannot be killed safely inside a C++
// process: it is logged as forced to close and abandoned (detached), and the
// process exit that follows the wind-down ends it.
#include "service/service_main.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "alerts/alert_records.h"
#include "console/console.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "service/startup_checks.h"
#include "state/monitor_state.h"
#include "service/service_control.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::service {

// The process-wide state this host fills and starts the threads with.
using state::StopEvent;
using state::MonitorSettings;
using state::Settings;
using state::CheckedInCount;
using state::ResumeComponents;
using state::SetDataReady;
using state::IsDataReady;
namespace {

constexpr const char* kModule = "twRVPerf";
constexpr const char* kSharedModule = "twRVShared";
constexpr size_t kPathBuffer = 260;
// Texts are read once more through a far larger buffer when they do not
// fit, so that a value that is too long is named as such, not as missing.
constexpr size_t kLongTextRead = 64 * 1024;

constexpr const char* kNotDefined1 =
    "The Tarnwell/Ravelin Performance Monitor cannot be started because the required local "
    "configuration settings ";
constexpr const char* kNotDefined2 = " are not defined. Please contact the System Administrator";
constexpr const char* kNoDirectories =
    "The Tarnwell/Ravelin Performance Monitor cannot be started because the required local "
    "directories do not exist and could not be created. Please contact the System "
    "Administrator";
constexpr const char* kNoPerformanceThread =
    "The Ravelin Monitor cannot be started because the Peformance Counter monitoring thread "
    "could not be initialised. Error: ";
constexpr const char* kNoAlertingThread =
    "The Ravelin Monitor cannot be started because the Alerting thread could not be "
    "initialised. Error: ";
constexpr const char* kNoDelayedThread =
    "The Ravelin Monitor cannot be started because the Delayed Alerting thread could not be "
    "initialised. Error: ";
constexpr const char* kNoWebThread =
    "The Ravelin Monitor cannot be started because the Embedded Web Server thread could not "
    "be initialised. Error: ";
constexpr const char* kNoSummaryThread =
    "The Ravelin Monitor cannot be started because the summary sender thread could not be "
    "initialised. Error: ";
constexpr const char* kNoScm = "Unable to contact the SCM. The Ravelin Monitor will exit";

// One worker thread and whether it has finished.
struct ThreadSlot {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;

    bool Exists() const { return thread.joinable(); }
    bool Running() const { return Exists() && !finished->load(); }
    void Close() {
        if (!thread.joinable()) return;
        if (finished->load())
            thread.join();
        else
            thread.detach();  // forced to close: abandoned to the process exit
        finished.reset();
    }
};

// Slots in table order: performance counter, alert notification, delayed
// alert notification, summary sender. The web server is held apart.
enum Slot { kPerfSlot = 0, kAlertSlot = 1, kDelayedSlot = 2, kSummarySlot = 3, kSlots = 4 };

struct SequenceState {
    std::mutex mutex;  // guards the thread table against ServiceStop
    ThreadSlot slots[kSlots];
    ThreadSlot web;
    bool eventsCreated = false;
    std::atomic<bool> cleanedUp{false};
    std::atomic<bool> startFailed{false};
};

SequenceState& Seq() {
    static SequenceState state;
    return state;
}

class RealStopWaiter : public StopWaiter {
public:
    bool WaitStop(uint32_t ms, const std::function<bool()>& done) override {
        if (!done) return StopEvent().Wait(ms);
        // The stop event wakes at once; the other condition is polled in
        // short slices, which only happens during start-up.
        uint32_t waited = 0;
        while (!done() && waited < ms) {
            const uint32_t step = std::min<uint32_t>(kSlice, ms - waited);
            if (StopEvent().Wait(step)) return true;
            waited += step;
        }
        return StopEvent().IsSet();
    }
    void Pause(uint32_t ms, const std::function<bool()>& done) override {
        uint32_t waited = 0;
        while (!(done && done()) && waited < ms) {
            const uint32_t step = std::min<uint32_t>(kSlice, ms - waited);
            std::this_thread::sleep_for(std::chrono::milliseconds(step));
            waited += step;
        }
    }

private:
    static constexpr uint32_t kSlice = 5;
};

std::shared_ptr<StopWaiter>& Waiter() {
    static std::shared_ptr<StopWaiter> waiter = std::make_shared<RealStopWaiter>();
    return waiter;
}

void PlainWait(uint32_t ms, const std::function<bool()>& done) { Waiter()->Pause(ms, done); }

bool StartThread(ThreadSlot& slot, const std::function<void()>& entry, int& error) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
        slot.thread = std::thread([entry, finished] {
            try {
                entry();
            } catch (...) {
                twRVLog_Write(1, 0, nullptr, kModule, "ServiceMain", "s",
                              "A component thread ended with an unexpected error");
            }
            finished->store(true);
        });
    } catch (const std::system_error& e) {
        error = e.code().value();
        return false;
    }
    slot.finished = std::move(finished);
    return true;
}

std::string ReadText(const char* name) {
    std::string value;
    if (twRVREG_ReadText(kProductKey, name, value, kPathBuffer, nullptr) != 0) return "";
    return value;
}

void ReadFlag(const char* name, int& flag) {
    int v = flag;
    if (twRVREG_ReadFlag(kProductKey, name, &v, nullptr) == 0) flag = v;
}

void ReadNumber(const char* name, long& number) {
    long v = number;
    if (twRVREG_ReadNumber(kProductKey, name, &v, nullptr) == 0) number = v;
}

bool StartPending() { return ReportStatus(kStateStartPending, 0, kWaitHint) == 1; }

// A setting that is present but longer than a path buffer holds: true, with
// the value as a log line shows it (its start and its length).
bool TooLongForAPath(const char* name, std::string& shown) {
    std::string value;
    const int rc = twRVREG_ReadText(kProductKey, name, value, kLongTextRead, nullptr);
    if (rc == kRegMoreData) {
        shown = "more than " + std::to_string(kLongTextRead - 1) + " characters";
        return true;
    }
    if (rc != kRegOk || value.size() < kPathBuffer) return false;
    shown = value.substr(0, 60) + "... (" + std::to_string(value.size()) + " characters)";
    return true;
}

void WarnTooLong(const char* function, const char* name, const std::string& shown,
                 const char* consequence) {
    twRVLog_Write(2, 0, nullptr, kModule, function, "sssssls", "The setting ", name, " (",
                  shown.c_str(), ") is longer than ", static_cast<long>(kPathBuffer - 1),
                  consequence);
}

// Ends the start-up: the "fail with a message" path of the sequence.
int Fail(const std::string& message, bool withError = false, int error = 0) {
    ReportStatus(kStateStopPending, 0, kWaitHint);
    if (withError)
        twRVLog_Write(1, 0, nullptr, kModule, "ServiceMain", "si", message.c_str(), error);
    else
        twRVLog_Write(1, 0, nullptr, kModule, "ServiceMain", "s", message.c_str());
    if (Seq().eventsCreated) {
        ServiceStop();
        CleanupMonitor();
    }
    ReportStatus(kStateStopped, 0, 0);
    Seq().startFailed = true;
    return 0;
}

// A start-pending report that could not be delivered (service mode only).
int LostScm() {
    twRVLog_Write(1, 0, nullptr, kModule, "ServiceMain", "s", kNoScm);
    if (Seq().eventsCreated) {
        ServiceStop();
        CleanupMonitor();
    }
    Seq().startFailed = true;
    return 0;
}

// A required setting that is missing stops the start-up; one that is there
// but too long says so instead of calling it missing.
int FailRequired(const char* name, const char* shownName) {
    // Without its store every setting is missing: name the file instead.
    const std::string store = platform::RegistryFilePath();
    if (::access(store.c_str(), F_OK) != 0 && errno == ENOENT)
        return Fail("The Tarnwell/Ravelin Performance Monitor cannot be started because its "
                    "settings store (" + store + ") does not exist. Please contact the System "
                    "Administrator");
    std::string shown;
    if (TooLongForAPath(name, shown)) {
        WarnTooLong("ServiceMain", name, shown, " characters; it cannot be used");
        return Fail(std::string(kNotDefined1) + shownName + " are longer than " +
                    std::to_string(kPathBuffer - 1) +
                    " characters. Please contact the System Administrator");
    }
    return Fail(std::string(kNotDefined1) + shownName + kNotDefined2);
}

int StopDuringStartup() {
    ServiceStop();
    CleanupMonitor();
    ReportStatus(kStateStopped, 0, 0);
    return 0;
}

}  // namespace

bool StartFailed() { return Seq().startFailed.load(); }

void SetStopWaiter(std::shared_ptr<StopWaiter> waiter) {
    Waiter() = waiter ? std::move(waiter) : std::make_shared<RealStopWaiter>();
}

void ResetServiceMainState() {
    SequenceState& s = Seq();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& slot : s.slots) slot.Close();
    s.web.Close();
    s.eventsCreated = false;
    s.cleanedUp.store(false);
}

void FetchAndSetLogging() {
    std::string file = "TWLRV.LOG";
    std::string value;
    if (twRVREG_ReadText(kProductKey, "LogFile", value, kPathBuffer, nullptr) == 0 &&
        !value.empty())
        file = value;
    long level = 3;
    ReadNumber("LogLevel", level);
    twRVLog_SetLevel(static_cast<int>(level));
    std::string shown;
    if (TooLongForAPath("LogFile", shown)) {
        WarnTooLong("FetchAndSetLogging", "LogFile", shown,
                    " characters. Logging will continue to use the original or default file");
        return;
    }
    if (twRVLog_SetFile(file.c_str())) return;
    const int error = errno;
    // Say where the lines go instead, and make sure they go somewhere: the
    // file in use when it still takes lines, else the default name in the
    // home directory, else syslog.
    std::string fallback = twrv::log::CurrentLogPath();
    if (!twRVLog_SetFile(fallback.c_str())) {
        const std::string home = ReadText("Home");
        fallback = platform::JoinPath(home.empty() ? platform::DefaultHomeDir() : home,
                                      "TWLRV.LOG");
        if (!twRVLog_SetFile(fallback.c_str())) fallback.clear();
    }
    const std::string where = fallback.empty()
                                  ? std::string("syslog (twRVPerf, facility daemon)")
                                  : "the file " + fallback;
    twRVLog_Write(2, 0, nullptr, kModule, "FetchAndSetLogging", "sssss", "The new log file (",
                  file.c_str(), ") cannot be used (",
                  error != 0 ? std::strerror(error) : "not a regular file",
                  "). Logging continues to " + where);
}

int CreateRequiredDirectories() {
    const MonitorSettings& st = Settings();
    if (!platform::MakeDirs(st.dataDir)) {
        twRVLog_Write(1, 0, nullptr, kSharedModule, "CreateRequiredDirectories", "sss",
                      "An error occurred whilst creating the Ravelin Monitor data directory (",
                      st.dataDir.c_str(), ")");
        return 0;
    }
    if (!platform::MakeDirs(st.htmlDir)) {
        twRVLog_Write(1, 0, nullptr, kSharedModule, "CreateRequiredDirectories", "sss",
                      "An error occurred whilst creating the Ravelin Monitor HTML Target "
                      "directory (",
                      st.htmlDir.c_str(), ")");
        return 0;
    }
    return 1;
}

namespace {

// Deletes the regular files of a directory whose names match a pattern.
void DeleteMatching(const std::string& dir, const char* pattern) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return;
    while (const dirent* e = readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (fnmatch(pattern, e->d_name, 0) != 0) continue;
        const std::string path = platform::JoinPath(dir, e->d_name);
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        unlink(path.c_str());
    }
}

}  // namespace

void CleanDataDirectory(const std::string& dir) {
    platform::MakeDirs(dir);
    DeleteMatching(dir, "*.tmp");
}

void CleanStalePages() {
    DeleteMatching(Settings().htmlDir, "PRF*_*.htm");
    // The recent-errors file is built beside its name and renamed over it;
    // a process killed in between leaves the new file behind.
    DeleteMatching(Settings().htmlDir, "PerfErrors.htm.new");
}

int ComponentCheckInWait(int waitFlag, int expected) {
    int result = 1;
    if (waitFlag) {
        for (int turn = 0; turn < 120; ++turn) {
            if (CheckedInCount() >= expected) break;
            if (Waiter()->WaitStop(500, [expected] { return CheckedInCount() >= expected; })) {
                result = 0;
                break;
            }
            StartPending();
        }
    }
    ResumeComponents();
    return result;
}

namespace {

// A phase of the start-up either lets it go on (no value) or has ended it
// (logged, reported and cleaned up) and gives ServiceMain's result.
using Outcome = std::optional<int>;
constexpr std::nullopt_t kGoOn = std::nullopt;

// The first start-pending reports and the "is starting" lines.
Outcome AnnounceStart() {
    Seq().startFailed = false;
    FetchAndSetLogging();
    WarnIfLogLevelIsText();
    if (!StartPending()) return LostScm();
    twRVLog_Write(3, 0, nullptr, kModule, "ServiceMain", "sss",
                  "---------------- Tarnwell/Ravelin Performance Monitor ", kVersion,
                  " is starting ----------------");
    twRVLog_Event(6, kModule, "ServiceMain", "sss", "Tarnwell/Ravelin Performance Monitor ",
                  kVersion, " is starting");
    Echo("The Tarnwell/Ravelin Performance Monitor is starting - please wait");
    if (!StartPending() || !StartPending()) return LostScm();
    return kGoOn;
}

// The settings without which nothing can start.
Outcome ReadRequiredSettings(MonitorSettings& st) {
    st.home = ReadText("Home");
    if (st.home.empty()) return FailRequired("Home", "(home)");
    st.dataDir = ReadText("DataDirectory");
    if (st.dataDir.empty()) return FailRequired("DataDirectory", "(DataDirectory)");
    st.htmlDir = ReadText("HTMLTargetDirectory");
    if (st.htmlDir.empty()) return FailRequired("HTMLTargetDirectory", "(HTMLTargetDirectory)");
    ReadFlag("EnableWebReports", st.enableWebReports);
    st.enableConsoleSupport = 1;
    ReadFlag("EnableConsoleSupport", st.enableConsoleSupport);
    st.imagesDir = ReadText("ImagesDirectory");
    if (st.imagesDir.empty()) return FailRequired("ImagesDirectory", "(ImagesDirectory)");
    ReadNumber("InitialStartupDelay", st.initialStartupDelay);
    if (!StartPending()) return LostScm();
    return kGoOn;
}

// The instance lock (held in instanceLock for the whole run), the working
// directories cleaned of what an earlier run left, and the settings read
// after them.
Outcome PrepareInstance(MonitorSettings& st, platform::UniqueFd& instanceLock) {
    // Before anything of the instance is touched (the data directory is
    // cleaned next): refuse to run beside another monitor.
    if (std::string problem; !LockInstance(st.home, instanceLock, problem)) return Fail(problem);

    if (!CreateRequiredDirectories()) return Fail(kNoDirectories);
    CleanDataDirectory(st.dataDir);
    unlink(platform::JoinPath(st.home, "twRVConfigStatus_PRF.err").c_str());
    if (!StartPending()) return LostScm();
    CleanStalePages();
    if (!StartPending()) return LostScm();
    st.notifyRunningActions = 0;
    ReadNumber("NotifyRunningActions", st.notifyRunningActions);
    st.autoAdjustPrivileges = 0;
    ReadFlag("AutoAdjustPrivileges", st.autoAdjustPrivileges);
    st.sendOneOffWarnings = 1;
    ReadFlag("SendOneOffWarnings", st.sendOneOffWarnings);
    st.computerName = platform::ComputerName();
    return kGoOn;
}

// Locks and events: the locks live for the whole process (monitor_state),
// so creating them cannot fail; the events likewise. From here on a failed
// start stops and cleans up what it started.
Outcome CreateLocksAndEvents(SequenceState& seq) {
    if (!StartPending() || !StartPending()) return LostScm();
    if (!StartPending()) return LostScm();
    seq.eventsCreated = true;
    if (!StartPending()) return LostScm();
    if (!StartPending()) return LostScm();
    return kGoOn;
}

// Notes whether the monitor has run on this machine before, and clears the
// thread table of an earlier run in this process.
void NoteFirstRun(SequenceState& seq, MonitorSettings& st) {
    int runBefore = 0;
    st.firstRun = (twRVREG_ReadFlag(kProductKey, "RunBefore", &runBefore, nullptr) != 0 ||
                   runBefore == 0)
                      ? 1
                      : 0;
    twRVREG_WriteFlag(kProductKey, "RunBefore", 1);

    std::lock_guard<std::mutex> lock(seq.mutex);
    for (auto& slot : seq.slots) slot.Close();
}

// Waits until the machine has been up for "InitialStartupDelay" seconds.
Outcome WaitForWarmUp(const MonitorSettings& st) {
    if (st.initialStartupDelay <= 0) return kGoOn;
    const uint64_t up = platform::GetClock().UptimeSeconds();
    const uint64_t delay = static_cast<uint64_t>(st.initialStartupDelay);
    if (up < delay) {
        const uint64_t left = delay - up;
        twRVLog_Write(3, 0, nullptr, kModule, "ServiceMain", "sis",
                      "Waiting for server warm-up time (", static_cast<int>(left), " secs.)");
        const uint64_t ms = left * 1000;
        if (Waiter()->WaitStop(ms > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(ms),
                               nullptr))
            return StopDuringStartup();
    }
    twRVLog_Write(3, 0, nullptr, kModule, "ServiceMain", "s",
                  "Server warm-up completed. Startup continues ...");
    return kGoOn;
}

// Starts the performance counter thread and waits for its first data.
Outcome StartPerformanceData(SequenceState& seq, const ComponentTable& table) {
    twRVLog_Write(3, 0, nullptr, kModule, "ServiceMain", "s", "Waiting for data initialisation");
    Echo("Initialising monitored data - please wait");
    if (table.performanceCounter) {
        int error = 0;
        std::lock_guard<std::mutex> lock(seq.mutex);
        if (!StartThread(seq.slots[kPerfSlot], table.performanceCounter, error))
            return Fail(kNoPerformanceThread, true, error);
    } else {
        // Nothing to sample in this build: the data is ready at once.
        SetDataReady(true);
    }
    if (!StartPending()) return LostScm();
    while (!IsDataReady()) {
        if (Waiter()->WaitStop(1000, [] { return IsDataReady(); })) {
            ReportStatus(kStateStopPending, 0, kWaitHint);
            twRVLog_Write(1, 0, nullptr, kModule, "ServiceMain", "s",
                          "The Ravelin Monitor is being shutdown whilst waiting for Performance "
                          "Data to load");
            return StopDuringStartup();
        }
        if (IsDataReady()) break;
        if (!StartPending()) return LostScm();
    }
    return kGoOn;
}

// Starts one component thread with the sequence lock held; when it cannot
// start, the lock is let go and the start-up fails with failure.
Outcome StartComponent(std::unique_lock<std::mutex>& lock, ThreadSlot& slot,
                       const std::function<void()>& entry, const char* failure, int& started) {
    int error = 0;
    if (!StartThread(slot, entry, error)) {
        lock.unlock();
        return Fail(failure, true, error);
    }
    ++started;
    return kGoOn;
}

// Starts the component threads in table order (those the settings ask
// for) and holds them until every one has checked in.
Outcome StartComponentThreads(SequenceState& seq, const ComponentTable& table,
                              MonitorSettings& st) {
    twRVLog_Write(3, 0, nullptr, kModule, "ServiceMain", "s", "Starting component threads");
    Echo("Starting components - please wait");
    WarnIfNobodyReceivesAlerts();
    int started = 0;
    {
        std::unique_lock<std::mutex> lock(seq.mutex);
        if (table.alertNotification) {
            if (auto end = StartComponent(lock, seq.slots[kAlertSlot], table.alertNotification,
                                          kNoAlertingThread, started))
                return end;
        }
        lock.unlock();
        if (!StartPending()) return LostScm();
        lock.lock();
        if (table.delayedAlertNotification && table.wantDelayedAlertNotification &&
            table.wantDelayedAlertNotification()) {
            if (auto end = StartComponent(lock, seq.slots[kDelayedSlot],
                                          table.delayedAlertNotification, kNoDelayedThread,
                                          started))
                return end;
        }
        lock.unlock();
        if (!StartPending()) return LostScm();
        st.recentAlertsPage = platform::JoinPath(st.htmlDir, "PerfErrors.htm");
        lock.lock();
        if (table.embeddedWebServer &&
            (st.enableWebReports == 1 || st.enableConsoleSupport == 1)) {
            if (auto end =
                    StartComponent(lock, seq.web, table.embeddedWebServer, kNoWebThread, started))
                return end;
        }
        if (table.summarySender && table.wantSummarySender && table.wantSummarySender()) {
            if (auto end = StartComponent(lock, seq.slots[kSummarySlot], table.summarySender,
                                          kNoSummaryThread, started))
                return end;
        }
    }
    ComponentCheckInWait(1, started);
    if (!StartPending()) return LostScm();
    return kGoOn;
}

// Reports running and waits for the stop event.
void RunUntilStopped() {
    twRVLog_Event(6, kModule, "ServiceMain", "s",
                  "The Tarnwell/Ravelin Performance Monitor started successfully");
    twRVLog_Write(3, 0, nullptr, kModule, "ServiceMain", "s",
                  "---------------- Ravelin Monitor Startup Complete ----------------");
    Echo("The Tarnwell/Ravelin Performance Monitor is now running");
    ReportStatus(kStateRunning, 0, kWaitHint);
    ReportRunTimeActivity(console::kCompMainServer, "s", "The monitor service is running");

    // What the start freed goes back to the system now, and what the
    // threads free later (pages, TLS work, alerts) at every interval.
    do {
        platform::ReleaseFreedMemory();
    } while (!StopEvent().Wait(platform::kReleaseFreedMemoryEveryMs));
}

// The shut-down: the components wound down and the stop reported.
void ShutDown() {
    twRVLog_Event(6, kModule, "ServiceMain", "s",
                  "The Tarnwell/Ravelin Performance Monitor is being shut down");
    twRVLog_Write(3, 0, nullptr, kModule, "ServiceMain", "s",
                  "---------------- The Tarnwell/Ravelin Performance Monitor is being shut down "
                  "----------------");
    Echo("The Tarnwell/Ravelin Performance Monitor is shutting down");
    ReportRunTimeActivity(console::kCompMainServer, "s", "The monitor service is shutting down");
    ReportStatus(kStateStopPending, 0, kWaitHint);
    CleanupMonitor();
    ReportStatus(kStateStopPending, 0, kWaitHint);
    twRVLog_Event(6, kModule, "ServiceMain", "s",
                  "The Tarnwell/Ravelin Performance Monitor shut down successfully");
    twRVLog_Write(3, 0, nullptr, kModule, "ServiceMain", "s",
                  "---------------- Ravelin Monitor Shutdown Complete ----------------");
    Echo("The Tarnwell/Ravelin Performance Monitor has now shut down");
    ReportStatus(kStateStopped, 0, 0);
}

}  // namespace

int ServiceMain(int, char**) {
    SequenceState& seq = Seq();
    MonitorSettings& st = Settings();

    if (auto end = AnnounceStart()) return *end;
    if (auto end = ReadRequiredSettings(st)) return *end;
    platform::UniqueFd instanceLock;
    if (auto end = PrepareInstance(st, instanceLock)) return *end;
    if (auto end = CreateLocksAndEvents(seq)) return *end;
    NoteFirstRun(seq, st);
    if (auto end = WaitForWarmUp(st)) return *end;
    const ComponentTable& table = Components();
    // The ring position from the records themselves, before any alert.
    (void)alerts::RingPosition();
    if (auto end = StartPerformanceData(seq, table)) return *end;
    if (auto end = StartComponentThreads(seq, table, st)) return *end;
    RunUntilStopped();
    ShutDown();
    return 0;
}

void ServiceStop() {
    SequenceState& seq = Seq();
    ReportStatus(kStateStopPending, 0, kWaitHint);
    const ComponentTable& table = Components();
    if (table.shutDownWebListener) table.shutDownWebListener();
    ReportStatus(kStateStopPending, 0, kWaitHint);

    std::unique_lock<std::mutex> lock(seq.mutex);
    if (seq.web.Exists()) {
        auto finished = seq.web.finished;
        lock.unlock();
        const auto webEnded = [finished] { return finished->load(); };
        PlainWait(2500, webEnded);
        int polls = 0;
        while (!finished->load() && polls < 30) {
            ReportStatus(kStateStopPending, 0, kWaitHint);
            PlainWait(1000, webEnded);
            ++polls;
        }
        if (!finished->load())
            twRVLog_Write(2, 0, nullptr, kModule, "ServiceStop", "s",
                          "Timed out waiting for the Web Server thread to terminate. Forcing it "
                          "to close");
        lock.lock();
        seq.web.Close();
    }
    lock.unlock();
    StopEvent().Set();
    ReportStatus(kStateStopPending, 0, kWaitHint);
}

void CleanupMonitor() {
    SequenceState& seq = Seq();
    if (seq.cleanedUp.exchange(true)) return;
    std::lock_guard<std::mutex> lock(seq.mutex);
    int count = 0;
    for (int i = 0; i < kSlots; ++i) {
        ThreadSlot& slot = seq.slots[i];
        auto finished = slot.finished;
        while (slot.Running()) {
            if (count >= 30) {
                twRVLog_Write(2, 0, nullptr, kModule, "CleanupMonitor", "sis",
                              "Timed out waiting for thread: ", i,
                              " to terminate. Forcing it to close");
                count = 29;
                break;
            }
            ReportStatus(kStateStopPending, 0, kWaitHint);
            PlainWait(1000, [finished] { return finished->load(); });
            ++count;
        }
        slot.Close();
    }
    ReportStatus(kStateStopPending, 0, kWaitHint);
    // The threads that raise alerts have ended: the ring position is final.
    (void)alerts::SaveRingPosition();
    CleanDataDirectory(Settings().dataDir);
}

}  // namespace twrv::service
