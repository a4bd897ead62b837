// Alert records, their numbering and the unsent list; see alert_records.h.
//
// The record is written in one go (all keys, in the order of the format)
// rather than key by key: one file replacement instead of twenty, and the
// record can never be seen half written. A record whose first key cannot be
// written is the whole write failing.
//
// The unsent list is kept in memory as well, keyed by the file's identity
// (device, inode, size, modification time), so that the "is it listed
// already" test of every alert costs a stat rather than a read of a list
// that may hold thousands of lines. Any change made outside these functions
// changes the identity and the list is read again.
#include "alerts/alert_records.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <set>
#include <unordered_map>

#include "console/console.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "state/metrics_counters.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"

namespace twrv::alerts {
namespace {

// Texts of this module.
constexpr const char* kMsgReadMaxFailed = "Warning: Error reading maximum stored error msg. no. from ";
constexpr const char* kMsgWriteNoFailed = "Error writing StoredMsgNo to the registry key ";
constexpr const char* kMsgRecordFailed = "Unable to write the error message to the file ";
constexpr const char* kMsgNoDataDir =
    "Unable to record the alert as no data directory is set (\"DataDirectory\"): ";
constexpr const char* kMsgCheckOpenFailed = "Unable to open the unsent message file ";
constexpr const char* kMsgAppendOpenFailed = "Couldn't open the unsent message file ";
constexpr const char* kMsgAppendFlushFailed = "Unable to flush the unsent message file ";
constexpr const char* kMsgNumberQueued = "The alert record ";
constexpr const char* kMsgNumberQueued2 =
    " is still waiting to be delivered; the new alert is stored as ";
constexpr const char* kMsgNumberMarked2 =
    " still waits for its e-mail to be sent again; the new alert is stored as ";
constexpr const char* kMsgLost1 = "The e-mail of the alert \"";
constexpr const char* kMsgLost2 = "\" of ";
constexpr const char* kMsgLost3 = " was never sent: its record ";
constexpr const char* kMsgLost4 =
    " is reused for a new alert before the e-mail could be sent again (every other record "
    "of the ring waits for delivery or for its e-mail); raise \"MaxStoredMsgs\" to keep more "
    "alerts during a mail outage";
constexpr const char* kMsgRingClamped = "MaxStoredMsgs ";
constexpr const char* kMsgRingClamped2 = " is larger than the largest ring size allowed; using ";
constexpr const char* kActRecording = "Recording alert information for check ";
constexpr const char* kActRecordingInternal =
    "Recording internal/configuration error information for check ";

std::recursive_mutex& RecordLock() { return state::Locks().alertRecord; }

// ---- The in-memory copy of the unsent list (alert record lock held) --------

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    long long mtimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size,
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

struct UnsentCache {
    std::string path;
    bool valid = false;
    FileIdentity identity;
    std::vector<std::string> lines;
    std::unordered_map<std::string, int> counts;  // line -> number of times listed

    void Invalidate() {
        valid = false;
        lines.clear();
        counts.clear();
    }
    void Assign(const std::string& p, const FileIdentity& id, std::vector<std::string> l) {
        path = p;
        identity = id;
        lines = std::move(l);
        counts.clear();
        for (const std::string& s : lines) ++counts[s];
        valid = true;
    }
};

UnsentCache& Cache() {
    static UnsentCache cache;
    return cache;
}

// Numbers handed out whose record is being written and not yet queued
// (alert record lock held). They count as queued for the next allocation.
std::set<long>& Reserved() {
    static std::set<long> reserved;
    return reserved;
}

// Gives a reserved number back when its record is queued or abandoned.
class Reservation {
public:
    explicit Reservation(long number) : number_(number) {
        std::lock_guard<std::recursive_mutex> lock(RecordLock());
        Reserved().insert(number_);
    }
    ~Reservation() {
        std::lock_guard<std::recursive_mutex> lock(RecordLock());
        Reserved().erase(number_);
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

private:
    long number_;
};

using platform::SyncDirectoryOf;

std::string CutAtControl(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && static_cast<unsigned char>(line[n]) >= 0x20) ++n;
    return std::string(line.substr(0, n));
}

std::vector<std::string> SplitList(std::string_view text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(CutAtControl(text.substr(pos, end - pos)));
        pos = end + 1;
    }
    return lines;
}

// Brings the cache up to date with the list file behind an open descriptor.
bool RefreshFromFd(const std::string& path, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    UnsentCache& cache = Cache();
    const FileIdentity id = IdentityOf(st);
    if (cache.valid && cache.path == path && cache.identity == id) return true;
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) < 0 ||
        !platform::ReadWholeFd(fd, text, platform::ini::kMaxFileSize)) {
        cache.Invalidate();
        return false;
    }
    cache.Assign(path, id, SplitList(text));
    return true;
}

