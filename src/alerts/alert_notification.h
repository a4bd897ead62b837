// The alert notification thread: the only consumer of the unsent list. It
// sleeps until the send-error-message event or the stop event is set, then
// takes the list line by line, oldest first, and hands each record to
// TriggerAlertFromFile, which runs the delivery channels in their fixed
// order. Records are delivered strictly one after another.
//
// Durability (see docs/alert-records.md): a record's line leaves the list
// only after the record has been dispatched, and the list is only ever
// replaced as a whole (a new file beside it, renamed over it). Between the
// dispatch and the replacement a small marker file beside the list
// ("Unsent.prf.delivered") names the record just delivered, so a crash at
// any moment of the rewrite neither loses the record nor delivers it again.
// A crash during the dispatch itself delivers that record again at the next
// start: a repeated alert is preferred to a lost one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace twrv::alerts {

// Marker naming the record delivered while its line may still head the list.
inline constexpr const char* kDeliveredMarkerName = "Unsent.prf.delivered";

// While the list cannot be rewritten, the thread tries again after this long
// (or at the next wake, whichever comes first).
inline constexpr uint32_t kRewriteRetryMs = 30000;

// One delivery channel of TriggerAlertFromFile.
struct AlertChannel {
    const char* name;         // operation name (for the log)
    bool notifyOnly;          // skipped for "No Response - Log Only" records (action 1)
    const char* activity;     // activity line reported before the call, or nullptr
    const char* failureText;  // internal error recorded when the call returns 0; nullptr:
                              // the result is ignored (the channel logs its own failures)
    // The channel itself; empty until that channel is built, and then skipped.
    std::function<int(const std::string& recordPath)> call;
    // Whether the channel is set up; a 0 of a channel that is not (database
    // logging off, say) is no failure. Empty: always set up.
    std::function<bool()> setUp;
};

// Failures of one channel within this long of its last "Alerting Error"
// record are counted, not recorded one by one: the next record carries the
// count (at the first failure after the window, or when the channel works
// again).
inline constexpr uint32_t kChannelFailureWindowMs = 60000;


// The channels in the order they run: e-mail, network messages, alert data
// file, alert database, alert engine.
std::vector<AlertChannel> DefaultAlertChannels();

// The builder of the recent-errors data file lives with the web pages,
// which build on this module: they register it here before the thread starts.
void SetDefaultRecentErrorsBuilder(std::function<int()> builder);
std::function<int()> DefaultRecentErrorsBuilder();
// The alert engine likewise builds on this module and registers its entry
// point (RunAlertEngineScripts) here; until then its slot stays empty.
void SetDefaultAlertEngine(std::function<int(const std::string& recordPath)> engine);
std::function<int(const std::string& recordPath)> DefaultAlertEngine();
// AppendAlertLog (alert_log.h).
std::function<int(const std::string* recordPath, int mode)> DefaultAlertLogAppender();

// Everything the thread calls outside this module.
struct NotificationHooks {
    std::vector<AlertChannel> channels = DefaultAlertChannels();
    // BuildHTMLErrorFile (recent-errors data file), when web reports are on.
    std::function<int()> buildHtmlErrorFile = DefaultRecentErrorsBuilder();
    // AppendAlertLog: (nullptr, 1) initialises the log, (record, 0) appends.
    std::function<int(const std::string* recordPath, int mode)> appendAlertLog =
        DefaultAlertLogAppender();
    // Test seam for the rewrites of the list and the marker; see
    // platform::ini::WriteOptions::onStep. Steps are named "list <step>" for
    // the list's replacement and "marker written" for the delivered marker.
    std::function<bool(std::string_view step)> onRewriteStep;
};

// The hooks in force. Set them before the thread starts.
void SetNotificationHooks(NotificationHooks hooks);
// Back to the defaults (the channels built so far, no seams), and the
// channels' failure windows forgotten.
void ResetNotificationHooks();

// Runs every channel for one record; 1, always. Channel failures become
// internal error records, never results.
int TriggerAlertFromFile(const std::string& recordPath);

// Replaces the unsent list by the remaining lines (atomically: a new file
// beside it, flushed, renamed over it). 1 when replaced, 0 (logged) when not.
// Call with the alert record lock held.
int ReplaceWithRemainingFile(const std::vector<std::string>& remainingLines,
                             const std::string& unsentListPath);

enum class PassResult {
    kDrained,  // the list is empty (or missing)
    kStopped,  // the stop event was set after a record was dispatched
    kBlocked,  // the list cannot be rewritten; a delivered record still heads it
};

// Reads the marker a previous run may have left (done at thread start).
void LoadDeliveredMarker();
// Forgets the in-memory marker state (tests that start a "new process").
void ResetDeliveredMarker();

// One drain of the unsent list: dispatches records until the list is empty,
// the stop event is set or the list cannot be rewritten. After a wake the
// send-error-message event is reset under the alert record lock, before the
// list is read, so an alert queued at any moment is either found by this pass
// or leaves the event set for the next wait.
PassResult RunNotificationPass(bool resetSendEvent);

// Thread procedure of the notification thread: checks in with the start-up
// sequence, drains the list, then waits for the events until the stop event
// is set. Returns 0 (the thread's exit code) at shut-down.
int AlertNotification();

struct NotificationStats {
    uint64_t waits = 0;       // times the thread began to wait
    uint64_t wakes = 0;       // waits ended by the send-error-message event
    uint64_t dispatched = 0;  // records handed to TriggerAlertFromFile
};
NotificationStats GetNotificationStats();
void ResetNotificationStats();

}  // namespace twrv::alerts
