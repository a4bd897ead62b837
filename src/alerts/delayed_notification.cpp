// The delayed e-mail thread; see delayed_notification.h.
#include "alerts/delayed_notification.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "alerts/alert_records.h"
#include "alerts/email_alerts.h"
#include "alerts/recipients.h"
#include "console/console.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::alerts {
namespace {

constexpr const char* kFnThread = "DelayedAlertNotification";
constexpr const char* kFnSend = "SendDelayedEMail";
constexpr const char* kActStarting = "Starting Delayed Notification handler";
constexpr const char* kActChecking = "Checking for delayed e-mails";
constexpr const char* kActSending = "Sending delayed notification e-mail for the file ";
constexpr const char* kShutdown = "The Ravelin Monitor is being shutdown";
constexpr const char* kOff =
    "\"DelayedSMTPCheckInterval\" is 0 or missing; failed e-mails are not sent again";
constexpr const char* kNegative1 = "\"DelayedSMTPCheckInterval\" ";
constexpr const char* kNegative2 =
    " is not a number of minutes above 0; failed e-mails are not sent again";
constexpr const char* kNoList1 = "Unable to list the alert records in ";
constexpr const char* kNoList2 = ": ";
constexpr const char* kUnexpected =
    "An unexpected error occurred while sending the delayed e-mail of ";

// Longest "SMTPDelayed" value read.
constexpr size_t kDelayedValueMax = 9;

std::mutex g_waitMutex;
DelayedScanWait g_wait;

platform::Event& ScanRequested() {
    static platform::Event event;
    return event;
}

bool WaitForStop(uint32_t ms) {
    DelayedScanWait wait;
    {
        std::lock_guard<std::mutex> lock(g_waitMutex);
        wait = g_wait;
    }
    if (wait) return wait(ms);
    platform::WaitAny({&state::StopEvent(), &ScanRequested()}, ms);
    return state::StopEvent().IsSet();
}

void Activity(const char* text) {
    ReportRunTimeActivity(console::kCompDelayedAlertNotify, "s", text);
}

bool IsRecordName(const char* name) {
    const size_t n = std::strlen(name);
    const size_t prefix = std::strlen(kRecordPrefix);
    const std::string ext = std::string(".") + kRecordExtension;
    if (n < prefix + ext.size()) return false;
    auto eq = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    return std::equal(kRecordPrefix, kRecordPrefix + prefix, name, eq) &&
           std::equal(ext.begin(), ext.end(), name + n - ext.size(), eq);
}

// The record names of the data directory in listing order; false (logged)
// when it cannot be listed.
bool ListRecords(const std::string& dir, std::vector<std::string>& names) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) {
        twRVLog_Write(1, 0, nullptr, kDelayedModule, kFnThread, "ssss", kNoList1, dir, kNoList2,
                      std::strerror(errno));
        return false;
    }
    while (const dirent* e = ::readdir(d.get())) {
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        if (IsRecordName(e->d_name)) names.emplace_back(e->d_name);
    }
    return true;
}

bool IsTrue(std::string_view v) {
    return v.size() == 4 && std::toupper(static_cast<unsigned char>(v[0])) == 'T' &&
           std::toupper(static_cast<unsigned char>(v[1])) == 'R' &&
           std::toupper(static_cast<unsigned char>(v[2])) == 'U' &&
           std::toupper(static_cast<unsigned char>(v[3])) == 'E';
}

}  // namespace

void SetDelayedScanWait(DelayedScanWait wait) {
    std::lock_guard<std::mutex> lock(g_waitMutex);
    g_wait = std::move(wait);
}

int SendDelayedEMail(const std::string& recordPath) {
    try {
        std::lock_guard<std::recursive_mutex> lock(state::Locks().alertRecord);
        std::string value =
            platform::ini::GetString(recordPath, kRecordSection, kDelayedKey, "FALSE");
        if (value.size() > kDelayedValueMax) value.resize(kDelayedValueMax);
        if (!IsTrue(value)) return 1;
        // The recipients that did not get it; without them (a record marked
        // by other means), those the record's level selects now.
        const std::string to =
            platform::ini::GetString(recordPath, kRecordSection, kDelayedRecipientsKey, "");
        std::string failed;
        if (SendAlertEMailToEntries(recordPath, to.empty() ? nullptr : &to, failed) != 1) {
            // Those served now are not sent again.
            if (!failed.empty() && failed != to) (void)WriteDelayedRecipients(recordPath, failed);
            return 0;
        }
        ReportRunTimeActivity(console::kCompDelayedAlertNotify, "ss", kActSending, recordPath);
        (void)MarkEMailDelayed(recordPath, false);
        return 1;
    } catch (...) {
        twRVLog_Write(1, 0, nullptr, kDelayedModule, kFnSend, "ss", kUnexpected, recordPath);
    }
    return 0;
}

void RequestDelayedScan() { ScanRequested().Set(); }

int ScanDelayedEMails() {
    // Reset before the listing: a request made from here on is for a later
    // scan, one made before is served by this one.
    ScanRequested().Reset();
    Activity(kActChecking);
    const std::string dir = state::Settings().dataDir;
    std::vector<std::string> names;
    if (!ListRecords(dir, names)) return 0;
    int sent = 0;
    for (const std::string& name : names) {
        const std::string path = platform::JoinPath(dir, name);
        if (SendDelayedEMail(path) != 1) break;
        ++sent;
        if (state::StopEvent().IsSet()) break;
    }
    return sent;
}

int DelayedAlertNotification() {
    if (!state::ComponentCheckIn()) {
        twRVLog_Write(3, 0, nullptr, kDelayedModule, kFnThread, "s", kShutdown);
        return 0;
    }
    long minutes = 0;
    const std::string key = ContactsKeyPath();
    (void)twRVREG_ReadNumber(key.c_str(), "DelayedSMTPCheckInterval", &minutes, nullptr);
    if (minutes == 0) {
        twRVLog_Write(3, 0, nullptr, kDelayedModule, kFnThread, "s", kOff);
        return 0;
    }
    if (minutes < 0) {
        twRVLog_Write(2, 0, nullptr, kDelayedModule, kFnThread, "sls", kNegative1, minutes,
                      kNegative2);
        return 0;
    }
    // A wait is at most just under 2^32 ms (about 49 days).
    const uint64_t ms = std::min<uint64_t>(static_cast<uint64_t>(minutes) * 60000u, 0xFFFFFFFEu);
    Activity(kActStarting);
    while (!state::StopEvent().IsSet()) {
        (void)ScanDelayedEMails();
        if (WaitForStop(static_cast<uint32_t>(ms))) break;
    }
    twRVLog_Write(3, 0, nullptr, kDelayedModule, kFnThread, "s", kShutdown);
    return 0;
}

}  // namespace twrv::alerts