using Fd = platform::UniqueFd;

// ---- Records ---------------------------------------------------------------

std::string ComputerNameForRecords() {
    const std::string& name = state::Settings().computerName;
    return name.empty() ? platform::ComputerName() : name;
}

// "ErrorTitle" as a reader of the record gets it back: the writer's and the
// reader's rules (line breaks, blanks, quotes), then the 259-character cut.
std::string TitleAsReadBack(std::string_view title) {
    platform::ini::Document doc;
    doc.Set(kRecordSection, "ErrorTitle", title);
    return RecordText(doc, "ErrorTitle", kTitleBufferSize);
}

// ---- Flushes shared by raisers at the same moment --------------------------

// A group commit: a caller takes a ticket once its write is made, then
// Flush(ticket, flush) returns once a flush that started after the ticket
// was taken has succeeded, running it itself when none has. Raisers that
// arrive while one flushes wait for it and are then covered by the next
// single flush: many alerts at once cost a few flushes, not one each. A
// failed flush covers nobody; each waiting caller tries again itself. Its
// mutexes are never held while the alert record lock is taken.
class GroupFlush {
public:
    uint64_t Ticket() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ++issued_;
    }
    template <typename F>
    bool Flush(uint64_t ticket, F&& flush) {
        std::lock_guard<std::mutex> one(flushing_);
        uint64_t upTo = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (done_ >= ticket) return true;
            upTo = issued_;
        }
        if (!flush()) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = std::max(done_, upTo);
        return true;
    }

private:
    std::mutex flushing_;  // one flush at a time
    std::mutex mutex_;
    uint64_t issued_ = 0;
    uint64_t done_ = 0;
};

// The data directory, after records were renamed into it.
GroupFlush g_dataDirFlush;
// The unsent list, after lines were appended to it.
GroupFlush g_listFlush;
std::atomic<bool> g_listDirPending{false};  // an append went to an empty (maybe new) list

// Appends the record path as one line (alert record lock held); the ticket
// for FlushUnsentList, 0 (logged) when the line could not be written.
uint64_t AppendUnsentLine(const std::string& recordPath, const std::string& unsentListPath) {
    Fd fd(::open(unsentListPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640));
    if (fd.Get() < 0) {
        twRVLog_Write(1, 0, nullptr, kAlertModule, "AddToUnsentMsgFile", "ss",
                      kMsgAppendOpenFailed, unsentListPath);
        return 0;
    }
    UnsentCache& cache = Cache();
    struct stat before {};
    const bool cacheCurrent = ::fstat(fd.Get(), &before) == 0 && cache.valid &&
                              cache.path == unsentListPath && cache.identity == IdentityOf(before);
    const std::string line = recordPath + "\r\n";
    // One write on an O_APPEND descriptor: the line lands whole at the end.
    const ssize_t n = ::write(fd.Get(), line.data(), line.size());
    if (n != static_cast<ssize_t>(line.size())) {
        twRVLog_Write(1, 0, nullptr, kAlertModule, "AddToUnsentMsgFile", "ss",
                      kMsgAppendOpenFailed, unsentListPath);
        cache.Invalidate();
        return 0;
    }
    struct stat after {};
    if (cacheCurrent && ::fstat(fd.Get(), &after) == 0) {
        cache.lines.push_back(CutAtControl(recordPath));
        ++cache.counts[cache.lines.back()];
        cache.identity = IdentityOf(after);
    } else {
        cache.Invalidate();
    }
    if (before.st_size == 0) g_listDirPending.store(true);
    return g_listFlush.Ticket();
}

