// E-mail alerts: recipient selection, composing (fixed layout or custom
// texts) and one SMTP session per recipient; see email_alerts.h.
//
// The body is handed to the SMTP client as it is: the client sends line
// ends as CR LF and doubles a leading "." on every line, so no text of an
// alert can end the message early or add header lines.
#include "alerts/email_alerts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>

#include <sys/stat.h>

#include "alerts/alert_records.h"
#include "alerts/placemarkers.h"
#include "alerts/recipients.h"
#include "alerts/smtp_settings.h"
#include "console/console.h"
#include "net/smtp_client.h"
#include "platform/host.h"
#include "platform/ini.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::alerts {
namespace {

// ---- Texts of this module -------------------------------------------------
constexpr const char* kModule = "twRVAlertNotification";
constexpr const char* kFnFromFile = "SendEMailMessageFromFile";
constexpr const char* kFnSend = "SendEMailMessage";

constexpr const char* kActSending = "Sending e-mail notification for check/alert ";
constexpr const char* kNoMemoryRecord = "Insufficient memory available to read the alert record ";
constexpr const char* kNoMemoryText = "Insufficient memory whilst generating alert text";
constexpr const char* kUnableToNotify = "Unable to notify SMTP users for test ";
constexpr const char* kNoServer = " - no SMTP Server has been defined";
constexpr const char* kNoMemorySend = " - insufficient memory available";
constexpr const char* kBadPortSetting1 = " - the \"E-Mail Server Port\" setting ";
constexpr const char* kBadPortSetting2 = " is not a port number (1 to 65535)";
constexpr const char* kBadPortType =
    " - the \"E-Mail Server Port\" setting is not a number (dword)";
constexpr const char* kBadEntryPort1 = "Unable to notify ";
constexpr const char* kBadEntryPort2 = " - the port \"";
constexpr const char* kBadEntryPort3 = "\" of its SMTP server is not a port number (1 to 65535)";
constexpr const char* kBadSetting1 = "The setting \"";
constexpr const char* kBadSetting2 = "\" is not a text of at most ";
constexpr const char* kBadSetting3 = " characters and is ignored";
constexpr const char* kUnexpected = "An unexpected error occurred while sending e-mail for ";

constexpr const char* kMarkedDelayed =
    "The e-mail could not be sent; it will be sent again by the delayed e-mail check: ";
constexpr const char* kMarkFailed1 = "Unable to write the delayed e-mail mark into ";
constexpr const char* kMarkFailed2 = "; the e-mail will not be sent again";

constexpr const char* kNoSenderMark = "<NONE>";
constexpr const char* kFixedLayoutMark = "NONE";

constexpr const char* kAlertSubject1 = "* Error detected on Server ";
constexpr const char* kTestSubject1 = "*** Test Notification Message from ";
constexpr const char* kTestSubject2 = " ***";
constexpr const char* kClosing1 =
    "Thank you for choosing Tarnwell as your monitoring solution!\r\n"
    "For the very latest information please visit ";

// 48 hyphens separated by single spaces.
constexpr const char* kDashes =
    "- - - - - - - - - - - - - - - - - - - - - - - - "
    "- - - - - - - - - - - - - - - - - - - - - - - -";

// The fixed body is built in "MessageSize" + this many characters
// (terminator included); a longer body is cut there.
constexpr size_t kFixedBodyExtra = 2705;
constexpr long kMaxPort = 65535;

// ---- Settings ---------------------------------------------------------------

// A text of the "Contacts" key: def when missing (and when empty, if
// emptyIsDefault). A value that is no text of at most max characters is
// logged and read as missing, so a mistyped setting is seen in the log.
std::string ContactsText(const char* fn, const char* name, size_t max, const char* def,
                         bool emptyIsDefault) {
    const std::string key = ContactsKeyPath();
    std::string text;
    const int rc = twRVREG_ReadText(key.c_str(), name, text, max + 1, nullptr);
    if (rc == kRegOk) {
        if (text.empty() && emptyIsDefault) return def ? def : "";
        return text;
    }
    if (rc != kRegNotFound) {
        twRVLog_Write(2, 0, nullptr, kModule, fn, "sssls", kBadSetting1, name, kBadSetting2,
                      static_cast<long>(max), kBadSetting3);
    }
    return def ? def : "";
}

struct EMailTexts {
    std::string message;     // "MessageText"
    std::string title;       // "TitleText"
    std::string webAddress;  // "SupportWebAddress"
};

std::mutex g_textsMutex;
std::optional<EMailTexts> g_texts;

// The custom texts, read on first use and kept for the life of the process.
EMailTexts CachedTexts() {
    std::lock_guard<std::mutex> lock(g_textsMutex);
    if (!g_texts) {
        EMailTexts t;
        t.message =
            ContactsText(kFnFromFile, "MessageText", kMessageTextMax, kFixedLayoutMark, true);
        t.title = ContactsText(kFnFromFile, "TitleText", kTitleTextMax, kDefaultTitleText, true);
        t.webAddress = ContactsText(kFnFromFile, "SupportWebAddress", kEMailFieldMax,
                                    kDefaultSupportWebAddress, true);
        g_texts = std::move(t);
    }
    return *g_texts;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

std::string ComputerName() {
    const std::string& name = state::Settings().computerName;
    return name.empty() ? platform::ComputerName() : name;
}

std::string Cut(std::string_view text, size_t max) {
    return std::string(text.substr(0, std::min(text.size(), max)));
}

// A port in decimal, 1 to 65535; nullopt for anything else.
std::optional<unsigned> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > kMaxPort) return std::nullopt;
    return static_cast<unsigned>(n);
}

