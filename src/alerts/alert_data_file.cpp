// The alert data file; see alert_data_file.h.
#include "alerts/alert_data_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "alerts/alert_records.h"
#include "alerts/placemarkers.h"
#include "console/console.h"
#include "platform/ini.h"
#include "platform/unique_fd.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::alerts {
namespace {

using platform::WriteAll;

// Texts of this module.
constexpr const char* kFunction = "WriteAlertFileFromFile";
constexpr const char* kActLogging = "Logging alert to the file ";
constexpr const char* kMsgCannotWrite = "Unable to write triggered alert to the Alert File ";
constexpr const char* kMsgCannotWrite2 = ". The Alert was not written";
constexpr const char* kMsgNoMemory = "Insufficient memory available to write Alert File";
// Joined with the setting's name, the limit and the caller's tail into one sentence, "The setting
// AlertString of the AlertLogging key is longer than ...".
constexpr const char* kMsgTooLong = "The setting ";
constexpr const char* kMsgTooLong2 = " of the AlertLogging key is longer than ";
constexpr const char* kMsgNotWritten = " characters. The Alert was not written";

// Applies only when open creates the file, and the umask may narrow it; an existing file keeps its
// mode.
constexpr mode_t kNewFileMode = 0640;

// Returns 1 when the line is written or there is nothing to do (logging off, no file named), and 0
// when a setting is too long or the open, substitution, write or close fails.
int WriteLine(const std::string& recordPath) {
    const std::string key = AlertLoggingKeyPath();
    int enabled = 0;
    twRVREG_ReadFlag(key.c_str(), "EnableAlertLogging", &enabled, nullptr);
    if (enabled == 0) return 1;
    std::string path, layout;
    if (!ReadAlertLoggingText("AlertDataFile", kAlertDataFileMax, kFunction, kMsgNotWritten, path))
        return 0;
    if (path.empty()) return 1;
    if (!ReadAlertLoggingText("AlertString", kAlertStringMax, kFunction, kMsgNotWritten, layout))
        return 0;
    if (layout.empty()) layout = kDefaultAlertString;

    ReportRunTimeActivity(console::kCompAlertNotify, "ss", kActLogging, path);
    // O_APPEND moves to the end of the file at each write, so earlier alerts are kept even if
    // another process has added lines meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
        twRVLog_Write(1, 0, nullptr, kAlertModule, kFunction, "sss", kMsgCannotWrite, path,
                      kMsgCannotWrite2);
        return 0;
    }
    // Closes the descriptor on the early return below and when an exception unwinds to
    // WriteAlertFileFromFile.
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{fd};

    ParamRecord params;
    LoadParamRecord(recordPath, AlertTimeText(), params);
    platform::ini::Document record;
    (void)platform::ini::Load(recordPath, record);
    // The error type comes from the record file itself, not from params, and goes to the
    // substitution along with the layout.
    const int errorType = static_cast<int>(RecordNumber(record, "ErrorType"));

    std::string line;
    // The whole line is built before anything is written, so a failed substitution leaves no
    // partial line behind.
    if (SubstituteParamsForString_Dynamic(errorType, layout, line, params) != 1) return 0;
    line += "\r\n";
    const bool written = WriteAll(fd, line);
    // Disarms the guard before the explicit close. A second close could hit an unrelated file that
    // another thread had just opened under the same number. The close is checked because some file
    // systems report a failed write only then.
    closer.fd = -1;
    if (::close(fd) != 0 || !written) {
        // A full disk or a failing device: the line is not (all) there.
        twRVLog_Write(1, 0, nullptr, kAlertModule, kFunction, "ssss", kMsgCannotWrite, path,
                      kMsgCannotWrite2, std::string(": ") + std::strerror(errno));
        return 0;
    }
    return 1;
}

}  // namespace

std::string AlertLoggingKeyPath() { return std::string(kProductKey) + "\\AlertLogging"; }

// Returns false, after logging, only when the text is too long. Any other failed read gives true
// with an empty text, so a missing setting looks like an empty one: WriteLine then skips logging
// for AlertDataFile and uses the default layout for AlertString.
bool ReadAlertLoggingText(const char* name, size_t max, const char* function,
                          const char* tooLongTail, std::string& text) {
    text.clear();
    const int rc = twRVREG_ReadText(AlertLoggingKeyPath().c_str(), name, text, max + 1, nullptr);
    if (rc == kRegMoreData) {
        twRVLog_Write(1, 0, nullptr, kAlertModule, function, "sssis", kMsgTooLong, name,
                      kMsgTooLong2, static_cast<int>(max), tooLongTail);
        return false;
    }
    if (rc != kRegOk) text.clear();
    return true;
}

// Lets no exception out to the caller: whatever is thrown is logged with the memory message and
// becomes 0.
int WriteAlertFileFromFile(const std::string& recordPath) {
    try {
        return WriteLine(recordPath);
    } catch (...) {
        twRVLog_Write(1, 0, nullptr, kAlertModule, kFunction, "s", kMsgNoMemory);
        return 0;
    }
}

}  // namespace twrv::alerts