// Makes the append of the ticket durable. The list at the path is flushed,
// whichever file it is: a list replaced since the append was written from
// the lines in memory and flushed by its writer, and a list that is gone
// was drained.
bool FlushUnsentList(const std::string& unsentListPath, uint64_t ticket) {
    return g_listFlush.Flush(ticket, [&unsentListPath] {
        const bool dir = g_listDirPending.exchange(false);
        Fd fd(::open(unsentListPath.c_str(), O_RDONLY | O_CLOEXEC));
        bool ok = fd.Get() < 0 ? errno == ENOENT : ::fdatasync(fd.Get()) == 0;
        if (ok && dir) ok = SyncDirectoryOf(unsentListPath);
        if (!ok) {
            if (dir) g_listDirPending.store(true);
            twRVLog_Write(1, 0, nullptr, kAlertModule, "AddToUnsentMsgFile", "sss",
                          kMsgAppendFlushFailed, unsentListPath, std::strerror(errno));
        }
        return ok;
    });
}

// The ring position. Numbers are taken in memory under the alert record
// lock; "StoredMsgNo" in the settings store follows at most once a second
// (SaveRingPositionIfDue) and at stop (SaveRingPosition), never on the path of
// an alert. A crash therefore leaves a store value up to a second old, so at
// the first use of a data directory the position is recovered from the
// records themselves: each carries a sequence number ("Sequence", one more
// than the newest record before it), and the record of the ring with the
// highest one is the newest. File times are not used: a clock set back, a
// copied directory or a file system's coarse clock would reorder them.
//
// The same scan collects the records still marked for the re-send of their
// e-mail ("SMTPDelayed"), which the numbering avoids while another number is
// free (see TakeNextNumber).
struct RingState {
    std::string dataDir;             // the directory recovered from; "" not yet
    long position = 0;               // the newest number of the ring
    long storeValue = 0;             // "StoredMsgNo" as last read or written here
    long savingValue = -1;           // the value being written, -1 when none
    bool dirty = false;              // position not yet written to the store
    bool saved = false;              // saved at least once (lastSaveTick valid)
    uint32_t lastSaveTick = 0;
    uint64_t sequence = 0;           // the newest record's sequence
    std::set<std::string> delayed;   // records marked for the re-send
};

RingState& Ring() {  // alert record lock held
    static RingState ring;
    return ring;
}

constexpr const char* kSequenceKey = "Sequence";
constexpr uint32_t kRingSaveIntervalMs = 1000;

// Number of "PRF<n>.err" (no leading zeros), or 0.
long RecordNumberOfName(std::string_view name) {
    const std::string_view prefix = kRecordPrefix;
    const std::string suffix = std::string(".") + kRecordExtension;
    if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix) {
        return 0;
    }
    const std::string_view digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 || digits.front() == '0') return 0;
    long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool IsTrueText(std::string_view v) {
    if (v.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        if (std::toupper(static_cast<unsigned char>(v[i])) != "TRUE"[i]) return false;
    }
    return true;
}

long ReadStoredMsgNo() {
    long stored = 0;
    if (twRVREG_ReadNumber(kProductKey, "StoredMsgNo", &stored, nullptr) != kRegOk || stored < 0)
        stored = 0;
    return stored;
}

// Brings the ring state to the data directory in force (alert record lock
// held): a directory not seen before is scanned once.
void RecoverRing(long ringSize) {
    RingState& ring = Ring();
    const std::string& dataDir = state::Settings().dataDir;
    if (!ring.dataDir.empty() && ring.dataDir == dataDir) return;
    ring = RingState{};
    ring.dataDir = dataDir;
    ring.storeValue = ReadStoredMsgNo();
    ring.position = ring.storeValue;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dataDir.c_str()), ::closedir);
    if (!dir) return;
    uint64_t newestInRing = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        const long n = RecordNumberOfName(e->d_name);
        if (n == 0) continue;
        const std::string path = platform::JoinPath(dataDir, e->d_name);
        platform::ini::Document record;
        if (!platform::ini::Load(path, record)) continue;
        const std::string* seqText = record.Find(kRecordSection, kSequenceKey);
        const uint64_t seq = seqText ? std::strtoull(seqText->c_str(), nullptr, 10) : 0;
        ring.sequence = std::max(ring.sequence, seq);
        if (seq > newestInRing && n <= ringSize) {
            newestInRing = seq;
            ring.position = n;
        }
        const std::string* mark = record.Find(kRecordSection, "SMTPDelayed");
        if (mark && IsTrueText(*mark)) ring.delayed.insert(path);
    }
    // Records without a sequence (written before it existed) leave the
    // stored value in force.
    ring.dirty = ring.position != ring.storeValue;
}