// Where one message goes.
struct Route {
    std::string address;
    std::string server;
    std::string sender;
    unsigned port = kDefaultSMTPPort;
    net::SmtpOptions options;
};

// Reads one list entry over the common route: a plain address, or
// address "~" server "~" sender "~" port. An empty server or sender, or the
// sender "<NONE>" (any case), keeps the common one; an empty port keeps the
// common port. Each field is cut to kEMailFieldMax characters. False when
// the port is given but is no port number.
bool ParseEntry(std::string_view entry, const Route& common, Route& route,
                std::string& badPort) {
    route = common;
    const size_t t1 = entry.find('~');
    route.address = Cut(entry.substr(0, t1), kEMailFieldMax);
    if (t1 == std::string_view::npos) return true;

    std::string_view rest = entry.substr(t1 + 1);
    auto field = [&rest]() {
        const size_t t = rest.find('~');
        const std::string_view f = rest.substr(0, t);
        rest = t == std::string_view::npos ? std::string_view() : rest.substr(t + 1);
        return f;
    };
    const std::string_view server = field();
    const std::string_view sender = field();
    const std::string_view port = rest;
    if (!server.empty()) route.server = Cut(server, kEMailFieldMax);
    // The logon belongs to the common server: an entry naming another
    // server gets the security mode but never the common credentials.
    if (!EqualsNoCase(route.server, common.server)) {
        route.options.user.clear();
        route.options.password.clear();
    }
    if (!sender.empty() && !EqualsNoCase(sender, kNoSenderMark)) {
        route.sender = Cut(sender, kEMailFieldMax);
    }
    if (!port.empty()) {
        const auto p = ParsePort(port);
        if (!p) {
            badPort = Cut(port, kEMailFieldMax);
            return false;
        }
        route.port = *p;
    }
    return true;
}

