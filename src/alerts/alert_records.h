// Alert records: every alert the monitor raises is first written as one small
// initialisation file in the data directory (PRF<n>.err), numbered in a ring,
// then queued for the notification thread by appending its path to the
// unsent list (Unsent.prf). The records stay on disk as the recent-alert
// history until their number comes round again.
//
// Any thread may raise an alert. The alert record lock serialises the number
// allocation and every access to the unsent list; the record itself is
// written without it (its number stays reserved until it is queued, and a
// queued number is never handed out) as one whole-file replacement, flushed
// to the disk, so a reader sees the old record or the new one, never a
// mixture. See docs/alert-records.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/ini.h"

namespace twrv::alerts {

inline constexpr const char* kAlertModule = "twRVAlertNotification";

// File names in the data directory.
inline constexpr const char* kRecordPrefix = "PRF";
inline constexpr const char* kRecordExtension = "err";
inline constexpr const char* kUnsentListName = "Unsent.prf";
inline constexpr const char* kRecordSection = "Default";

// Error type codes.
inline constexpr int kErrorTypeDiskSpace = 1;
inline constexpr int kErrorTypeServices = 2;
inline constexpr int kErrorTypeEventLog = 4;
inline constexpr int kErrorTypePerformance = 8;
inline constexpr int kErrorTypeTest = 15;
inline constexpr int kErrorTypeInternal = 16;

// Action code that means "No Response - Log Only".
inline constexpr int kActionLogOnly = 1;
// Alert level mask that selects every recipient and alert-engine file.
inline constexpr uint32_t kAllAlertLevels = 1023;

// Ring size used when "MaxStoredMsgs" is missing or 0.
inline constexpr long kDefaultMaxStoredMsgs = 50;
// The largest ring size used; a larger "MaxStoredMsgs" is clamped to it.
inline constexpr long kMaxRingSize = 10000;

// The ring size a "MaxStoredMsgs" value gives: the default for 0 or less,
// kMaxRingSize (logged at level 2, once per value) above it.
long BoundedRingSize(long value);

// Readers' defaults for missing keys, and their buffer limits.
inline constexpr const char* kMissingText = "N/A";
inline constexpr size_t kTitleBufferSize = 260;  // "ErrorTitle" read back: 259 characters

// ---- Names -----------------------------------------------------------------

// A file of the data directory; "" while no data directory is set, so that
// nothing of the alert records ever lands in the working directory.
std::string DataFilePath(const std::string& name);
// Data directory / "PRF" <n> ".err" ("" without a data directory).
std::string RecordPath(long number);
// Data directory / "Unsent.prf" ("" without a data directory).
std::string UnsentListPath();

// ---- Alert time text -------------------------------------------------------

// "%02d/%02d/%04d %02d:%02d:%02d": day first, month first when dateFormat is 2.
std::string FormatAlertTime(const platform::LocalTime& t, long dateFormat);
// The alert time text of now (the clock seam's local time) in the format of
// "DateFormat".
std::string AlertTimeText();
// "DateFormat" of the product key, read once per process; missing or 0 gives 1.
long AlertDateFormat();
// Forgets the value read, so the next use reads it again (tests).
void ResetAlertDateFormat();

// ---- Raising alerts --------------------------------------------------------

// Replaces CR, LF, "~", single and double quotes by spaces, in place.
void CleanMessage(std::string& message);

// Writes an alert record, queues it and wakes the notification thread; 1 when
// the record was written, 0 when it could not be (nothing is queued then).
// It returns only once the record (with its directory) and its line in the
// unsent list are flushed to the disk (flushes shared with raisers of the
// same moment).
// The message is cleaned in place. An additional info given as nullptr is
// absent and its key is not written. Type 16 is written as 15 and not queued.
int NotifyError(int errorType, uint32_t alertLevel, int actionCode, std::string_view errorTitle,
                std::string_view source, std::string& message, const char* additionalInfo1,
                const char* additionalInfo2, const char* additionalInfo3, int autoResponse);
int NotifyError(int errorType, uint32_t alertLevel, int actionCode, std::string_view errorTitle,
                std::string_view source, std::string_view message,
                const char* additionalInfo1 = nullptr, const char* additionalInfo2 = nullptr,
                const char* additionalInfo3 = nullptr, int autoResponse = 0);

// Writes an internal or configuration error record (error type 16). It is
// listed with the other records and sent to the consoles, but never queued
// for delivery, so a failing channel cannot feed itself. The summary type
// goes to the daily counters only: the monitor's own errors pass
// kErrorTypeInternal, so the summary counts them as what they are (type 1
// would count them as disk-space alerts).
int NotifyInternalError(int summaryType, std::string_view errorTitle, std::string_view source,
                        std::string& message);
int NotifyInternalError(int summaryType, std::string_view errorTitle, std::string_view source,
                        std::string_view message);

// The number for the next record (the ring position + 1, wrapping to 1 past
// "MaxStoredMsgs"). A number whose record is still in the unsent list, or
// being written, is skipped (logged at level 2); so is one whose record is
// still marked for the re-send of its e-mail, unless no other number of the
// ring is free (then the lost e-mail is logged at level 1 and counted). When
// every number of the ring is queued, the record takes the lowest free
// number past the ring and the position stays. The position is kept in
// memory: "StoredMsgNo" follows through SaveRingPosition.
long GetNextFileNo();

// The ring position (the newest record's number). At the first use of a
// data directory it is recovered from the records' own sequence numbers,
// so a crash that left "StoredMsgNo" behind reuses no recent number.
long RingPosition();
// Writes the position to "StoredMsgNo" (the store flushed) when it changed;
// false (logged) when the store refused it. Done at stop.
bool SaveRingPosition();
// SaveRingPosition, at most once a second (the notification thread calls it
// while alerts come).
void SaveRingPositionIfDue();

// The e-mail channel's marks for the re-send ("SMTPDelayed"), so that the
// numbering knows them without reading the records.
void NoteEMailDelayed(const std::string& recordPath, bool delayed);
// Records marked for the re-send of their e-mail.
size_t EMailsAwaitingResend();

// ---- The unsent list -------------------------------------------------------
// One record path a line, oldest first, each line ended by CR LF. Readers cut
// a line at its first control character. Every function here takes the alert
// record lock itself (it is recursive, so callers may hold it already).

// 1 when a line of the list equals the record path exactly, else 0. A missing
// list is created empty.
int CheckFileForFile(const std::string& unsentListPath, const std::string& recordPath);
// Appends the record path as one line and flushes it to the disk; 1 when
// written and flushed, 0 (logged) when not.
int AddToUnsentMsgFile(const std::string& recordPath, const std::string& unsentListPath);

// The lines of the list, cut at their first control character, oldest first.
// False when the list does not exist or cannot be read (errno set).
bool ReadUnsentList(const std::string& unsentListPath, std::vector<std::string>& lines);
// Replaces the list atomically by the lines (each written with CR LF).
bool WriteUnsentList(const std::string& unsentListPath, const std::vector<std::string>& lines,
                     const platform::ini::WriteOptions& options);
// Deletes the list; true when it is gone afterwards.
bool DeleteUnsentList(const std::string& unsentListPath);

// ---- Reading records -------------------------------------------------------

// The numbers of the newest ringSize record files of the data directory,
// newest written first; records written within one tick of the file
// system's clock go in ring order (newest, newest - 1, ..., 1, ringSize,
// ...), after any number past the ring. One listing of the directory and a
// stat per record, whatever the ring size.
std::vector<long> ExistingRecordNumbers(long newest, long ringSize);

// A text key of a record: "N/A" when missing, cut to bufferSize - 1 when
// bufferSize is not 0.
std::string RecordText(const platform::ini::Document& record, std::string_view key,
                       size_t bufferSize = 0);
// A number key of a record: 0 when missing.
long RecordNumber(const platform::ini::Document& record, std::string_view key);

// ---- Daily summary counters ------------------------------------------------

struct DailyAlertCounts {
    uint32_t type1 = 0;          // disk space
    uint32_t type2And16 = 0;     // services and the monitor's own errors
    uint32_t type4 = 0;          // event and log files
    uint32_t type8 = 0;          // performance checks
};

// Adds 1 to the counter of the error type under the shared state lock; other
// types are not counted.
void CountAlertForSummary(int errorType);
DailyAlertCounts GetDailyAlertCounts();
// Sets the four counters to 0 (the summary sender, at the change of day).
void ResetDailyAlertCounts();

}  // namespace twrv::alerts