// The "lost e-mail" line: the record's own title and time name the alert.
void ReportLostEMail(const std::string& path) {
    platform::ini::Document old;
    (void)platform::ini::Load(path, old);
    twRVLog_Write(1, 0, nullptr, kAlertModule, "GetNextFileNo", "sssssss", kMsgLost1,
                  RecordText(old, "ErrorTitle", kTitleBufferSize), kMsgLost2,
                  RecordText(old, "Time"), kMsgLost3, path, kMsgLost4);
    state::CountEMailLost();
}

long TakeNextNumber() {
    long maxStored = 0;
    if (twRVREG_ReadNumber(kProductKey, "MaxStoredMsgs", &maxStored, nullptr) != kRegOk) {
        twRVLog_Write(2, 0, nullptr, kAlertModule, "GetNextFileNo", "ss", kMsgReadMaxFailed,
                      kProductKey);
        maxStored = 0;
    }
    // A negative ring size is as unusable as 0; both get the default.
    if (maxStored <= 0) {
        maxStored = kDefaultMaxStoredMsgs;
        twRVREG_WriteNumber(kProductKey, "MaxStoredMsgs", maxStored);
    }
    maxStored = BoundedRingSize(maxStored);
    RecoverRing(maxStored);
    RingState& ring = Ring();
    // A value set in the store by someone else (the tool, a test) is taken
    // as the new position; our own writes, done or under way, are not news.
    const long stored = ReadStoredMsgNo();
    if (stored != ring.storeValue && stored != ring.savingValue) {
        ring.position = stored;
        ring.storeValue = stored;
    }
    const long first = ring.position + 1 > maxStored ? 1 : ring.position + 1;

    // A number whose record still waits in the unsent list (or is being
    // written by another raiser) is never reused: that record would be lost.
    // A record still marked for the re-send of its e-mail is reused only when
    // no other number of the ring is free, and then its lost e-mail is
    // reported. When every number of the ring is queued, the record goes
    // past the ring (ring size + 1 and up, the lowest free one).
    const std::string unsentList = UnsentListPath();
    Fd list(::open(unsentList.c_str(), O_RDONLY | O_CLOEXEC));
    const bool listRead = list.Get() >= 0 && RefreshFromFd(unsentList, list.Get());
    const UnsentCache& cache = Cache();
    auto queued = [&](long n) {
        if (Reserved().count(n)) return true;
        return listRead && cache.counts.count(RecordPath(n)) > 0;
    };
    auto marked = [&](long n) { return ring.delayed.count(RecordPath(n)) > 0; };
    auto inRing = [&](long i) { return (first - 1 + i) % maxStored + 1; };
    long next = 0;
    for (long i = 0; i < maxStored && next == 0; ++i) {
        if (!queued(inRing(i)) && !marked(inRing(i))) next = inRing(i);
    }
    for (long i = 0; i < maxStored && next == 0; ++i) {
        if (!queued(inRing(i))) {
            next = inRing(i);
            ReportLostEMail(RecordPath(next));
        }
    }
    if (next == 0) {
        next = maxStored + 1;
        while (queued(next) || marked(next)) ++next;
    }
    if (next != first) {
        twRVLog_Write(queued(first) ? 2 : 3, 0, nullptr, kAlertModule, "GetNextFileNo", "ssss",
                      kMsgNumberQueued, RecordPath(first),
                      queued(first) ? kMsgNumberQueued2 : kMsgNumberMarked2, RecordPath(next));
    }
    ring.delayed.erase(RecordPath(next));
    // Past the ring, the ring position stays where it was.
    if (next <= maxStored && next != ring.position) {
        ring.position = next;
        ring.dirty = true;
    }
    return next;
}

