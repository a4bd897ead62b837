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

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "console/console.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "state/metrics_counters.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"
#include "platform/unique_fd.h"

namespace twrv::alerts {
namespace {

// Texts of this module.
constexpr const char* kMsgReadMaxFailed = "Warning: Error reading maximum stored error msg. no. from ";
constexpr const char* kMsgWriteNoFailed = "Error writing StoredMsgNo to the registry key ";
constexpr const char* kMsgRecordFailed = "Unable to write the error message to the file ";
constexpr const char* kMsgCheckOpenFailed = "Unable to open the unsent message file ";
constexpr const char* kMsgAppendOpenFailed = "Couldn't open the unsent message file ";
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

bool ReadWholeFd(int fd, std::string& text) {
    char buf[8192];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > platform::ini::kMaxFileSize) {
            errno = EFBIG;
            return false;
        }
    }
}

// Brings the cache up to date with the list file behind an open descriptor.
bool RefreshFromFd(const std::string& path, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    UnsentCache& cache = Cache();
    const FileIdentity id = IdentityOf(st);
    if (cache.valid && cache.path == path && cache.identity == id) return true;
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) < 0 || !ReadWholeFd(fd, text)) {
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
    const std::string timeText = AlertTimeText();

    long number;
    {
        std::lock_guard<std::recursive_mutex> lock(RecordLock());
        number = GetNextFileNo();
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

    if (!platform::ini::WriteRecordFile(path, kRecordSection, keys)) {
        // As if the old record had been deleted first: no older keys survive.
        ::unlink(path.c_str());
        twRVLog_Write(1, 0, nullptr, kAlertModule, r.function, "ss", kMsgRecordFailed, path);
        return 0;
    }

    const std::string title = TitleAsReadBack(r.title);
    ReportRunTimeActivity(console::kCompAlertNotify, "ss",
                          r.internal ? kActRecordingInternal : kActRecording, title);

    CountAlertForSummary(r.summaryType);
    state::CountAlertRaised(r.writtenType);

    if (!r.internal && r.callerType != kErrorTypeInternal) {
        {
            // One hold for the test and the append, so two raisers of the
            // same (wrapped) number cannot both find it unlisted.
            std::lock_guard<std::recursive_mutex> lock(RecordLock());
            if (!CheckFileForFile(unsentList, path)) AddToUnsentMsgFile(path, unsentList);
        }
        state::SendErrorMessageEvent().Set();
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

std::string RecordPath(long number) {
    return platform::JoinPath(state::Settings().dataDir,
                              std::string(kRecordPrefix) + std::to_string(number) + "." +
                                  kRecordExtension);
}

std::string UnsentListPath() {
    return platform::JoinPath(state::Settings().dataDir, kUnsentListName);
}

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

long GetNextFileNo() {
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
    long stored = 0;
    if (twRVREG_ReadNumber(kProductKey, "StoredMsgNo", &stored, nullptr) != kRegOk || stored < 0) {
        stored = 0;
    }
    long next = stored + 1;
    if (next > maxStored) next = 1;
    if (twRVREG_WriteNumberUnsynced(kProductKey, "StoredMsgNo", next) != kRegOk) {
        twRVLog_Write(1, 0, nullptr, kAlertModule, "GetNextFileNo", "ss", kMsgWriteNoFailed,
                      kProductKey);
    }
    return next;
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
    std::lock_guard<std::recursive_mutex> lock(RecordLock());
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
    return 1;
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
