// The delayed e-mail thread: every "DelayedSMTPCheckInterval" minutes it
// scans the alert records of the data directory and sends again the e-mail
// of each record marked "SMTPDelayed" = "TRUE" (the e-mail channel marks a
// record whose e-mail failed), clearing the mark once the e-mail has gone.
// A scan ends at the first e-mail that fails: the server is taken to be
// unavailable, and the next scan starts again from the beginning.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace twrv::alerts {

inline constexpr const char* kDelayedModule = "twRVDelayedAlertNotification";

// 1 when the record needed nothing or its e-mail was sent and the mark
// cleared, 0 when the e-mail could not be sent. Takes the alert record lock
// for the whole send.
int SendDelayedEMail(const std::string& recordPath);

// One scan of every record; returns the number of e-mails sent. Ends early
// at the first failure or when the stop event is set.
int ScanDelayedEMails();

// Asks for a scan now rather than at the end of the wait: an e-mail went out
// while records were marked, so the server is back.
void RequestDelayedScan();

// Thread procedure; exit code 0.
int DelayedAlertNotification();

// The wait between two scans (test seam): waits up to ms, true when the stop
// event ended it. Empty: the stop event or a RequestDelayedScan.
using DelayedScanWait = std::function<bool(uint32_t ms)>;
void SetDelayedScanWait(DelayedScanWait wait);

}  // namespace twrv::alerts