struct RecordRequest {
    const char* function;           // operation name for the log
    bool internal;                  // NotifyInternalError's key set
    int callerType;                 // the caller's error type
    int writtenType;                // "ErrorType"
    int summaryType;                // what the daily counters get
    uint32_t alertLevel;
    int actionCode;
    int autoResponse;
    std::string_view title;
    std::string_view source;
    const char* infos[3];
};

int RecordAlert(const RecordRequest& r, std::string& message) {
    const std::string unsentList = UnsentListPath();
    if (unsentList.empty()) {
        twRVLog_Write(1, 0, nullptr, kAlertModule, r.function, "ss", kMsgNoDataDir,
                      std::string(r.title));
        return 0;
    }
    const std::string timeText = AlertTimeText();

    long number;
    uint64_t sequence = 0;
    std::optional<Reservation> reservation;
    {
        std::lock_guard<std::recursive_mutex> lock(RecordLock());
        number = TakeNextNumber();
        sequence = ++Ring().sequence;
        reservation.emplace(number);
    }
    const std::string path = RecordPath(number);

    CleanMessage(message);
    using platform::ini::Entry;
    std::vector<Entry> keys;
    keys.reserve(21);
    keys.push_back({"Message", message});
    keys.push_back({"MessageSize", std::to_string(message.size())});
    keys.push_back({"ErrorType", std::to_string(r.writtenType)});
    if (!r.internal) {
        keys.push_back({"AlertLevel", std::to_string(r.alertLevel)});
        keys.push_back({"AlertAction", std::to_string(r.actionCode)});
        keys.push_back({"Auto-Response", r.autoResponse == 1 ? "1" : "0"});
    }
    keys.push_back({"UserID", ComputerNameForRecords()});
    keys.push_back({"Time", timeText});
    keys.push_back({"AppName", std::string(r.source)});
    keys.push_back({"Origin", "50"});
    keys.push_back({"Sent", "N"});
    keys.push_back({"RunningTime", std::to_string(platform::GetClock().UptimeSeconds())});
    keys.push_back({"ErrorTitle", std::string(r.title)});
    if (!r.internal) {
        static constexpr const char* kInfoKeys[3] = {"AdditionalInfo1", "AdditionalInfo2",
                                                     "AdditionalInfo3"};
        for (int i = 0; i < 3; ++i) {
            if (r.infos[i]) keys.push_back({kInfoKeys[i], r.infos[i]});
        }
    }
    keys.push_back({"APILogged", "N"});
    keys.push_back({"LoggedOn", "N/A"});
    keys.push_back({"TestID", "N/A"});
    keys.push_back({"ErrorXStatus", "5"});
    keys.push_back({kSequenceKey, std::to_string(sequence)});

    // On disk (data and name) before anything counts it as stored: the file
    // is flushed before its rename, the directory after it, in one flush
    // with the records renamed at the same moment.
    platform::ini::WriteOptions durable;
    durable.sync = true;
    durable.syncDirectory = false;
    bool written = platform::ini::WriteRecordFile(path, kRecordSection, keys, durable);
    if (written) {
        const uint64_t renamed = g_dataDirFlush.Ticket();
        written = g_dataDirFlush.Flush(renamed, [&path] { return SyncDirectoryOf(path); });
    }
    if (!written) {
        // As if the old record had been deleted first: no older keys survive.
        ::unlink(path.c_str());
        twRVLog_Write(1, 0, nullptr, kAlertModule, r.function, "ss", kMsgRecordFailed, path);
        return 0;
    }

    const std::string title = TitleAsReadBack(r.title);
    ReportRunTimeActivity(console::kCompAlertNotify, "ss",
                          r.internal ? kActRecordingInternal : kActRecording, title);
    state::EchoAlertRaised(title);

    CountAlertForSummary(r.summaryType);
    state::CountAlertRaised(r.writtenType);

    if (!r.internal && r.callerType != kErrorTypeInternal) {
        // The number was not queued when it was taken and stayed reserved
        // since, so the path is not listed: it is appended once.
        uint64_t appended = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(RecordLock());
            appended = AppendUnsentLine(path, unsentList);
            reservation.reset();
        }
        state::SendErrorMessageEvent().Set();
        // Not returned before the line is on disk (a failure is logged).
        if (appended != 0) FlushUnsentList(unsentList, appended);
    }

    if (state::Settings().enableConsoleSupport == 1) {
        console::ManageConsoleClient(console::kOpAlertToAll, nullptr, 0, timeText.c_str(),
                                     std::string(r.title).c_str(), message.c_str());
    }
    return 1;
}

