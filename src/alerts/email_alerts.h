// E-mail alerts: one separate SMTP message per recipient for each delivered
// alert record, composed from the fixed layout or from the administrator's
// own "MessageText" and "TitleText" with placemarkers.
//
// Settings, all in the "Contacts" sub-key of the product key:
//   "E-Mail Server"       common SMTP server; without it no e-mail is sent
//   "E-Mail Server Port"  its port, and the port of every recipient without
//                         one of its own (missing or 0: 25)
//   "Sender"              sender with the common server ("Tarnwell/RV")
//   "MessageText"         custom body; "NONE" (any case) or empty: the fixed
//                         layout. Read once per process, with "TitleText".
//   "TitleText"           custom subject, used only with a custom body
//   "SupportWebAddress"   web address that ends the fixed layout's closing text
// Recipients are the list form of recipients.h: plain addresses, or
// address "~" server "~" sender "~" port for an administrator with a server
// of their own. See docs/email-alerts.md.
//
// Every SMTP session is held under the e-mail sending lock, so the sessions
// of the notification, delayed e-mail, summary and performance threads never
// overlap; composing and recipient selection run outside it. Results are 1
// for success and 0 for failure, after logging (module
// "twRVAlertNotification"); no exception leaves these functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/progress_sink.h"

namespace twrv::alerts {

// Longest "MessageText" and "TitleText" (characters).
inline constexpr size_t kMessageTextMax = 599;
inline constexpr size_t kTitleTextMax = 259;
// Longest server, sender or address of the settings and of a list entry.
inline constexpr size_t kEMailFieldMax = 259;
// Port of every server that has no port of its own.
inline constexpr unsigned kDefaultSMTPPort = 25;

// Headings of the fixed layout (the network message layout shares them).
inline constexpr const char* kAlertHeading =
    "\nThe Tarnwell/Ravelin Performance Monitor has detected the following error";
inline constexpr const char* kTestHeading = "\r\n*** Test Notification Message ***";

inline constexpr const char* kDefaultSender = "Tarnwell/RV";
inline constexpr const char* kDefaultTitleText = "* Error detected on Server <$$SERVER> (<$$TEST>)";
inline constexpr const char* kDefaultSupportWebAddress = "https://twrv.example.org/";

// Sends the e-mail of one alert record. Without an explicit list the
// recipients are the e-mail administrators whose level mask and schedule
// admit the record's "AlertLevel"; with one (the configuration utility's test
// run) the message goes to exactly that list and is a test message (test
// heading and subject, no level or schedule selection). 1 when every message
// was sent or there was nobody to send to, 0 otherwise. Progress texts of the
// SMTP sessions go to the sink.
int SendEMailMessageFromFile(const std::string& recordPath,
                             const std::string* explicitRecipients = nullptr,
                             const net::ProgressSink& progress = {});

// Sends subject and body to every entry of the recipient list, one SMTP
// session each, through the common server or the entry's own. The title only
// names the message in log lines. 1 when every send succeeded; 0 when any
// failed (the others are still tried) or nothing could be sent (no
// "E-Mail Server", a bad port setting).
int SendEMailMessage(std::string_view title, const std::string& subject, const std::string& body,
                     std::string_view recipients, const net::ProgressSink& progress = {});

// The e-mail channel of the notification thread (TriggerAlertFromFile): the
// record's e-mail with the monitor's selection and no progress sink. A 0
// makes the dispatcher record its "Alerting Error", and the record is marked
// "SMTPDelayed" = "TRUE", with the recipients that did not get it in
// "SMTPDelayedTo", so that the delayed e-mail thread sends it to them later.
int EMailAlertChannel(const std::string& recordPath);

// Record key marking a record whose e-mail is to be sent again.
inline constexpr const char* kDelayedKey = "SMTPDelayed";

// Record key naming the recipients (list form) whose e-mail failed, so a
// later send reaches only those: the others have theirs already.
inline constexpr const char* kDelayedRecipientsKey = "SMTPDelayedTo";

// The alert e-mail of a record (not a test message) to the given entries,
// or to the recipients selected by its level when entries is null. The
// entries that could not be served are put into failed. 1 when all were
// sent or there was nobody to send to.
int SendAlertEMailToEntries(const std::string& recordPath, const std::string* entries,
                            std::string& failed);

// Writes "SMTPDelayed" = "TRUE" (delayed) or "FALSE" into an existing record,
// flushed to disk, under the alert record lock. 1 when written; 0 (logged)
// when the record is missing or cannot be written.
int MarkEMailDelayed(const std::string& recordPath, bool delayed);
// Writes "SMTPDelayedTo" likewise.
int WriteDelayedRecipients(const std::string& recordPath, const std::string& entries);

// ---- For tests -------------------------------------------------------------
// Forgets the cached "MessageText" and "TitleText", so the next e-mail alert
// reads them again (as a new process would).
void ResetEMailTextCache();

}  // namespace twrv::alerts
