// Recipient selection by level mask and weekly schedule, and the tokenizer
// of the recipient list.
#include "alerts/recipients.h"

#include <cstdint>

#include "platform/clock.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::alerts {
namespace {

// ---- Texts of this module -------------------------------------------------
constexpr const char* kModule = "twRVAlertNotification";
constexpr const char* kFnBuild = "BuildRecipientList";
constexpr const char* kTooMany1 = "Unable to notify ";
constexpr const char* kTooMany2 = " - too many users specified";
constexpr const char* kBadEntry2 =
    " - the entry holds a list separator (\",\" \"~\" or a line end) and cannot be used";
constexpr const char* kTooLong1 = "Unable to read recipient entry ";
constexpr const char* kTooLong2 = " - the value is not a text of at most 259 characters";
constexpr const char* kNoSender = "<NONE>";
constexpr long kDefaultPort = 25;

// Schedule values hold at most 14 characters.
constexpr size_t kScheduleTextSize = 15;
constexpr size_t kFieldBufferSize = kRecipientFieldMax + 1;
constexpr int64_t kDay = 86400;

std::string Numbered(const char* base, const char* suffix, int n) {
    return std::string(base) + suffix + std::to_string(n);
}

bool HoldsSeparator(std::string_view s) {
    return s.find_first_of(",~\r\n") != std::string_view::npos;
}

// atoi-like: leading blanks, a sign, digits; anything else ends the number
// (so text that is not a number reads as 0). Saturates well before overflow.
int64_t ReadDecimal(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = (s[i++] == '-');
    int64_t n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (n < 1000000) n = n * 10 + (s[i] - '0');
    }
    return negative ? -n : n;
}

struct HourMinute {
    int64_t hour = 0;
    int64_t minute = 0;
};

// "HH:MM" (or hour and minute on two lines); a missing part counts as 0.
HourMinute ReadTimeOfDay(std::string_view s) {
    HourMinute t;
    const size_t sep = s.find_first_of(":\n");
    t.hour = ReadDecimal(s.substr(0, sep));
    if (sep != std::string_view::npos) t.minute = ReadDecimal(s.substr(sep + 1));
    return t;
}

bool DayEnabled(const std::string& mask, int64_t weekday) {
    const int64_t wd = ((weekday % 7) + 7) % 7;
    return static_cast<size_t>(wd) < mask.size() && mask[static_cast<size_t>(wd)] == '1';
}

int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

void WarnSkipped(const std::string& entry, const char* why) {
    twRVLog_Write(2, 0, nullptr, kModule, kFnBuild, "sss", kTooMany1, entry, why);
}

}  // namespace

std::string ContactsKeyPath() { return std::string(kProductKey) + "\\Contacts"; }

namespace {

// 1: the level value names some alert level; 0: it names none; -1: missing.
int NamesALevel(const std::string& key, const std::string& levelName) {
    long level = 0;
    if (twRVREG_ReadNumber(key.c_str(), levelName.c_str(), &level, nullptr) != kRegOk) return -1;
    return static_cast<uint32_t>(level) != 0 ? 1 : 0;
}

// A recipient list ends at its first missing entry, as BuildRecipientList
// reads it.
bool AnyRecipient(const std::string& key, const char* entryBase, const char* levelBase) {
    for (int n = 1;; ++n) {
        std::string entry;
        const int rc = twRVREG_ReadText(key.c_str(), (entryBase + std::to_string(n)).c_str(),
                                        entry, kFieldBufferSize, nullptr);
        if (rc == kRegMoreData || rc == kRegInvalidData) continue;
        if (rc != kRegOk) return false;
        if (NamesALevel(key, levelBase + std::to_string(n)) == 1) return true;
    }
}

// An alert-engine list ends at its first missing level value, as the
// engine reads it.
bool AnyEngineEntry(const std::string& key, const std::string& entryBase) {
    for (int n = 1;; ++n) {
        const int names = NamesALevel(key, entryBase + "Level" + std::to_string(n));
        if (names < 0) return false;
        std::string entry;
        if (names == 1 &&
            twRVREG_ReadText(key.c_str(), (entryBase + std::to_string(n)).c_str(), entry,
                             kFieldBufferSize, nullptr) == kRegOk &&
            !entry.empty())
            return true;
    }
}

}  // namespace

bool AnyoneReceivesAlerts() {
    const std::string contacts = ContactsKeyPath();
    if (AnyRecipient(contacts, "EMail", "EMailLevel") ||
        AnyRecipient(contacts, "NetSend", "NetSendLevel"))
        return true;
    // The alert engine's kinds (engine/alert_engine.h); its key is read here
    // so that the pages, which do not link the engine, ask the same question.
    const std::string engine = std::string(kProductKey) + "\\AlertEngine";
    for (const char* kind : {"ScriptCMD", "ScriptVB", "ScriptSMTP", "ScriptSysLog", "ScriptHTTP"}) {
        if (AnyEngineEntry(engine, kind)) return true;
    }
    return false;
}