std::atomic<long> g_dateFormat{-1};

DailyAlertCounts g_counts;  // guarded by the shared state lock

}  // namespace

// ---- Names -----------------------------------------------------------------

std::string DataFilePath(const std::string& name) {
    const std::string& dir = state::Settings().dataDir;
    if (dir.empty()) return "";
    return platform::JoinPath(dir, name);
}

std::string RecordPath(long number) {
    return DataFilePath(std::string(kRecordPrefix) + std::to_string(number) + "." +
                        kRecordExtension);
}

std::string UnsentListPath() { return DataFilePath(kUnsentListName); }

// ---- Alert time text -------------------------------------------------------

std::string FormatAlertTime(const platform::LocalTime& t, long dateFormat) {
    const bool monthFirst = dateFormat == 2;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", monthFirst ? t.month : t.day,
                  monthFirst ? t.day : t.month, t.year, t.hour, t.minute, t.second);
    return buf;
}

long AlertDateFormat() {
    long v = g_dateFormat.load();
    if (v >= 0) return v;
    long read = 0;
    if (twRVREG_ReadNumber(kProductKey, "DateFormat", &read, nullptr) != kRegOk || read == 0) {
        read = 1;
    }
    g_dateFormat.store(read);
    return read;
}

void ResetAlertDateFormat() { g_dateFormat.store(-1); }

std::string AlertTimeText() {
    return FormatAlertTime(platform::GetClock().Local(), AlertDateFormat());
}

// ---- Raising alerts --------------------------------------------------------

void CleanMessage(std::string& message) {
    for (char& c : message) {
        if (c == '\r' || c == '\n' || c == '~' || c == '\'' || c == '"') c = ' ';
    }
}

int NotifyError(int errorType, uint32_t alertLevel, int actionCode, std::string_view errorTitle,
                std::string_view source, std::string& message, const char* additionalInfo1,
                const char* additionalInfo2, const char* additionalInfo3, int autoResponse) {
    RecordRequest r{"NotifyError",
                    false,
                    errorType,
                    errorType == kErrorTypeInternal ? kErrorTypeTest : errorType,
                    errorType,
                    alertLevel,
                    actionCode,
                    autoResponse,
                    errorTitle,
                    source,
                    {additionalInfo1, additionalInfo2, additionalInfo3}};
    return RecordAlert(r, message);
}

int NotifyError(int errorType, uint32_t alertLevel, int actionCode, std::string_view errorTitle,
                std::string_view source, std::string_view message, const char* additionalInfo1,
                const char* additionalInfo2, const char* additionalInfo3, int autoResponse) {
    std::string text(message);
    return NotifyError(errorType, alertLevel, actionCode, errorTitle, source, text,
                       additionalInfo1, additionalInfo2, additionalInfo3, autoResponse);
}

int NotifyInternalError(int summaryType, std::string_view errorTitle, std::string_view source,
                        std::string& message) {
    RecordRequest r{"NotifyInternalError",
                    true,
                    kErrorTypeInternal,
                    kErrorTypeInternal,
                    summaryType,
                    0,
                    0,
                    0,
                    errorTitle,
                    source,
                    {nullptr, nullptr, nullptr}};
    return RecordAlert(r, message);
}

int NotifyInternalError(int summaryType, std::string_view errorTitle, std::string_view source,
                        std::string_view message) {
    std::string text(message);
    return NotifyInternalError(summaryType, errorTitle, source, text);
}

