// Recipients and schedules: which administrators an alert reaches.
//
// Administrators are numbered entries of the "Contacts" sub-key of the
// product key, one list for e-mail ("EMail%d", "EMailLevel%d", with an
// optional own server "EMailServer%d", "EMailSender%d", "EMailPortNo%d") and
// one for network messages ("NetSend%d", "NetSendLevel%d"). Numbering has no
// gaps: the first missing address or name ends its list. Each entry may carry
// a weekly schedule ("%sMask%d", "%sStartTime%d", "%sEndTime%d"), which
// alert-engine entries share through CheckSchedule.
//
// The recipient list is one text of entries joined by "," (no spaces). An
// entry is a plain address or name, or, for an e-mail recipient with its own
// server, address "~" server "~" sender "~" port (sender "<NONE>" when the
// common sender is to be used).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace twrv::alerts {

inline constexpr int kChannelNetSend = 1;
inline constexpr int kChannelEMail = 2;

// Alert level mask that selects every entry whatever its own mask.
inline constexpr uint32_t kAllLevelsMask = 1023;

// Buffer size the callers use for a recipient list.
inline constexpr size_t kRecipientListSize = 7000;
// Longest address, name, server or sender of an entry.
inline constexpr size_t kRecipientFieldMax = 259;
// Output size for NextListEntry that holds every entry BuildRecipientList
// can produce, the "~" form with three fields of kRecipientFieldMax included.
inline constexpr size_t kListEntrySize = 1024;

// The "Contacts" sub-key of the product key.
std::string ContactsKeyPath();

// The line the start-up logs and the configuration check page lists when
// no alert would reach anyone.
inline constexpr const char* kNobodyNotifiedText =
    "No administrators are set up to receive alerts. Alerts are stored and logged only.";

// True when at least one e-mail or network-message recipient, or one entry
// of the alert engine (the "AlertEngine" sub-key), would receive an alert of
// some level: an entry whose level mask is not 0. Schedules are not
// consulted: an entry off duty now is on duty at another time.
bool AnyoneReceivesAlerts();

// Appends to list the entries of the channel (kChannelNetSend or
// kChannelEMail) whose level mask and schedule admit an alert of the given
// mask, keeping the list below bufferSize characters (entries that would not
// fit are skipped with a level-2 warning). Returns the number of entries
// added. An entry whose texts hold a list separator ("," "~" or a line end)
// is skipped with a level-2 warning, since it could not be read back.
int BuildRecipientList(uint32_t alertLevelMask, int channel, std::string& list,
                       size_t bufferSize);

// 1 when entry n of the base name ("Email", "NetSend", "ScriptCMD", ...)
// under keyPath may be used now (local time of the movable clock), 0 when it
// is outside its schedule. An entry without a complete schedule is always on
// duty.
int CheckSchedule(const char* keyPath, const char* baseName, int n);

// Reads the next entry of a recipient list starting at position: skips
// separators ("," and line ends), copies the entry up to the next separator
// into out and returns the position after that separator. An entry longer
// than outSize - 1 characters is cut to that length and the rest of it is
// skipped (it never becomes an entry of its own). An empty out means the
// list is exhausted.
size_t NextListEntry(std::string_view list, size_t position, std::string& out,
                     size_t outSize = kListEntrySize);

}  // namespace twrv::alerts