int CheckSchedule(const char* keyPath, const char* baseName, int n) {
    std::string mask, start, end;
    if (twRVREG_ReadText(keyPath, Numbered(baseName, "Mask", n).c_str(), mask, kScheduleTextSize,
                         nullptr) != kRegOk ||
        twRVREG_ReadText(keyPath, Numbered(baseName, "StartTime", n).c_str(), start,
                         kScheduleTextSize, nullptr) != kRegOk ||
        twRVREG_ReadText(keyPath, Numbered(baseName, "EndTime", n).c_str(), end,
                         kScheduleTextSize, nullptr) != kRegOk ||
        mask.empty() || start.empty() || end.empty()) {
        return 1;
    }
    const HourMinute from = ReadTimeOfDay(start);
    const HourMinute to = ReadTimeOfDay(end);

    // Work on the wall clock of today: seconds from today's midnight, so a
    // window means the same local hours on the days the clocks change.
    const platform::LocalTime now = platform::GetClock().Local();
    const int64_t nowSec = int64_t{now.hour} * 3600 + now.minute * 60 + now.second;
    int64_t windowStart = from.hour * 3600 + from.minute * 60 + now.second;
    int64_t windowEnd = to.hour * 3600 + to.minute * 60 + now.second;
    if (to.hour < from.hour) windowEnd += kDay;  // crosses midnight

    if (DayEnabled(mask, now.weekday) && windowStart <= nowSec && nowSec <= windowEnd) return 1;

    // Yesterday's window may still be open (22:00 to 06:00 at 03:00).
    windowStart -= kDay;
    windowEnd -= kDay;
    const int64_t startWeekday = now.weekday + FloorDiv(windowStart, kDay);
    if (DayEnabled(mask, startWeekday) && windowStart <= nowSec && nowSec <= windowEnd) return 1;
    return 0;
}

int BuildRecipientList(uint32_t alertLevelMask, int channel, std::string& list,
                       size_t bufferSize) {
    if (channel != kChannelNetSend && channel != kChannelEMail) return 0;
    const bool email = channel == kChannelEMail;
    const std::string key = ContactsKeyPath();
    const char* entryName = email ? "EMail" : "NetSend";
    const char* levelName = email ? "EMailLevel" : "NetSendLevel";
    const char* scheduleBase = email ? "Email" : "NetSend";

    int count = 0;
    for (int n = 1;; ++n) {
        std::string entry;
        const std::string entryValue = entryName + std::to_string(n);
        const int rc = twRVREG_ReadText(key.c_str(), entryValue.c_str(), entry, kFieldBufferSize,
                                        nullptr);
        if (rc == kRegMoreData || rc == kRegInvalidData) {
            // The entry exists, so later entries are still reached.
            twRVLog_Write(2, 0, nullptr, kModule, kFnBuild, "sss", kTooLong1, entryValue,
                          kTooLong2);
            continue;
        }
        if (rc != kRegOk) break;  // the first missing entry ends the list

        long level = 0;
        if (twRVREG_ReadNumber(key.c_str(), (levelName + std::to_string(n)).c_str(), &level,
                               nullptr) != kRegOk) {
            level = 0;
        }
        const uint32_t entryMask = static_cast<uint32_t>(level);
        if (alertLevelMask != kAllLevelsMask && (alertLevelMask & entryMask) == 0) continue;
        if (CheckSchedule(key.c_str(), scheduleBase, n) != 1) continue;

        if (HoldsSeparator(entry)) {
            WarnSkipped(entry, kBadEntry2);
            continue;
        }

        if (email) {
            std::string server, sender;
            long port = kDefaultPort;
            if (twRVREG_ReadText(key.c_str(), ("EMailServer" + std::to_string(n)).c_str(), server,
                                 kFieldBufferSize, nullptr) != kRegOk) {
                server.clear();
            }
            if (twRVREG_ReadText(key.c_str(), ("EMailSender" + std::to_string(n)).c_str(), sender,
                                 kFieldBufferSize, nullptr) != kRegOk ||
                sender.empty()) {
                sender = kNoSender;
            }
            if (twRVREG_ReadNumber(key.c_str(), ("EMailPortNo" + std::to_string(n)).c_str(), &port,
                                   nullptr) != kRegOk ||
                port < 1 || port > 65535) {
                // A port that cannot be a TCP port would only make every send
                // to this recipient fail: use the SMTP port instead.
                port = kDefaultPort;
            }
            if (!server.empty()) {
                if (HoldsSeparator(server) || HoldsSeparator(sender)) {
                    WarnSkipped(entry, kBadEntry2);
                    continue;
                }
                // The 20 cover the separators and the port (at most 5 digits).
                if (list.size() + entry.size() + server.size() + sender.size() + 20 < bufferSize) {
                    if (!list.empty()) list += ',';
                    list.append(entry).append("~").append(server).append("~").append(sender);
                    list.append("~").append(std::to_string(port));
                    ++count;
                } else {
                    WarnSkipped(entry, kTooMany2);
                }
                continue;
            }
        }

        if (list.size() + entry.size() + 3 < bufferSize) {
            if (!list.empty()) list += ',';
            list += entry;
            ++count;
        } else {
            WarnSkipped(entry, kTooMany2);
        }
    }
    return count;
}

size_t NextListEntry(std::string_view list, size_t position, std::string& out, size_t outSize) {
    out.clear();
    auto isSeparator = [](char c) { return c == ',' || c == '\r' || c == '\n'; };
    size_t pos = position;
    while (pos < list.size() && isSeparator(list[pos])) ++pos;
    const size_t begin = pos;
    while (pos < list.size() && !isSeparator(list[pos])) ++pos;
    const size_t keep = outSize > 0 ? outSize - 1 : 0;
    out.assign(list.substr(begin, std::min(pos - begin, keep)));
    if (pos < list.size()) ++pos;  // the separator that ended the entry
    return pos;
}

}  // namespace twrv::alerts