long BoundedRingSize(long value) {
    if (value <= 0) return kDefaultMaxStoredMsgs;
    if (value <= kMaxRingSize) return value;
    static std::atomic<long> reported{0};
    if (reported.exchange(value) != value) {
        twRVLog_Write(2, 0, nullptr, kAlertModule, "MaxStoredMsgs", "sisi", kMsgRingClamped,
                      value, kMsgRingClamped2, kMaxRingSize);
    }
    return kMaxRingSize;
}

long GetNextFileNo() {
    std::lock_guard<std::recursive_mutex> lock(RecordLock());
    return TakeNextNumber();
}

long RingPosition() {
    std::lock_guard<std::recursive_mutex> lock(RecordLock());
    long maxStored = 0;
    if (twRVREG_ReadNumber(kProductKey, "MaxStoredMsgs", &maxStored, nullptr) != kRegOk)
        maxStored = 0;
    RecoverRing(BoundedRingSize(maxStored));
    return Ring().position;
}

bool SaveRingPosition() {
    static std::mutex saving;  // one store write at a time; taken before the record lock
    std::lock_guard<std::mutex> one(saving);
    long value = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(RecordLock());
        RingState& ring = Ring();
        if (!ring.dirty || ring.dataDir != state::Settings().dataDir) return true;
        value = ring.position;
        ring.savingValue = value;
        ring.dirty = false;
        ring.saved = true;
        ring.lastSaveTick = platform::GetClock().TickMs();
    }
    // Outside the record lock: the store write (file and directory flushed)
    // never holds up a raiser.
    const bool ok = twRVREG_WriteNumber(kProductKey, "StoredMsgNo", value) == kRegOk;
    std::lock_guard<std::recursive_mutex> lock(RecordLock());
    RingState& ring = Ring();
    ring.savingValue = -1;
    if (ok) {
        ring.storeValue = value;
    } else {
        ring.dirty = true;
        twRVLog_Write(1, 0, nullptr, kAlertModule, "GetNextFileNo", "ss", kMsgWriteNoFailed,
                      kProductKey);
    }
    return ok;
}

void SaveRingPositionIfDue() {
    {
        std::lock_guard<std::recursive_mutex> lock(RecordLock());
        const RingState& ring = Ring();
        if (!ring.dirty) return;
        if (ring.saved &&
            platform::GetClock().TickMs() - ring.lastSaveTick < kRingSaveIntervalMs) {
            return;
        }
    }
    (void)SaveRingPosition();
}

void NoteEMailDelayed(const std::string& recordPath, bool delayed) {
    std::lock_guard<std::recursive_mutex> lock(RecordLock());
    RingState& ring = Ring();
    if (ring.dataDir != state::Settings().dataDir) return;  // learnt at recovery
    if (delayed) {
        ring.delayed.insert(recordPath);
    } else {
        ring.delayed.erase(recordPath);
    }
}

size_t EMailsAwaitingResend() {
    std::lock_guard<std::recursive_mutex> lock(RecordLock());
    const RingState& ring = Ring();
    return ring.dataDir == state::Settings().dataDir ? ring.delayed.size() : 0;
}

// ---- The unsent list -------------------------------------------------------

int CheckFileForFile(const std::string& unsentListPath, const std::string& recordPath) {
    std::lock_guard<std::recursive_mutex> lock(RecordLock());
    Fd fd(::open(unsentListPath.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0640));
    if (fd.Get() < 0 || !RefreshFromFd(unsentListPath, fd.Get())) {
        twRVLog_Write(1, 0, nullptr, kAlertModule, "CheckFileForFile", "ss", kMsgCheckOpenFailed,
                      unsentListPath);
        return 0;
    }
    return Cache().counts.count(recordPath) ? 1 : 0;
}

int AddToUnsentMsgFile(const std::string& recordPath, const std::string& unsentListPath) {
    uint64_t seq = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(RecordLock());
        seq = AppendUnsentLine(recordPath, unsentListPath);
    }
    if (seq == 0) return 0;
    return FlushUnsentList(unsentListPath, seq) ? 1 : 0;
}

