// The alert notification thread and dispatch; see alert_notification.h.
//
// One pass of the list, per record:
//   1. under the alert record lock: read the list, take its first line;
//   2. without the lock: dispatch the record (channels, alert log);
//   3. under the lock: write the delivered marker, replace the list by its
//      remaining lines (flushed), delete the marker;
//   4. rebuild the recent-errors file.
// A crash before 3 leaves the line first in the list (delivered again); a
// crash inside 3 leaves the marker, and the next start drops the line
// without dispatching it when the marker names it and the record file is
// still the one that was delivered (same inode, size and mtime), so a record
// that reused the number meanwhile is still delivered.
#include "alerts/alert_notification.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "alerts/alert_data_file.h"
#include "alerts/alert_database.h"
#include "alerts/alert_log.h"
#include "alerts/alert_records.h"
#include "alerts/delayed_notification.h"
#include "alerts/email_alerts.h"
#include "alerts/net_send.h"
#include "console/console.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "state/metrics_counters.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"

namespace twrv::alerts {
namespace {

// Texts of this module.
constexpr const char* kActStarting = "Starting Alert Notification handler";
constexpr const char* kActDetected = "------------ Alert notification detected ------------";
constexpr const char* kActComplete = "------------ Alert notification complete ------------";
constexpr const char* kActWaiting = "Waiting for notification";
constexpr const char* kActTriggering = "Triggering alert ";
constexpr const char* kActEMail = "Processing configured e-mail alerts";
constexpr const char* kMsgShutdown = "The Ravelin Monitor is being shutdown";
constexpr const char* kMsgTempFailed = "Unable to open the temporary file ";
constexpr const char* kMsgEMailFailed =
    "One or more errors occurred when sending e-mail notification. Please check that your SMTP "
    "server is running, the Ravelin Monitor's alert configuration and the Tarnwell log file";
constexpr const char* kMsgNetSendFailed =
    "One or more errors occurred when sending network message notification. Please check the "
    "Tarnwell log file & Configuration Utility settings";
constexpr const char* kAlertingError = "Alerting Error";
constexpr const char* kMsgHeldDelivered = "The alert record ";
constexpr const char* kMsgHeldDelivered2 =
    " has been delivered but stays first in the unsent message file until the file can be "
    "rewritten; it will not be delivered again";
constexpr const char* kMsgMarkerFailed = "Unable to write the delivered alert marker file ";
constexpr const char* kMsgFailuresSince = " (failures since ";
constexpr const char* kEMailChannelName = "SendEMailMessageFromFile";
constexpr const char* kMsgChannelThrew = " failed with an unexpected error for ";

// While a database connection is kept, the wait looks this often whether it
// has been idle long enough to close.
constexpr uint32_t kIdleCheckMs = 1000;

std::mutex g_hooksMutex;
std::shared_ptr<const NotificationHooks>& HooksSlot() {
    static std::shared_ptr<const NotificationHooks> hooks =
        std::make_shared<const NotificationHooks>();
    return hooks;
}
std::shared_ptr<const NotificationHooks> Hooks() {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    return HooksSlot();
}

std::atomic<uint64_t> g_waits{0};
std::atomic<uint64_t> g_wakes{0};
std::atomic<uint64_t> g_dispatched{0};

// ---- The delivered marker (alert record lock held) ------------------------

struct RecordIdentity {
    long long dev = 0, ino = 0, size = -1, mtimeNs = 0;
    bool operator==(const RecordIdentity&) const = default;
};

RecordIdentity IdentityOfRecord(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
            static_cast<long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

struct DeliveredMarker {
    std::string record;
    RecordIdentity identity;
};
std::optional<DeliveredMarker> g_marker;

std::string MarkerPath() {
    return DataFilePath(kDeliveredMarkerName);
}

platform::ini::WriteOptions RewriteOptions(const NotificationHooks& hooks, const char* what,
                                           bool sync) {
    platform::ini::WriteOptions options;
    options.sync = sync;
    if (hooks.onRewriteStep) {
        options.onStep = [&hooks, what](std::string_view step) {
            return hooks.onRewriteStep(std::string(what) + " " + std::string(step));
        };
    }
    return options;
}

// Records the marker on disk, with one write(2) of one short line: a crash
// leaves either no marker, an empty one (ignored) or the whole line, and no
// temporary file. Without the marker a crash inside the rewrite would
// deliver the record again; the in-memory marker still prevents that while
// this process lives, so a failure here is only logged.
void WriteMarker(const NotificationHooks& hooks, const DeliveredMarker& m) {
    char ids[128];
    std::snprintf(ids, sizeof ids, "%lld %lld %lld %lld ", m.identity.dev, m.identity.ino,
                  m.identity.size, m.identity.mtimeNs);
    const std::string text = ids + m.record + "\n";
    const std::string path = MarkerPath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (ok && hooks.onRewriteStep) ok = hooks.onRewriteStep("marker written");
    if (!ok) {
        twRVLog_Write(1, 0, nullptr, kAlertModule, "AlertNotification", "sss", kMsgMarkerFailed,
                      path, std::strerror(errno));
    }
}

void ClearMarker() {
    g_marker.reset();
    ::unlink(MarkerPath().c_str());
}

bool MarkerNames(const std::string& line) {
    return g_marker && g_marker->record == line && IdentityOfRecord(line) == g_marker->identity;
}

// The first line of the list goes; the rest is written back.
bool DropFirstLine(const std::vector<std::string>& lines, const std::string& listPath) {
    const std::vector<std::string> rest(lines.begin() + 1, lines.end());
    return ReplaceWithRemainingFile(rest, listPath) == 1;
}

void Activity(const char* text) { ReportRunTimeActivity(console::kCompAlertNotify, "s", text); }

// ---- Channel failures ------------------------------------------------------
// One "Alerting Error" record per channel and minute: the first failure is
// recorded at once, later ones within the window are counted, and the count
// goes into the next record, stored at the first failure after the window
// or when the channel works again. An outage thus uses one record of the
// ring a minute, not one per alert.

struct FailureWindow {
    uint32_t recordedTick = 0;  // when the last record of this channel was stored
    uint64_t pending = 0;       // failures since, not yet in a record
    std::string since;          // alert time text of the first of them
};
std::mutex g_failuresMutex;
std::map<std::string, FailureWindow> g_failures;  // by channel name

// The record of failures counted since `since`; a single failure of a fresh
// window is recorded with the plain text.
void RecordChannelFailure(const AlertChannel& channel, uint64_t failures,
                          const std::string& since, bool counted) {
    std::string text = channel.failureText;
    if (counted) {
        text += kMsgFailuresSince + since + ": " + std::to_string(failures) + ")";
    }
    twRVLog_Write(1, 0, nullptr, kAlertModule, "TriggerAlertFromFile", "s", text);
    NotifyInternalError(kErrorTypeInternal, kAlertingError, kAlertingError,
                        std::string_view(text));
}

// A failing call of a channel with a failure text.
void ChannelFailed(const AlertChannel& channel) {
    const uint32_t now = platform::GetClock().TickMs();
    uint64_t failures = 0;
    std::string since;
    {
        std::lock_guard<std::mutex> lock(g_failuresMutex);
        auto [it, first] = g_failures.try_emplace(channel.name);
        FailureWindow& w = it->second;
        if (w.pending == 0) w.since = AlertTimeText();
        ++w.pending;
        if (!first && now - w.recordedTick < kChannelFailureWindowMs) return;
        failures = w.pending;
        since = std::move(w.since);
        w.pending = 0;
        w.recordedTick = now;
    }
    RecordChannelFailure(channel, failures, since, failures > 1);
}

// A channel that worked: failures counted since its last record are recorded
// now, and the window closes.
void ChannelWorked(const AlertChannel& channel) {
    uint64_t failures = 0;
    std::string since;
    {
        std::lock_guard<std::mutex> lock(g_failuresMutex);
        const auto it = g_failures.find(channel.name);
        if (it == g_failures.end()) return;
        failures = it->second.pending;
        since = std::move(it->second.since);
        g_failures.erase(it);
    }
    if (failures > 0) RecordChannelFailure(channel, failures, since, true);
}

}  // namespace

// ---- Hooks -----------------------------------------------------------------

std::vector<AlertChannel> DefaultAlertChannels() {
    // Each channel's call is filled in where that channel is built; until
    // then the slot is empty and skipped.
    return {
        {kEMailChannelName, true, kActEMail, kMsgEMailFailed, EMailAlertChannel, {}},
        {"SendNetworkMessageFromFile", true, nullptr, kMsgNetSendFailed, NetSendAlertChannel,
         {}},
        {"WriteAlertFileFromFile", false, nullptr, nullptr, WriteAlertFileFromFile, {}},
        {"WriteToDatabaseFromFile", false, nullptr, nullptr, WriteToDatabaseFromFile,
         AlertDatabaseSetUp},
        {"RunAlertEngineScripts", true, nullptr, nullptr, DefaultAlertEngine(), {}},
    };
}

namespace {
std::mutex g_recentErrorsMutex;
std::function<int()> g_recentErrorsBuilder;
}  // namespace

void SetDefaultRecentErrorsBuilder(std::function<int()> builder) {
    std::lock_guard<std::mutex> lock(g_recentErrorsMutex);
    g_recentErrorsBuilder = std::move(builder);
}

std::function<int()> DefaultRecentErrorsBuilder() {
    std::lock_guard<std::mutex> lock(g_recentErrorsMutex);
    return g_recentErrorsBuilder;
}

namespace {
std::mutex g_alertEngineMutex;
std::function<int(const std::string&)> g_alertEngine;
}  // namespace

void SetDefaultAlertEngine(std::function<int(const std::string& recordPath)> engine) {
    std::lock_guard<std::mutex> lock(g_alertEngineMutex);
    g_alertEngine = std::move(engine);
}

std::function<int(const std::string& recordPath)> DefaultAlertEngine() {
    std::lock_guard<std::mutex> lock(g_alertEngineMutex);
    return g_alertEngine;
}

std::function<int(const std::string* recordPath, int mode)> DefaultAlertLogAppender() {
    return AppendAlertLog;
}

void SetNotificationHooks(NotificationHooks hooks) {
    auto p = std::make_shared<const NotificationHooks>(std::move(hooks));
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    HooksSlot() = std::move(p);
}

void ResetNotificationHooks() {
    SetNotificationHooks(NotificationHooks{});
    std::lock_guard<std::mutex> lock(g_failuresMutex);
    g_failures.clear();
}

NotificationStats GetNotificationStats() {
    return {g_waits.load(), g_wakes.load(), g_dispatched.load()};
}

void ResetNotificationStats() {
    g_waits.store(0);
    g_wakes.store(0);
    g_dispatched.store(0);
}

// ---- Dispatch --------------------------------------------------------------

int TriggerAlertFromFile(const std::string& recordPath) {
    const auto hooks = Hooks();
    platform::ini::Document record;
    // A record that cannot be read gives the readers' defaults throughout.
    (void)platform::ini::Load(recordPath, record);
    const std::string title = RecordText(record, "ErrorTitle", kTitleBufferSize);
    ReportRunTimeActivity(console::kCompAlertNotify, "ss", kActTriggering, title);
    const bool logOnly = RecordNumber(record, "AlertAction") == kActionLogOnly;

    bool emailSent = false;
    for (const AlertChannel& channel : hooks->channels) {
        if (channel.notifyOnly && logOnly) continue;
        if (channel.activity) Activity(channel.activity);
        if (!channel.call) continue;
        int result = 0;
        try {
            result = channel.call(recordPath);
        } catch (...) {
            twRVLog_Write(1, 0, nullptr, kAlertModule, "TriggerAlertFromFile", "sss",
                          channel.name, kMsgChannelThrew, recordPath);
            result = 0;
        }
        if (result == 0 && (!channel.setUp || channel.setUp()))
            state::CountChannelFailure(channel.name);
        if (result == 1 && std::string_view(channel.name) == kEMailChannelName) emailSent = true;
        if (channel.failureText) {
            if (result == 0) {
                ChannelFailed(channel);
            } else {
                ChannelWorked(channel);
            }
        }
    }
    // An e-mail went out: the server is back, so records still marked for
    // the re-send are sent now rather than at the next scheduled scan.
    if (emailSent && EMailsAwaitingResend() > 0) RequestDelayedScan();
    return 1;
}

int ReplaceWithRemainingFile(const std::vector<std::string>& remainingLines,
                             const std::string& unsentListPath) {
    const auto hooks = Hooks();
    // Replaced atomically and flushed (the new list, then the directory
    // after the rename): a crash or a power loss leaves the old list or the
    // new one, never a name pointing at unwritten data, and never a list
    // that lost the lines appended (and flushed) before it.
    if (!WriteUnsentList(unsentListPath, remainingLines, RewriteOptions(*hooks, "list", true))) {
        twRVLog_Write(1, 0, nullptr, kAlertModule, "ReplaceWithRemainingFile", "sss",
                      kMsgTempFailed, platform::ini::LastTemporaryFile() + ": ",
                      std::strerror(errno));
        return 0;
    }
    return 1;
}

// ---- The thread ------------------------------------------------------------

void LoadDeliveredMarker() {
    std::lock_guard<std::recursive_mutex> lock(state::Locks().alertRecord);
    g_marker.reset();
    std::FILE* f = std::fopen(MarkerPath().c_str(), "r");
    if (!f) return;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(f, std::fclose);
    DeliveredMarker m;
    int consumed = 0;
    if (std::fscanf(f, "%lld %lld %lld %lld %n", &m.identity.dev, &m.identity.ino,
                    &m.identity.size, &m.identity.mtimeNs, &consumed) < 4) {
        return;
    }
    char buf[4096];
    if (!std::fgets(buf, sizeof buf, f)) return;
    m.record = buf;
    while (!m.record.empty() && static_cast<unsigned char>(m.record.back()) < 0x20) {
        m.record.pop_back();
    }
    g_marker = std::move(m);
}

void ResetDeliveredMarker() {
    std::lock_guard<std::recursive_mutex> lock(state::Locks().alertRecord);
    g_marker.reset();
}

PassResult RunNotificationPass(bool resetSendEvent) {
    const std::string listPath = UnsentListPath();
    std::recursive_mutex& recordLock = state::Locks().alertRecord;
    while (true) {
        std::string record;
        {
            std::lock_guard<std::recursive_mutex> lock(recordLock);
            if (resetSendEvent) {
                state::SendErrorMessageEvent().Reset();
                resetSendEvent = false;
            }
            std::vector<std::string> lines;
            const bool listed = ReadUnsentList(listPath, lines);
            // A marker whose record no longer heads the list is spent: its
            // rewrite was done when the previous run ended.
            if (g_marker && (!listed || lines.empty() || !MarkerNames(lines.front()))) {
                ClearMarker();
            }
            if (!listed) return PassResult::kDrained;
            if (lines.empty()) {
                DeleteUnsentList(listPath);
                return PassResult::kDrained;
            }
            // A blank line, or the record a previous pass delivered but could
            // not remove: drop it without dispatching.
            if (lines.front().empty() || g_marker) {
                if (!DropFirstLine(lines, listPath)) return PassResult::kBlocked;
                ClearMarker();
                continue;
            }
            record = lines.front();
        }

        Activity(kActDetected);
        const RecordIdentity identity = IdentityOfRecord(record);
        TriggerAlertFromFile(record);
        Activity(kActComplete);
        const auto hooks = Hooks();
        if (hooks->appendAlertLog) hooks->appendAlertLog(&record, 0);
        g_dispatched.fetch_add(1);
        SaveRingPositionIfDue();

        // Marked delivered before the pages are rebuilt, so a crash during
        // the (possibly long) rebuild does not deliver the record again.
        bool blocked = false;
        {
            std::lock_guard<std::recursive_mutex> lock(recordLock);
            g_marker = DeliveredMarker{record, identity};
            WriteMarker(*hooks, *g_marker);
            std::vector<std::string> lines;
            const bool listed = ReadUnsentList(listPath, lines);
            if (listed && !lines.empty() && lines.front() == record &&
                !DropFirstLine(lines, listPath)) {
                twRVLog_Write(2, 0, nullptr, kAlertModule, "AlertNotification", "sss",
                              kMsgHeldDelivered, record, kMsgHeldDelivered2);
                blocked = true;
            } else {
                ClearMarker();
            }
        }
        if (state::Settings().enableWebReports == 1 && hooks->buildHtmlErrorFile) {
            std::lock_guard<std::recursive_mutex> lock(state::Locks().recentAlertsPage);
            hooks->buildHtmlErrorFile();
        }
        if (blocked) return PassResult::kBlocked;

        if (state::StopEvent().IsSet()) {
            twRVLog_Write(3, 0, nullptr, kAlertModule, "AlertNotification", "s", kMsgShutdown);
            return PassResult::kStopped;
        }
    }
}

int AlertNotification() {
    // The start-up handshake; a stop during it leaves the loop below at once.
    state::ComponentCheckIn();
    Activity(kActStarting);
    {
        const auto hooks = Hooks();
        if (hooks->appendAlertLog) hooks->appendAlertLog(nullptr, 1);
    }
    LoadDeliveredMarker();

    bool woken = false;
    while (true) {
        const PassResult result = RunNotificationPass(woken);
        woken = false;
        if (result == PassResult::kStopped || state::StopEvent().IsSet()) break;

        Activity(kActWaiting);
        g_waits.fetch_add(1);
        // Wait on the two events themselves: nothing wakes the thread while
        // nothing happens. While a delivered record cannot be removed from
        // the list, try again after kRewriteRetryMs; while a database
        // connection is kept, look once a second whether it has been idle
        // long enough to close.
        uint32_t waited = 0;
        bool stop = false;
        while (true) {
            const bool kept = AlertDatabaseConnectionsKept();
            uint32_t limit = platform::Event::kInfinite;
            if (kept) limit = kIdleCheckMs;
            if (result == PassResult::kBlocked)
                limit = std::min(limit, kRewriteRetryMs > waited ? kRewriteRetryMs - waited : 0u);
            platform::WaitAny({&state::StopEvent(), &state::SendErrorMessageEvent()}, limit);
            if (state::StopEvent().IsSet()) {
                stop = true;
                break;
            }
            if (state::SendErrorMessageEvent().IsSet()) {
                woken = true;
                g_wakes.fetch_add(1);
                SaveRingPositionIfDue();
                break;
            }
            waited += limit == platform::Event::kInfinite ? 0 : limit;
            if (kept) CloseIdleAlertDatabaseConnections();
            if (result == PassResult::kBlocked && waited >= kRewriteRetryMs) break;
        }
        if (stop) break;
    }
    CloseAlertDatabaseConnections();
    (void)SaveRingPosition();
    return 0;
}

}  // namespace twrv::alerts
