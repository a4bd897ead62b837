// The notification thread: one wake for many alerts, the channel order, the
// list's life, the stop event, a list that cannot be rewritten, and crashes
// (SIGKILL of a child process) at every step of the list rewrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "alert_test_support.h"
#include "alerts/alert_database.h"
#include "platform/ini.h"
#include "state/metrics_counters.h"

extern char** environ;

namespace twrv::alerts {
namespace {

using testing::AlertFixture;
using testing::Exists;
using testing::ReadSetting;
using testing::ReadText;

// Every call of a channel or of the alert log, in order, as "what:message".
class Recorder {
public:
    void Add(const std::string& what, const std::string& record) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(what + ":" +
                         (record.empty() ? "" : RecordText(Load(record), "Message")));
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Hooks whose channels all record themselves; failing names a channel
    // that returns 0.
    NotificationHooks Hooks(const std::string& failing = "") {
        NotificationHooks hooks;
        for (AlertChannel& c : hooks.channels) {
            const std::string name = c.name;
            c.call = [this, name, failing](const std::string& record) {
                Add(name, record);
                return name == failing ? 0 : 1;
            };
        }
        hooks.appendAlertLog = [this](const std::string* record, int mode) {
            Add(mode == 1 ? "LogInit" : "AppendAlertLog", record ? *record : "");
            return 1;
        };
        return hooks;
    }

private:
    static platform::ini::Document Load(const std::string& path) {
        platform::ini::Document doc;
        platform::ini::Load(path, doc);
        return doc;
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Waits (bounded) until the condition holds; the thread under test makes it
// true without any real-time deadline of its own.
template <typename F>
bool Eventually(F condition) {
    for (int i = 0; i < 5000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

class NotificationTest : public AlertFixture {
protected:
    void Raise(int count, int action = 0) {
        for (int i = 1; i <= count; ++i) {
            ASSERT_EQ(NotifyError(8, 1, action, "T", "S", "alert " + std::to_string(++raised_)), 1);
        }
    }
    int raised_ = 0;
};

TEST_F(NotificationTest, ThreeQuickAlertsGiveOneWakeAndThreeDispatchesInOrder) {
    Recorder rec;
    SetNotificationHooks(rec.Hooks());
    std::thread thread([] { AlertNotification(); });
    state::ResumeComponents();
    ASSERT_TRUE(Eventually([] { return GetNotificationStats().waits == 1; }));
    {
        // The thread wakes at the first alert and then waits for the list.
        std::lock_guard<std::recursive_mutex> lock(state::Locks().alertRecord);
        Raise(3);
    }
    ASSERT_TRUE(Eventually([] { return GetNotificationStats().waits == 2; }));
    state::StopEvent().Set();
    thread.join();

    EXPECT_EQ(GetNotificationStats().wakes, 1u);
    EXPECT_EQ(GetNotificationStats().dispatched, 3u);
    std::vector<std::string> expected = {"LogInit:"};
    for (const char* m : {"alert 1", "alert 2", "alert 3"}) {
        for (const char* c : {"SendEMailMessageFromFile", "SendNetworkMessageFromFile",
                              "WriteAlertFileFromFile", "WriteToDatabaseFromFile",
                              "RunAlertEngineScripts", "AppendAlertLog"}) {
            expected.push_back(std::string(c) + ":" + m);
        }
    }
    EXPECT_EQ(rec.Calls(), expected);
    EXPECT_FALSE(Exists(UnsentListPath()));  // drained lists are removed
}

TEST_F(NotificationTest, ChannelsRunByActionAndFailuresBecomeInternalErrors) {
    struct Case {
        int action;
        std::string failing;
        std::vector<std::string> channels;
        const char* internalError;  // text of the internal record, or nullptr
    };
    const std::vector<std::string> all = {"SendEMailMessageFromFile", "SendNetworkMessageFromFile",
                                          "WriteAlertFileFromFile", "WriteToDatabaseFromFile",
                                          "RunAlertEngineScripts"};
    const std::vector<Case> cases = {
        {0, "", all, nullptr},
        {3, "", all, nullptr},
        {1, "", {"WriteAlertFileFromFile", "WriteToDatabaseFromFile"}, nullptr},
        {0, "SendEMailMessageFromFile", all,
         "One or more errors occurred when sending e-mail notification. Please check that your "
         "SMTP server is running, the Ravelin Monitor s alert configuration and the Tarnwell log "
         "file"},
        {0, "SendNetworkMessageFromFile", all,
         "One or more errors occurred when sending network message notification. Please check "
         "the Tarnwell log file & Configuration Utility settings"},
        {0, "WriteAlertFileFromFile", all, nullptr},  // logs its own failures
        {0, "RunAlertEngineScripts", all, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + " " + c.failing);
        DeleteUnsentList(UnsentListPath());
        Recorder rec;
        SetNotificationHooks(rec.Hooks(c.failing));
        ASSERT_EQ(NotifyError(8, 1, c.action, "T", "S", std::string_view("the alert")), 1);
        const long alert = RingPosition();
        EXPECT_EQ(TriggerAlertFromFile(RecordPath(alert)), 1);
        std::vector<std::string> expected;
        for (const std::string& ch : c.channels) expected.push_back(ch + ":the alert");
        EXPECT_EQ(rec.Calls(), expected);
        if (c.internalError) {
            // One internal record, never queued: the list still holds the
            // alert alone.
            EXPECT_EQ(RingPosition(), alert + 1);
            const std::string internal = RecordPath(alert + 1);
            EXPECT_EQ(platform::ini::GetString(internal, "Default", "Message", ""), c.internalError);
            EXPECT_EQ(platform::ini::GetString(internal, "Default", "ErrorTitle", ""), "Alerting Error");
            EXPECT_EQ(platform::ini::GetInt(internal, "Default", "ErrorType", 0), 16);
        } else {
            EXPECT_EQ(RingPosition(), alert);
        }
        EXPECT_EQ(UnsentLines(), std::vector<std::string>{RecordPath(alert)});
    }
}

// The metrics count failures only of channels that are set up: with nothing
// configured (no recipients, no alert file, database logging off) an alert
// counts no failure, although the database channel answers 0.
TEST_F(NotificationTest, ChannelsNotSetUpCountNoFailure) {
    ResetNotificationHooks();
    state::ResetMetricsCounts();
    ASSERT_EQ(NotifyError(8, 1, 0, "T", "S", std::string_view("the alert")), 1);
    EXPECT_EQ(WriteToDatabaseFromFile(RecordPath(RingPosition())), 0);
    EXPECT_EQ(TriggerAlertFromFile(RecordPath(RingPosition())), 1);
    EXPECT_TRUE(state::ReadMetricsCounts().channelFailures.empty());

    // A channel that is set up and fails is counted.
    NotificationHooks hooks;
    hooks.channels[3].call = [](const std::string&) { return 0; };
    hooks.channels[3].setUp = [] { return true; };
    SetNotificationHooks(hooks);
    EXPECT_EQ(TriggerAlertFromFile(RecordPath(RingPosition())), 1);
    EXPECT_EQ(state::ReadMetricsCounts().channelFailures,
              (std::vector<std::pair<std::string, uint64_t>>{{"WriteToDatabaseFromFile", 1}}));
}

TEST_F(NotificationTest, EmptyOrBlankListsAreDeleted) {
    struct Case {
        const char* name;
        std::string content;
    };
    const std::vector<Case> cases = {{"empty", ""}, {"blank lines", "\r\n\r\n"}};
    for (const Case& c : cases) {
        Recorder rec;
        SetNotificationHooks(rec.Hooks());
        std::ofstream(UnsentListPath(), std::ios::binary) << c.content;
        EXPECT_EQ(RunNotificationPass(true), PassResult::kDrained) << c.name;
        EXPECT_FALSE(Exists(UnsentListPath())) << c.name;
        EXPECT_TRUE(rec.Calls().empty()) << c.name;
    }
    // No list at all is no error either.
    EXPECT_EQ(RunNotificationPass(true), PassResult::kDrained);
}

// A list that cannot be rewritten: the line names the temporary file that
// was tried, not the template it was made from.
TEST_F(NotificationTest, ListRewriteFailureNamesTheTemporaryFileTried) {
    Raise(2);
    Recorder rec;
    NotificationHooks hooks = rec.Hooks();
    hooks.onRewriteStep = [](std::string_view step) { return step != "list created"; };
    SetNotificationHooks(hooks);
    EXPECT_EQ(RunNotificationPass(true), PassResult::kBlocked);
    const std::string log = LogText();
    EXPECT_NE(log.find("Unable to open the temporary file " + Data("Unsent.prf.")),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("XXXXXX"), std::string::npos) << log;
}

TEST_F(NotificationTest, StopLeavesQueuedLinesForTheNextStart) {
    Raise(10);
    Recorder rec;
    NotificationHooks hooks = rec.Hooks();
    // The stop request arrives while the first record is being dispatched.
    hooks.channels[0].call = [&rec](const std::string& record) {
        rec.Add("SendEMailMessageFromFile", record);
        state::StopEvent().Set();
        return 1;
    };
    SetNotificationHooks(hooks);
    std::thread thread([] { AlertNotification(); });
    state::ResumeComponents();
    thread.join();
    EXPECT_EQ(GetNotificationStats().dispatched, 1u);
    EXPECT_EQ(UnsentLines().size(), 9u);
    EXPECT_EQ(UnsentLines().front(), RecordPath(2));
    EXPECT_NE(LogText().find("AlertNotification: The Ravelin Monitor is being shutdown"),
              std::string::npos);

    // The next start delivers the other nine, in order.
    state::StopEvent().Reset();
    Recorder next;
    SetNotificationHooks(next.Hooks());
    ResetDeliveredMarker();
    LoadDeliveredMarker();
    EXPECT_EQ(RunNotificationPass(false), PassResult::kDrained);
    std::vector<std::string> logged;
    for (const std::string& c : next.Calls()) {
        if (c.rfind("AppendAlertLog:", 0) == 0) logged.push_back(c.substr(15));
    }
    std::vector<std::string> expected;
    for (int i = 2; i <= 10; ++i) expected.push_back("alert " + std::to_string(i));
    EXPECT_EQ(logged, expected);
}

// The ring comes round while the record with the new alert's number is being
// delivered: the new alert neither replaces that record nor loses its line
// when the delivered line goes. Every alert is delivered exactly once.
TEST_F(NotificationTest, RingComingRoundDuringADeliveryLosesNothing) {
    twRVREG_WriteNumber(kProductKey, "MaxStoredMsgs", 2);
    Raise(2);
    Recorder rec;
    NotificationHooks hooks = rec.Hooks();
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    std::atomic<int> entered{0};
    hooks.channels[0].call = [&](const std::string& record) {
        rec.Add("SendEMailMessageFromFile", record);
        if (entered.fetch_add(1) == 0) std::lock_guard<std::mutex> wait(gate);
        return 1;
    };
    SetNotificationHooks(hooks);
    std::thread pass([] { RunNotificationPass(false); });
    ASSERT_TRUE(Eventually([&] { return entered.load() == 1; }));
    Raise(1);  // the ring's next number is 1, whose record is in flight
    held.unlock();
    pass.join();
    RunNotificationPass(false);

    std::vector<std::string> mailed;
    for (const std::string& c : rec.Calls()) {
        if (c.rfind("SendEMailMessageFromFile:", 0) == 0) mailed.push_back(c.substr(25));
    }
    EXPECT_EQ(mailed, (std::vector<std::string>{"alert 1", "alert 2", "alert 3"}));
    EXPECT_FALSE(Exists(UnsentListPath()));
}

// The list's replacement is flushed (the new file before its rename), and the
// record is off the list before the pages are rebuilt: a kill during a long
// rebuild does not deliver it again.
TEST_F(NotificationTest, RecordLeavesTheFlushedListBeforeThePagesAreRebuilt) {
    Raise(2);
    state::Settings().enableWebReports = 1;
    Recorder rec;
    NotificationHooks hooks = rec.Hooks();
    std::vector<std::vector<std::string>> listedAtRebuild;
    hooks.buildHtmlErrorFile = [&] {
        listedAtRebuild.push_back(UnsentLines());
        return 1;
    };
    std::vector<std::string> steps;
    hooks.onRewriteStep = [&steps](std::string_view step) {
        steps.emplace_back(step);
        return true;
    };
    SetNotificationHooks(hooks);
    EXPECT_EQ(RunNotificationPass(false), PassResult::kDrained);
    EXPECT_EQ(listedAtRebuild, (std::vector<std::vector<std::string>>{{RecordPath(2)}, {}}));
    const auto synced = std::find(steps.begin(), steps.end(), "list synced");
    ASSERT_NE(synced, steps.end());
    EXPECT_LT(synced - steps.begin(),
              std::find(steps.begin(), steps.end(), "list renamed") - steps.begin());
}

// While the list cannot be rewritten, the delivered record is held first in
// the list and not delivered again, also by a new process; once the list can
// be written it goes without a second delivery.
TEST_F(NotificationTest, UnwritableListNeitherLosesNorRepeatsTheRecord) {
    Raise(2);
    Recorder rec;
    bool listFails = true;
    NotificationHooks hooks = rec.Hooks();
    hooks.onRewriteStep = [&listFails](std::string_view step) {
        return !(listFails && step == "list created");
    };
    SetNotificationHooks(hooks);
    auto deliveries = [&rec] {
        std::map<std::string, int> n;
        for (const std::string& c : rec.Calls()) {
            if (c.rfind("WriteAlertFileFromFile:", 0) == 0) ++n[c.substr(23)];
        }
        return n;
    };

    EXPECT_EQ(RunNotificationPass(true), PassResult::kBlocked);
    EXPECT_EQ(RunNotificationPass(true), PassResult::kBlocked);
    ResetDeliveredMarker();  // as a new process would start
    LoadDeliveredMarker();
    EXPECT_EQ(RunNotificationPass(true), PassResult::kBlocked);
    EXPECT_EQ(deliveries(), (std::map<std::string, int>{{"alert 1", 1}}));
    EXPECT_EQ(UnsentLines().size(), 2u);
    EXPECT_NE(LogText().find("Unable to open the temporary file "), std::string::npos);

    listFails = false;
    EXPECT_EQ(RunNotificationPass(true), PassResult::kDrained);
    EXPECT_EQ(deliveries(), (std::map<std::string, int>{{"alert 1", 1}, {"alert 2", 1}}));
    EXPECT_FALSE(Exists(Data(kDeliveredMarkerName)));

    // A record whose number came round again while it was held is new, and
    // is delivered although the marker names its path.
    Raise(1);  // PRF3
    listFails = true;
    EXPECT_EQ(RunNotificationPass(true), PassResult::kBlocked);
    platform::ini::WriteRecordFile(RecordPath(3), "Default", {{"Message", "reused number"}});
    listFails = false;
    EXPECT_EQ(RunNotificationPass(true), PassResult::kDrained);
    EXPECT_EQ(deliveries()["alert 3"], 1);
    EXPECT_EQ(deliveries()["reused number"], 1);
}

// ---- Crashes ---------------------------------------------------------------

class KillTest : public NotificationTest {
protected:
    // Runs the child; returns its wait status.
    int Child(const std::string& mode, long n) {
        const std::string arg = std::to_string(n);
        const char* argv[] = {TWRV_NOTIFICATION_CHILD, mode.c_str(), arg.c_str(), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return status;
    }
    std::map<std::string, int> Deliveries() {
        std::map<std::string, int> n;
        std::istringstream in(ReadText(root_ + "/deliveries"));
        for (std::string line; std::getline(in, line);) ++n[line];
        return n;
    }
};

TEST_F(KillTest, AlertRaisedThenKilledBeforeDispatchIsDeliveredAfterRestart) {
    const int raised = Child("raise", 2);
    ASSERT_TRUE(WIFSIGNALED(raised) && WTERMSIG(raised) == SIGKILL);
    const int drained = Child("drain", 0);
    ASSERT_TRUE(WIFEXITED(drained) && WEXITSTATUS(drained) == 0);
    EXPECT_EQ(Deliveries(), (std::map<std::string, int>{{"alert 1", 1}, {"alert 2", 1}}));
    EXPECT_FALSE(Exists(UnsentListPath()));
}

// Killed raisers, with the settings store's "StoredMsgNo" behind (it is
// written at most once a second): the next process continues the numbering
// after the newest record, so no delivered record is overwritten and every
// alert is delivered.
TEST_F(KillTest, KilledRaisersNeverReuseTheNumberOfARecentRecord) {
    std::map<std::string, int> all;
    int raised = 0;
    for (long n : {3, 1, 2}) {
        testing::DeleteSetting("StoredMsgNo");
        Child("raise", n);
        ASSERT_EQ(Child("drain", 0), 0);
        for (long i = 1; i <= n; ++i) ++all["alert " + std::to_string(i)];
        raised += static_cast<int>(n);
    }
    EXPECT_EQ(Deliveries(), all);
    for (int number = 1; number <= raised; ++number) {
        const std::string path = RecordPath(number);
        EXPECT_EQ(platform::ini::GetInt(path, "Default", "Sequence", 0), number) << path;
    }
    EXPECT_FALSE(Exists(RecordPath(raised + 1)));
}

// SIGKILL at every step of every rewrite of a three-record drain: after a
// clean restart each record has been delivered exactly once.
TEST_F(KillTest, KillAtAnyStepOfTheRewriteLosesAndRepeatsNothing) {
    const std::map<std::string, int> once = {{"alert 1", 1}, {"alert 2", 1}, {"alert 3", 1}};
    bool ranToEnd = false;
    for (long step = 1; !ranToEnd && step < 100; ++step) {
        SCOPED_TRACE("kill at step " + std::to_string(step));
        std::error_code ignored;
        std::filesystem::remove_all(root_ + "/data", ignored);
        std::filesystem::remove_all(root_ + "/deliveries", ignored);
        ASSERT_TRUE(platform::MakeDirs(root_ + "/data"));
        testing::DeleteSetting("StoredMsgNo");
        Child("raise", 3);
        ASSERT_EQ(UnsentLines().size(), 3u);

        const int first = Child("drain", step);
        ranToEnd = WIFEXITED(first);
        if (!ranToEnd) {
            ASSERT_TRUE(WIFSIGNALED(first) && WTERMSIG(first) == SIGKILL);
        }
        // Whatever is not delivered yet is still queued.
        const auto partial = Deliveries();
        size_t delivered = 0;
        for (const auto& [m, count] : partial) {
            EXPECT_EQ(count, 1) << m;
            delivered += static_cast<size_t>(count);
        }
        std::vector<std::string> queued;
        ReadUnsentList(UnsentListPath(), queued);
        queued.erase(std::remove(queued.begin(), queued.end(), std::string()), queued.end());
        EXPECT_GE(delivered + queued.size(), 3u);

        ASSERT_EQ(Child("drain", 0), 0);
        EXPECT_EQ(Deliveries(), once);
        EXPECT_FALSE(Exists(UnsentListPath()));
        EXPECT_FALSE(Exists(Data(kDeliveredMarkerName)));
    }
    EXPECT_TRUE(ranToEnd);
}

}  // namespace
}  // namespace twrv::alerts