// Sends to every entry; the entries that could not be served are appended
// to failed (list form) when it is given: all of them when nothing could be
// sent.
int SendToAll(std::string_view title, const std::string& subject, const std::string& body,
              std::string_view recipients, const net::ProgressSink& progress,
              std::string* failed = nullptr) {
    auto failAll = [&]() {
        if (failed) failed->assign(recipients);
        return 0;
    };
    auto failOne = [failed](const std::string& entry) {
        if (!failed) return;
        if (!failed->empty()) *failed += ',';
        *failed += entry;
    };
    Route common;
    common.sender = ContactsText(kFnSend, "Sender", kEMailFieldMax, kDefaultSender, true);
    common.server = ContactsText(kFnSend, "E-Mail Server", kEMailFieldMax, nullptr, false);
    if (common.server.empty()) {
        twRVLog_Write(2, 0, nullptr, kModule, kFnSend, "sss", kUnableToNotify, title, kNoServer);
        return failAll();
    }
    const std::string key = ContactsKeyPath();
    long port = 0;
    const int rc = twRVREG_ReadNumber(key.c_str(), "E-Mail Server Port", &port, nullptr);
    if (rc != kRegOk && rc != kRegNotFound) {
        twRVLog_Write(2, 0, nullptr, kModule, kFnSend, "sss", kUnableToNotify, title,
                      kBadPortType);
        return failAll();
    }
    if (rc == kRegNotFound || port == 0) port = kDefaultSMTPPort;
    if (port < 1 || port > kMaxPort) {
        twRVLog_Write(2, 0, nullptr, kModule, kFnSend, "sssls", kUnableToNotify, title,
                      kBadPortSetting1, port, kBadPortSetting2);
        return failAll();
    }
    common.port = static_cast<unsigned>(port);
    if (!ReadSmtpOptions(kModule, kFnSend, common.options)) return failAll();

    int result = 1;
    std::string entry;
    Route route;
    for (size_t pos = NextListEntry(recipients, 0, entry); !entry.empty();
         pos = NextListEntry(recipients, pos, entry)) {
        std::string badPort;
        if (!ParseEntry(entry, common, route, badPort)) {
            twRVLog_Write(2, 0, nullptr, kModule, kFnSend, "sssss", kBadEntryPort1, route.address,
                          kBadEntryPort2, badPort, kBadEntryPort3);
            failOne(entry);
            result = 0;
            continue;
        }
        std::lock_guard<std::recursive_mutex> lock(state::Locks().emailSending);
        if (twRVNotify_SMTPConnectAndSendWith(route.server, route.server, route.port, route.options,
                                              route.sender, route.address, subject, body,
                                              progress) != 1) {
            failOne(entry);
            result = 0;
        }
    }
    return result;
}

// The fixed layout's body, cut to bodySize - 1 characters.
std::string FixedBody(bool test, const std::string& computer, const ParamRecord& p,
                      const std::string& title, const std::string& webAddress, size_t bodySize) {
    std::string b;
    b.reserve(2048 + p.message.size());
    b += test ? kTestHeading : kAlertHeading;
    b += " on server " + computer + " ...\r\n\r\n";
    b += p.message;
    b += "\r\n\r\n";
    b += kDashes;
    b += "\r\n\r\nAdditional information on this error follow ...\r\n\r\n";
    b += "Error/Check Being Performed: " + title + "\r\n";
    b += "Error Detected at: " + p.timeLogged + "\r\n";
    b += "Notification (e-mail) raised at: " + p.timeNow + "\r\n";
    b += "Source of Error: " + p.source + "\r\n";
    b += "Server Name: " + computer + "\r\n";
    b += "O/S Type: " + p.osName + "\r\n";
    b += "Latest Service Pack: " + p.servicePack + "\r\n\r\n";
    b += kDashes;
    b += "\r\n\r\nIf this should not be considered an error, the check value is incorrect or you "
         "do not wish to receive this notification, simply edit the check using the Ravelin "
         "Monitor Configuration Utility.\r\n\r\n";
    b += kClosing1 + webAddress;
    if (b.size() > bodySize - 1) b.resize(bodySize - 1);
    return b;
}

// The e-mail of one record. entries, when given, are the recipients (else
// they are selected by the record's level); test selects the test heading.
int FromFile(const std::string& recordPath, const std::string* entries, bool test,
             const net::ProgressSink& progress, std::string* failed = nullptr) {
    // A record that cannot be read gives the readers' defaults ("N/A", 0);
    // its level 0 then reaches nobody.
    platform::ini::Document record;
    (void)platform::ini::Load(recordPath, record);

    std::string recipients;
    if (entries) {
        recipients = *entries;
    } else {
        const auto level = static_cast<uint32_t>(RecordNumber(record, "AlertLevel"));
        BuildRecipientList(level, kChannelEMail, recipients, kRecipientListSize);
    }
    std::string first;
    NextListEntry(recipients, 0, first);
    if (first.empty()) return 1;

    const std::string title = RecordText(record, "ErrorTitle", kTitleBufferSize);
    ReportRunTimeActivity(console::kCompAlertNotify, "ss", kActSending, title);

    ParamRecord params;
    try {
        (void)LoadParamRecord(recordPath, AlertTimeText(), params);
    } catch (const std::bad_alloc&) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnFromFile, "ss", kNoMemoryRecord, recordPath);
        return 0;
    }
    const int errorType = static_cast<int>(RecordNumber(record, "ErrorType"));
    const EMailTexts texts = CachedTexts();
    const std::string computer = ComputerName();

    if (!EqualsNoCase(texts.message, kFixedLayoutMark)) {
        std::string body, subject;
        try {
            if (SubstituteParamsForString_Dynamic(errorType, texts.message, body, params) != 1 ||
                SubstituteParamsForString_Dynamic(errorType, texts.title, subject, params) != 1) {
                return 0;
            }
        } catch (const std::bad_alloc&) {
            twRVLog_Write(2, 0, nullptr, kModule, kFnFromFile, "s", kNoMemoryText);
            return 0;
        }
        return SendToAll(title, subject, body, recipients, progress, failed);
    }

    const long messageSize = std::max(0L, RecordNumber(record, "MessageSize"));
    const std::string body = FixedBody(test, computer, params, title, texts.webAddress,
                                       static_cast<size_t>(messageSize) + kFixedBodyExtra);
    const std::string subject = test ? kTestSubject1 + computer + kTestSubject2
                                     : kAlertSubject1 + computer + " (" + title + ")";
    return SendToAll(title, subject, body, recipients, progress, failed);
}

}  // namespace

