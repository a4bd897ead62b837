// The daily summary sender; see summary.h.
#include "shared/summary.h"

#include <cstdio>
#include <mutex>

#include "alerts/email_alerts.h"
#include "alerts/recipients.h"
#include "console/console.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::shared {
namespace {

constexpr const char* kFnList = "BuildSummaryRecipientList";
constexpr const char* kFnThread = "CheckForSummary";
constexpr const char* kActivity = "Retrieving & sending summary information to configured e-mails";
constexpr const char* kShutdown = "The Server is being shutdown. The thread will close";
constexpr const char* kTooMany1 = "Unable to notify ";
constexpr const char* kTooMany2 = " - too many users specified";
constexpr const char* kUnexpected = "An unexpected error occurred while sending the daily summary";
// Longest address read.
constexpr size_t kAddressMax = 259;

// Guards g_wait, which a test can replace while the summary thread is running.
std::mutex g_waitMutex;
SummaryWait g_wait;

// Returns true when the thread should end. The function is copied first and called without the
// lock, so SetSummaryWait is not held up for the 15 minutes of a wait.
bool WaitForStop(uint32_t ms) {
    SummaryWait wait;
    {
        std::lock_guard<std::mutex> lock(g_waitMutex);
        wait = g_wait;
    }
    return wait ? wait(ms) : state::StopEvent().Wait(ms);
}

// The configured name goes first; the name of the host is used only when the setting is empty.
std::string ComputerName() {
    const std::string& name = state::Settings().computerName;
    return name.empty() ? platform::ComputerName() : name;
}

// The day's counters, read and set to 0 in one step, so an alert counted
// while the summary is being sent goes into the next day's figures.
alerts::DailyAlertCounts TakeDailyCounts() {
    // Held across both calls, so that no other holder of this lock can change the counters between
    // the read and the reset.
    std::lock_guard<std::recursive_mutex> lock(state::Locks().sharedState);
    const alerts::DailyAlertCounts counts = alerts::GetDailyAlertCounts();
    alerts::ResetDailyAlertCounts();
    return counts;
}

void SendSummary(std::time_t periodStart, std::time_t periodEnd) {
    // The counters are taken before the recipients are looked up. A day on which nobody is to get
    // the summary therefore still ends with a reset, and its alerts do not add to the next day's
    // figures.
    const alerts::DailyAlertCounts counts = TakeDailyCounts();
    std::string list;
    if (BuildSummaryRecipientList(list, alerts::kRecipientListSize) == 0) return;
    const std::string body = SummaryBody(ComputerName(), SummaryPeriodText(periodStart),
                                         SummaryPeriodText(periodEnd), counts);
    (void)alerts::SendEMailMessage(kSummaryTitle, kSummaryTitle, body, list);
}

}  // namespace

void SetSummaryWait(SummaryWait wait) {
    std::lock_guard<std::mutex> lock(g_waitMutex);
    g_wait = std::move(wait);
}

// The list is appended to and not cleared, so a caller that wants only these addresses passes an
// empty string.
int BuildSummaryRecipientList(std::string& list, size_t bufferSize) {
    const std::string key = alerts::ContactsKeyPath();
    int count = 0;
    for (int n = 1;; ++n) {
        long flag = 0;
        const std::string flagName = "DailyReport" + std::to_string(n);
        // The entries are numbered from 1 without gaps: the first DailyReport number that cannot
        // be read ends the search. With 1, 2 and 4 stored, entry 4 is not reached. An entry to be
        // skipped needs a flag other than 1, not a missing one.
        if (twRVREG_ReadNumber(key.c_str(), flagName.c_str(), &flag, nullptr) != kRegOk) break;
        if (flag != 1) continue;
        std::string address;
        const std::string addressName = "EMail" + std::to_string(n);
        if (twRVREG_ReadText(key.c_str(), addressName.c_str(), address, kAddressMax + 1, nullptr) !=
                kRegOk ||
            address.empty()) {
            continue;
        }
        // The 3 leaves room for the comma and some spare. With a bufferSize of 100 and 60
        // characters in the list, an address of 36 fits (99 < 100) and one of 37 does not. The
        // loop goes on after a refusal, so a shorter address may still be placed.
        if (list.size() + address.size() + 3 < bufferSize) {
            if (!list.empty()) list += ',';
            list += address;
            ++count;
        } else {
            twRVLog_Write(2, 0, nullptr, kSummaryModule, kFnList, "sss", kTooMany1, address,
                          kTooMany2);
        }
    }
    return count;
}

std::string SummaryPeriodText(std::time_t t) {
    const platform::LocalTime lt = platform::ToLocal(t);
    char buf[32];
    // The remainder keeps the year to two digits: 2025 gives 25 and 2007 gives "07".
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d", lt.day, lt.month, lt.year % 100,
                  lt.hour, lt.minute);
    return buf;
}

std::string SummaryBody(const std::string& computer, const std::string& periodStart,
                        const std::string& periodEnd, const alerts::DailyAlertCounts& c) {
    char buf[1024];
    // The cast on the first operand makes the whole sum run in at least unsigned long, so narrower
    // counters cannot overflow while being added.
    const unsigned long total =
        static_cast<unsigned long>(c.type8) + c.type1 + c.type2And16 + c.type4;
    // snprintf cuts the text at 1023 characters, so a very long computer name would shorten the
    // end of the table and not overrun the buffer.
    std::snprintf(buf, sizeof buf,
                  "Daily summary of the Tarnwell/Ravelin Performance Monitor on server %s\r\n"
                  "\r\n"
                  "Period: %s to %s\r\n"
                  "\r\n"
                  "Alerts raised in this period:\r\n"
                  "  Performance checks ........................ %10lu\r\n"
                  "  Disk space ................................ %10lu\r\n"
                  "  Services and the monitor's own errors ..... %10lu\r\n"
                  "  Event and log files ....................... %10lu\r\n"
                  "  Total ..................................... %10lu\r\n",
                  computer.c_str(), periodStart.c_str(), periodEnd.c_str(),
                  static_cast<unsigned long>(c.type8), static_cast<unsigned long>(c.type1),
                  static_cast<unsigned long>(c.type2And16), static_cast<unsigned long>(c.type4),
                  total);
    return buf;
}

void CheckForSummary() {
    ReportRunTimeActivity(console::kCompSummary, "s", kActivity);
    if (!state::ComponentCheckIn()) {
        twRVLog_Write(3, 0, nullptr, kSummaryModule, kFnThread, "s", kShutdown);
        return;
    }
    // Starting with today's date means that a monitor started during the day sends nothing until
    // the date changes; its first summary covers the time since the start.
    int day = platform::GetClock().Local().day;
    std::time_t periodStart = platform::GetClock().Now();
    for (;;) {
        try {
            const std::time_t periodEnd = platform::GetClock().Now();
            const platform::LocalTime now = platform::ToLocal(periodEnd);
            // Tests for a different day, not for midnight itself, so a late wake-up still sends. A
            // change at 00:00 is noticed at the next wake, up to 15 minutes later.
            if (now.day != day) {
                SendSummary(periodStart, periodEnd);
                // Reached only when SendSummary returns. After an exception the old day and start
                // remain, and the next wake tries again.
                day = now.day;
                periodStart = periodEnd;
            }
        } catch (...) {
            twRVLog_Write(1, 0, nullptr, kSummaryModule, kFnThread, "s", kUnexpected);
        }
        if (WaitForStop(kSummaryWakeMs)) break;
    }
    twRVLog_Write(3, 0, nullptr, kSummaryModule, kFnThread, "s", kShutdown);
}

}  // namespace twrv::shared