bool ReadUnsentList(const std::string& unsentListPath, std::vector<std::string>& lines) {
    std::lock_guard<std::recursive_mutex> lock(RecordLock());
    Fd fd(::open(unsentListPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0 || !RefreshFromFd(unsentListPath, fd.Get())) return false;
    lines = Cache().lines;
    return true;
}

bool WriteUnsentList(const std::string& unsentListPath, const std::vector<std::string>& lines,
                     const platform::ini::WriteOptions& options) {
    std::lock_guard<std::recursive_mutex> lock(RecordLock());
    std::string text;
    for (const std::string& l : lines) text.append(l).append("\r\n");
    UnsentCache& cache = Cache();
    cache.Invalidate();
    if (!platform::ini::WriteFileAtomically(unsentListPath, text, options)) return false;
    struct stat st {};
    if (::stat(unsentListPath.c_str(), &st) == 0) cache.Assign(unsentListPath, IdentityOf(st), lines);
    return true;
}

bool DeleteUnsentList(const std::string& unsentListPath) {
    std::lock_guard<std::recursive_mutex> lock(RecordLock());
    Cache().Invalidate();
    return ::unlink(unsentListPath.c_str()) == 0 || errno == ENOENT;
}

// ---- Reading records -------------------------------------------------------

std::vector<long> ExistingRecordNumbers(long newest, long ringSize) {
    std::vector<long> numbers;
    if (ringSize <= 0) return numbers;
    const std::string& dataDir = state::Settings().dataDir;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dataDir.c_str()), ::closedir);
    if (!dir) return numbers;
    struct Found {
        long number;
        long long mtimeNs;
        long age;
    };
    const long top = newest >= 1 && newest <= ringSize ? newest : ringSize;
    std::vector<Found> found;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        const long n = RecordNumberOfName(name);
        struct stat st {};
        if (n == 0 || ::stat(platform::JoinPath(dataDir, std::string(name)).c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        // Ring position back from the newest; a number past the ring was
        // taken while the whole ring was queued, so it is newer than those.
        const long age = n > ringSize ? -n : (n <= top ? top - n : top + ringSize - n);
        found.push_back({n, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                                st.st_mtim.tv_nsec,
                         age});
    }
    // Newest written first; records written within one tick of the file
    // system's clock go by their place in the ring.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.mtimeNs != b.mtimeNs) return a.mtimeNs > b.mtimeNs;
        return a.age < b.age;
    });
    if (found.size() > static_cast<size_t>(ringSize)) found.resize(static_cast<size_t>(ringSize));
    numbers.reserve(found.size());
    for (const Found& f : found) numbers.push_back(f.number);
    return numbers;
}

std::string RecordText(const platform::ini::Document& record, std::string_view key,
                       size_t bufferSize) {
    const std::string* v = record.Find(kRecordSection, key);
    std::string text = v ? *v : std::string(kMissingText);
    if (bufferSize > 0 && text.size() > bufferSize - 1) text.resize(bufferSize - 1);
    return text;
}

long RecordNumber(const platform::ini::Document& record, std::string_view key) {
    const std::string* v = record.Find(kRecordSection, key);
    return v ? platform::ini::ParseInt(*v) : 0;
}

// ---- Daily summary counters ------------------------------------------------

void CountAlertForSummary(int errorType) {
    std::lock_guard<std::recursive_mutex> lock(state::Locks().sharedState);
    switch (errorType) {
        case kErrorTypeDiskSpace: ++g_counts.type1; break;
        case kErrorTypeServices:
        case kErrorTypeInternal: ++g_counts.type2And16; break;
        case kErrorTypeEventLog: ++g_counts.type4; break;
        case kErrorTypePerformance: ++g_counts.type8; break;
        default: break;
    }
}

DailyAlertCounts GetDailyAlertCounts() {
    std::lock_guard<std::recursive_mutex> lock(state::Locks().sharedState);
    return g_counts;
}

void ResetDailyAlertCounts() {
    std::lock_guard<std::recursive_mutex> lock(state::Locks().sharedState);
    g_counts = DailyAlertCounts{};
}

}  // namespace twrv::alerts