int SendEMailMessageFromFile(const std::string& recordPath, const std::string* explicitRecipients,
                             const net::ProgressSink& progress) {
    try {
        return FromFile(recordPath, explicitRecipients, explicitRecipients != nullptr, progress);
    } catch (const std::bad_alloc&) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnFromFile, "ss", kNoMemoryRecord, recordPath);
    } catch (...) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnFromFile, "ss", kUnexpected, recordPath);
    }
    return 0;
}

int SendEMailMessage(std::string_view title, const std::string& subject, const std::string& body,
                     std::string_view recipients, const net::ProgressSink& progress) {
    try {
        return SendToAll(title, subject, body, recipients, progress);
    } catch (const std::bad_alloc&) {
        twRVLog_Write(2, 0, nullptr, kModule, kFnSend, "sss", kUnableToNotify, title,
                      kNoMemorySend);
    } catch (...) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnSend, "ss", kUnexpected, title);
    }
    return 0;
}

int SendAlertEMailToEntries(const std::string& recordPath, const std::string* entries,
                            std::string& failed) {
    failed.clear();
    try {
        return FromFile(recordPath, entries, false, {}, &failed);
    } catch (const std::bad_alloc&) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnFromFile, "ss", kNoMemoryRecord, recordPath);
    } catch (...) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnFromFile, "ss", kUnexpected, recordPath);
    }
    return 0;
}

int EMailAlertChannel(const std::string& recordPath) {
    std::string failed;
    const int result = SendAlertEMailToEntries(recordPath, nullptr, failed);
    if (result != 1) {
        // Both keys under one hold of the lock, so a delayed scan never sees
        // the mark without its recipients.
        std::lock_guard<std::recursive_mutex> lock(state::Locks().alertRecord);
        if (MarkEMailDelayed(recordPath, true) == 1 && !failed.empty())
            (void)WriteDelayedRecipients(recordPath, failed);
    }
    return result;
}

namespace {

// Writes one key of an existing record, flushed, under the alert record
// lock; false when the record is gone or cannot be written (logged).
bool WriteRecordKey(const std::string& recordPath, const char* key, const std::string& value) {
    try {
        std::lock_guard<std::recursive_mutex> lock(state::Locks().alertRecord);
        // A record that is gone (or replaced by a directory) is not created
        // again as a stub holding only the mark.
        struct stat st {};
        if (::stat(recordPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            platform::ini::WriteOptions options;
            options.sync = true;
            if (platform::ini::WriteString(recordPath, kRecordSection, key, value, options))
                return true;
        }
    } catch (...) {
    }
    twRVLog_Write(1, 0, nullptr, kModule, "EMailAlertChannel", "sss", kMarkFailed1, recordPath,
                  kMarkFailed2);
    return false;
}

}  // namespace

int MarkEMailDelayed(const std::string& recordPath, bool delayed) {
    if (!WriteRecordKey(recordPath, kDelayedKey, delayed ? "TRUE" : "FALSE")) return 0;
    NoteEMailDelayed(recordPath, delayed);
    if (delayed) {
        twRVLog_Write(3, 0, nullptr, kModule, "EMailAlertChannel", "ss", kMarkedDelayed,
                      recordPath);
    }
    return 1;
}

int WriteDelayedRecipients(const std::string& recordPath, const std::string& entries) {
    return WriteRecordKey(recordPath, kDelayedRecipientsKey, entries) ? 1 : 0;
}

void ResetEMailTextCache() {
    std::lock_guard<std::mutex> lock(g_textsMutex);
    g_texts.reset();
}

}  // namespace twrv::alerts
