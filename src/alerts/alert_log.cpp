// The alert log; see alert_log.h.
//
// A trim reads the old log once to count its rows and once to copy the
// newest of them, building the new file in memory before it is written out:
// the log holds at most "MaxStoredMsgs" + 49 short rows, so the copy is small,
// and a failure at any point leaves the old log untouched.
#include "alerts/alert_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "alerts/alert_records.h"
#include "console/console.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"
#include "platform/unique_fd.h"

namespace twrv::alerts {
namespace {

using platform::WriteAll;

// Texts of this module.
constexpr const char* kFunction = "AppendAlertLog";
constexpr const char* kActInitialising = "Initialising alert log ";
constexpr const char* kActAppending = "Appending alert details to ";
constexpr const char* kMsgNoRecord = "Unable to open the Alert file ";
constexpr const char* kMsgNoRecord2 = ". No entry will be written";
constexpr const char* kMsgNoLog = "Unable to open the Alert Log ";
constexpr const char* kMsgNoLog2 = ". One or more entries may be missing";
constexpr const char* kMsgNoTemp = "Unable to open the Alert log ";
constexpr const char* kMsgNoTemp2 = ". One or more entries will be missing";
constexpr const char* kMsgTempWrite = "Unable to write the Alert log ";
constexpr const char* kMsgReplace = "Unable to replace the Alert Log ";
constexpr const char* kMsgReplace2 = " with ";
constexpr const char* kMsgNoMemory = "Insufficient memory available to write Alert File";
constexpr const char* kMsgNoHeader = "Unable to create the Alert Log ";
constexpr const char* kNoDataDir = "(no data directory is set)";

// Field limits of a row, as the record is read.
constexpr size_t kTimeBufferSize = 30;   // "Time": 29 characters
constexpr size_t kTitleRowBufferSize = 256;  // "ErrorTitle": 255 characters

// Mode of a log created here; an existing log keeps its own.
constexpr mode_t kNewLogMode = 0640;

struct LogState {
    bool ready = false;
    std::string logPath;
    long maxStoredMsgs = kDefaultMaxStoredMsgs;
    int counter = kAlertLogTrimInterval;
};
LogState g_state;

LogState& State() {
    if (!g_state.ready) {
        g_state.logPath = DataFilePath(kAlertLogName);
        long max = 0;
        twRVREG_ReadNumber(kProductKey, "MaxStoredMsgs", &max, nullptr);
        g_state.maxStoredMsgs = BoundedRingSize(max);
        g_state.counter = kAlertLogTrimInterval;
        g_state.ready = true;
    }
    return g_state;
}

void LogError(const char* a, const std::string& b, const char* c) {
    twRVLog_Write(1, 0, nullptr, kAlertModule, kFunction, "sss", a, b, c);
}

std::string PadRight(const std::string& text, size_t width) {
    std::string out = text;
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

using Fd = platform::UniqueFd;

// Appends data to the file with one write (created when missing).
bool AppendToFile(const std::string& path, const std::string& data) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kNewLogMode));
    if (fd.Get() < 0) return false;
    const bool ok = WriteAll(fd.Get(), data);
    return fd.Close() && ok;
}

// The row of a record, or false when the record cannot be read.
bool RowOfRecord(const std::string& recordPath, std::string& row) {
    platform::ini::Document record;
    if (!platform::ini::Load(recordPath, record)) return false;
    std::string message = RecordText(record, "Message");
    if (record.Find(kRecordSection, "MessageSize")) {
        // Readers size their buffer "MessageSize" + 5, terminator included.
        const long size = RecordNumber(record, "MessageSize");
        if (size >= 0 && static_cast<size_t>(size) + 4 < message.size()) {
            message.resize(static_cast<size_t>(size) + 4);
        }
    }
    row = AlertLogRow(RecordText(record, "Time", kTimeBufferSize),
                      RecordText(record, "ErrorTitle", kTitleRowBufferSize), message);
    return true;
}

// The trim: header, the newest rows of the old log and the new row, written
// beside the log and renamed over it.
int TrimAndAppend(LogState& state, const std::string& row) {
    std::string pattern = state.logPath + ".XXXXXX.tmp";
    Fd fd(::mkostemps(pattern.data(), 4, O_CLOEXEC));
    const std::string& tempPath = pattern;
    if (fd.Get() < 0) {
        LogError(kMsgNoTemp, state.logPath + ".XXXXXX.tmp", kMsgNoTemp2);
        return 0;
    }
    // Removes the temporary file on every path that does not rename it.
    bool renamed = false;
    struct Cleanup {
        const std::string& path;
        const bool& renamed;
        ~Cleanup() {
            if (!renamed) ::unlink(path.c_str());
        }
    } cleanup{tempPath, renamed};

    std::ostringstream out;
    out << AlertLogHeader(state::Settings().computerName);
    mode_t mode = kNewLogMode;
    std::ifstream log(state.logPath, std::ios::binary);
    if (log.is_open()) {
        struct stat st {};
        if (::stat(state.logPath.c_str(), &st) == 0) mode = st.st_mode & 07777;
        const long rows = CountAlertLogRecords(log);
        log.clear();
        log.seekg(0);
        const long first = rows < state.maxStoredMsgs
                               ? kAlertLogHeaderLines + 1
                               : rows - state.maxStoredMsgs + kAlertLogHeaderLines + 2;
        if (RewriteAlertLog(log, out, first) != 1) {
            twRVLog_Write(1, 0, nullptr, kAlertModule, kFunction, "s", kMsgNoMemory);
            return 0;
        }
        if (log.bad()) {
            LogError(kMsgNoLog, state.logPath, kMsgNoLog2);
            return 0;
        }
    } else if (errno != ENOENT) {
        // A log that exists but cannot be read is kept, not replaced.
        LogError(kMsgNoLog, state.logPath, kMsgNoLog2);
        return 0;
    }
    out << row;

    const std::string text = out.str();
    if (::fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), text) || ::fsync(fd.Get()) != 0 ||
        !fd.Close()) {
        LogError(kMsgTempWrite, tempPath, kMsgNoTemp2);
        return 0;
    }
    if (::rename(tempPath.c_str(), state.logPath.c_str()) != 0) {
        twRVLog_Write(1, 0, nullptr, kAlertModule, kFunction, "ssss", kMsgReplace, state.logPath,
                      kMsgReplace2, tempPath);
        return 0;
    }
    renamed = true;
    return 1;
}

