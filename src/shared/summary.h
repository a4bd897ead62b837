// The daily summary sender: administrators flagged with "DailyReport%d" get
// one e-mail a day, "System Summary", shortly after midnight, with the
// period it covers and the day's alert counters by error type. The thread
// wakes every 15 minutes and notices the change of day through the clock
// seam. See docs/notices.md.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "alerts/alert_records.h"

namespace twrv::shared {

inline constexpr const char* kSummaryModule = "twRVSummary";
inline constexpr const char* kSummaryTitle = "System Summary";
inline constexpr uint32_t kSummaryWakeMs = 900000;

// Appends the summary recipients' addresses to list (joined by ","),
// keeping it below bufferSize characters; an address that does not fit is
// logged and left out. Returns the number of addresses placed.
int BuildSummaryRecipientList(std::string& list, size_t bufferSize);

// "%02d/%02d/%02d %02d:%02d" of local time (day, month, two-digit year).
std::string SummaryPeriodText(std::time_t t);

// The body of the summary e-mail.
std::string SummaryBody(const std::string& computer, const std::string& periodStart,
                        const std::string& periodEnd, const alerts::DailyAlertCounts& counts);

// Thread entry; returns at shut-down.
void CheckForSummary();

// The wait between two checks (test seam): waits up to ms, true when the
// stop event ended it. Empty: the stop event itself.
using SummaryWait = std::function<bool(uint32_t ms)>;
void SetSummaryWait(SummaryWait wait);

}  // namespace twrv::shared