int Initialise(LogState& state) {
    if (state.logPath.empty()) {
        LogError(kMsgNoLog, kNoDataDir, kMsgNoLog2);
        return 0;
    }
    ReportRunTimeActivity(console::kCompAlertNotify, "ss", kActInitialising, state.logPath);
    state.counter = kAlertLogTrimInterval;
    struct stat st {};
    if (::stat(state.logPath.c_str(), &st) != 0 && errno == ENOENT) {
        // O_EXCL: never write a second header into a log that appeared meanwhile.
        Fd fd(::open(state.logPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                     kNewLogMode));
        const bool ok = fd.Get() >= 0 &&
                        WriteAll(fd.Get(), AlertLogHeader(state::Settings().computerName));
        if (!fd.Close() || !ok) {
            // The first trim writes the header again.
            twRVLog_Write(2, 0, nullptr, kAlertModule, kFunction, "sss", kMsgNoHeader,
                          state.logPath, std::strerror(errno));
        }
    }
    return 1;
}

int Append(LogState& state, const std::string& recordPath) {
    if (state.logPath.empty()) {
        LogError(kMsgNoLog, kNoDataDir, kMsgNoLog2);
        return 0;
    }
    ReportRunTimeActivity(console::kCompAlertNotify, "ss", kActAppending, state.logPath);
    std::string row;
    if (!RowOfRecord(recordPath, row)) {
        LogError(kMsgNoRecord, recordPath, kMsgNoRecord2);
        return 0;
    }
    ++state.counter;
    if (state.counter < kAlertLogTrimInterval) {
        if (!AppendToFile(state.logPath, row)) {
            LogError(kMsgNoLog, state.logPath, kMsgNoLog2);
            return 0;
        }
        return 1;
    }
    state.counter = 0;
    return TrimAndAppend(state, row);
}

}  // namespace

std::string AlertLogHeader(const std::string& computerName) {
    std::string h;
    h += "\r\n";
    h += std::string("Monitor: ") + kMonitorName + "\r\n";
    h += std::string("Version: ") + kMonitorVersion + "\r\n";
    h += "\r\n";
    h += "Recent Alerts generated from " + computerName + " will be listed below\r\n";
    h += std::string(74, '-') + "\r\n";
    h += "\r\n";
    h += PadRight("Date/Time", kAlertLogTimeWidth) + "\t" +
         PadRight("Error Source/Check Title", kAlertLogTitleWidth) + "\tDetails or Message\r\n";
    h += "\r\n";
    return h;
}

std::string AlertLogRow(const std::string& time, const std::string& title,
                        const std::string& message) {
    return PadRight(time, kAlertLogTimeWidth) + "\t" + PadRight(title, kAlertLogTitleWidth) +
           "\t" + message + "\r\n";
}

long CountAlertLogRecords(std::istream& log) {
    long lines = 0;
    char buf[4096];
    bool partial = false;  // the last chunk read did not end a line
    while (log.read(buf, sizeof buf) || log.gcount() > 0) {
        const std::streamsize n = log.gcount();
        for (std::streamsize i = 0; i < n; ++i) {
            if (buf[i] == '\n') ++lines;
        }
        partial = buf[n - 1] != '\n';
    }
    if (partial) ++lines;
    return lines > kAlertLogHeaderLines ? lines - kAlertLogHeaderLines : 0;
}

int RewriteAlertLog(std::istream& log, std::ostream& temp, long firstLine) {
    try {
        std::string line;
        long number = 0;
        while (std::getline(log, line)) {
            ++number;
            if (number < firstLine) continue;
            if (log.eof()) {
                // The last line had no line end.
                temp << line << (line.empty() || line.back() != '\r' ? "\r\n" : "\n");
            } else {
                temp << line << '\n';
            }
            if (!temp) return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int AppendAlertLog(const std::string* recordPath, int mode) {
    try {
        LogState& state = State();
        if (mode == 1) return Initialise(state);
        if (recordPath == nullptr) return 0;
        return Append(state, *recordPath);
    } catch (const std::bad_alloc&) {
        twRVLog_Write(1, 0, nullptr, kAlertModule, kFunction, "s", kMsgNoMemory);
        return 0;
    } catch (...) {
        twRVLog_Write(1, 0, nullptr, kAlertModule, kFunction, "s", kMsgNoMemory);
        return 0;
    }
}

void ResetAlertLogState() { g_state = LogState{}; }

}  // namespace twrv::alerts
