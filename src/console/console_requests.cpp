// Inbound console requests; see console_requests.h.
#include "console/console_requests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "console/console.h"
#include "console/console_limits.h"
#include "console/console_message.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/system_names.h"
#include "platform/unique_fd.h"
#include "state/monitor_state.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::console {
namespace {

constexpr const char* kModule = "twRVConsoleHandler";
constexpr const char* kFn = "ProcessConsoleMessage";
constexpr const char* kWebModule = "twRVWebSvr";
constexpr const char* kWebFn = "ProcessWebClientMessage";

// Texts of the request decoder.
constexpr const char* kLengthMissing =
    "Inbound message length is missing. The request cannot be processed";
constexpr const char* kLengthNotNumeric =
    "Inbound message length is not numeric. The request cannot be processed";
constexpr const char* kNumberMissing =
    "Inbound message request number is missing. The request cannot be processed";
constexpr const char* kNumberNotNumeric =
    "Inbound message request number is not numeric. The request cannot be processed";
constexpr const char* kPortMissing =
    "Inbound REGISTER request is invalid. The client's port number is missing. The request "
    "cannot be processed";
constexpr const char* kPortNotNumeric =
    "Inbound REGISTER request is invalid. The client's port number is not numeric. The request "
    "cannot be processed";
constexpr const char* kNameMissing =
    "Inbound GETFILE request is invalid. The target file name is missing. The request cannot be "
    "processed";
constexpr const char* kFileRequest = "Console file request received for file ";
constexpr const char* kRegistrationError =
    "An error prevented Console client registration. Please try again later";
constexpr const char* kFileFollows = "The requested file is about to be sent";
constexpr const char* kFileNotFound = "The requested file was not found on this server";
constexpr const char* kNotSupported =
    "The Console request is not supported by this version of the Ravelin Monitor. You may need "
    "to upgrade your Tarnwell Ravelin Monitor or Console applications";
constexpr const char* kAccessDeniedBody = "Access denied##N/A##0";
constexpr const char* kFilesNeedLogon =
    "Console file requests are refused while every report needs the logon. The request for file ";

constexpr int kReqRegister = 5;
constexpr int kReqGetFile = 16;
constexpr int kReqRunTimeOn = 23;
constexpr int kReqRunTimeOff = 24;
constexpr int kReqRegisterAgain = 26;
constexpr size_t kPathMax = 259;
constexpr size_t kConfigTimeMax = 49;
const std::string kDashes(136, '-');

// Refused file requests, logged at most once a minute.
LogLimit g_refusedFileLog;

void LogDrop(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    twRVLog_Write(1, 0, nullptr, kModule, kFn, "sss", a, b, c);
}

std::string_view Cut(std::string_view field) { return field.substr(0, kFieldMax); }

std::string RegistrationBody() {
    std::string updated;
    if (twRVREG_ReadText(kProductKey, "LastConfigUpdateTime", updated, 4096, nullptr) != 0)
        updated.clear();
    if (updated.size() > kConfigTimeMax) updated.resize(kConfigTimeMax);
    if (updated.empty()) updated = "N/A";
    return updated + "##" + (state::Settings().enableWebReports != 0 ? "1" : "0") + "######" +
           OperatingSystemText() + "##" + kMonitorVersion;
}

// The file a GETFILE name stands for inside the home directory, or "" when
// the name leads anywhere else: absolute names, parent steps, and symbolic
// links whose target lies outside are all "not found".
std::string HomeFile(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return "";
    if (name.size() >= 2 && name[1] == ':') return "";  // a drive name
    if (name.find('\0') != std::string_view::npos) return "";
    // Windows consoles write "\"; both separators name a step.
    std::string relative(name);
    for (char& c : relative)
        if (c == '\\') c = '/';
    size_t pos = 0;
    while (pos <= relative.size()) {
        const size_t end = relative.find('/', pos);
        const std::string_view step =
            std::string_view(relative).substr(pos, (end == std::string::npos ? relative.size() : end) - pos);
        if (step == "..") return "";
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    const std::string& home = state::Settings().home;
    std::string path = home;
    if (path.empty() || path.back() != '/') path += '/';
    path += relative;
    if (path.size() > kPathMax) return "";
    char resolvedHome[PATH_MAX];
    std::string resolved;
    if (!realpath(home.c_str(), resolvedHome) ||
        !platform::ResolveFileInside(resolvedHome, relative, resolved))
        return "";
    return path;
}

int Answer(std::string& answer, int& answerCode, int code, std::string_view body) {
    answerCode = code;
    return GenerateOutboundConsoleMessage(answer, code, body);
}

// The port field of a REGISTER or run-time request; 0 after logging.
unsigned long PortField(const std::vector<std::string_view>& fields) {
    if (fields.size() < 3) {
        LogDrop(kPortMissing);
        return 0;
    }
    const auto port = PositiveNumber(Cut(fields[2]));
    if (!port || *port > 65535) {
        LogDrop(kPortNotNumeric);
        return 0;
    }
    return *port;
}

}  // namespace

std::string OperatingSystemText() {
    std::string text = platform::OsNameText();
    const std::string pack = platform::ServicePackText();
    if (!pack.empty() && pack != "[None]") text += " [" + pack + "]";
    return text;
}

std::string RunningTimeText() {
    const uint64_t s = platform::GetClock().UptimeSeconds();
    char text[96];
    std::snprintf(text, sizeof text, "%d day(s), %d hour(s), %d mins(s), %d sec(s)",
                  static_cast<int>(s / 86400), static_cast<int>(s / 3600 % 24),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    return text;
}

int ProcessConsoleMessage(std::string_view message, const std::string& clientAddress,
                          std::string& answer, int& answerCode, std::string& filePath,
                          int& requestNumber, const ConsoleRequestPolicy& policy) {
    filePath.clear();
    requestNumber = 0;
    // The message is as long as it says; bytes after it are not part of it.
    if (const auto length = ConsoleMessageLength(message); length && *length < message.size())
        message = message.substr(0, *length);
    if (message.size() <= 5) {
        LogDrop(kLengthMissing);
        return 0;
    }
    if (!ConsoleMessageLength(message)) {
        LogDrop(kLengthNotNumeric);
        return 0;
    }
    const std::vector<std::string_view> fields = SplitConsoleFields(message);
    if (fields.size() < 2) {
        LogDrop(kNumberMissing);
        return 0;
    }
    const auto number = PositiveNumber(Cut(fields[1]));
    if (!number) {
        LogDrop(kNumberNotNumeric);
        return 0;
    }
    requestNumber = static_cast<int>(*number);

    switch (requestNumber) {
    case kReqRegister:
    case kReqRegisterAgain: {
        const unsigned long port = PortField(fields);
        if (port == 0) return 0;
        if (!ManageConsoleClient(requestNumber, clientAddress.c_str(), port, nullptr, nullptr,
                                 nullptr))
            return Answer(answer, answerCode, kMsgRegistrationError, kRegistrationError);
        return Answer(answer, answerCode, kMsgReply, RegistrationBody());
    }
    case kReqRunTimeOn:
    case kReqRunTimeOff: {
        const unsigned long port = PortField(fields);
        if (port == 0) return 0;
        if (!ManageConsoleClient(requestNumber, clientAddress.c_str(), port, nullptr, nullptr,
                                 nullptr))
            return Answer(answer, answerCode, kMsgRegistrationError, kRegistrationError);
        return Answer(answer, answerCode, kMsgReply,
                      requestNumber == kReqRunTimeOff ? Cut(fields[2]) : std::string_view{});
    }
    case kReqGetFile: {
        if (fields.size() < 3) {
            LogDrop(kNameMissing);
            return 0;
        }
        // The name is the last field: it runs to the end of the message.
        const size_t at = static_cast<size_t>(fields[2].data() - message.data());
        const std::string_view name = Cut(message.substr(at));
        ReportRunTimeActivity(kCompConsoleHandler, "ss", kFileRequest, name);
        if (!policy.fileRequests) {
            unsigned long left = 0;
            if (g_refusedFileLog.Allow(platform::GetClock().TickMs(), left))
                twRVLog_Write(1, 0, nullptr, kModule, kFn, "sssss", kFilesNeedLogon, name,
                              " from ", clientAddress, " is refused" + LeftOutNote(left));
            return Answer(answer, answerCode, kMsgAccessDenied, kAccessDeniedBody);
        }
        const std::string path = HomeFile(name);
        if (path.empty()) {
            const std::string shown = platform::JoinPath(state::Settings().home, std::string(name));
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "sss",
                          "Inbound GETFILE request cannot be processed because the requested file ",
                          shown, " was not found on this server");
            return Answer(answer, answerCode, kMsgFileNotFound, kFileNotFound);
        }
        filePath = path;
        return Answer(answer, answerCode, kMsgFileFollows, kFileFollows);
    }
    default:
        twRVLog_Write(1, 0, nullptr, kModule, kFn, "sls", "The inbound message request ",
                      static_cast<long>(requestNumber),
                      " is not supported by this version of the Ravelin Monitor");
        return Answer(answer, answerCode, kMsgNotSupported, kNotSupported);
    }
}

void ServeConsoleRequest(uint32_t* connection, const std::string& message,
                         const std::string& clientAddress, int shutdownTimeout,
                         const AccessCheck& admitted, const ConsoleRequestPolicy& policy) {
    if (admitted && !admitted(clientAddress)) {
        ReportRunTimeActivity(kCompWebServer, "sss", "Inbound client connection received from ",
                              clientAddress, ". Access is denied from this address");
        twRVLog_Write(1, 0, nullptr, kWebModule, kWebFn, "sss",
                      "Console access from the client at IP address ", clientAddress,
                      " is forbidden");
        std::string denied;
        if (GenerateOutboundConsoleMessage(denied, kMsgAccessDenied, kAccessDeniedBody))
            SendConsoleMessageToClient(connection, denied, clientAddress, 0);
        twRVIP_GracefulClose(connection, shutdownTimeout);
        return;
    }
    std::string answer;
    std::string filePath;
    int code = 0;
    int request = 0;
    if (ProcessConsoleMessage(message, clientAddress, answer, code, filePath, request, policy)) {
        if (twRVIP_SendText(connection, answer, ip::kSendWaitAll) != 0) {
            twRVLog_Write(2, 0, nullptr, kWebModule, kWebFn, "ss",
                          "Unable to send Console message to the client at address ",
                          clientAddress);
        } else if (request == kReqRunTimeOn && code == kMsgReply) {
            auto line = [](std::string_view a, std::string_view b = {}) {
                ReportRunTimeActivity(kCompWebServer, "ss", a, b);
            };
            line(kDashes);
            line("Tarnwell Ravelin Monitor Integrated Web Server & Console Display");
            line("Run time Activity Information Enabled");
            line("O/S : ", OperatingSystemText());
            line("Monitor Version : ", kMonitorVersion);
            line("Monitor Status : Enabled");
            line("Windows Running Time : ", RunningTimeText());
            line(kDashes);
        } else if (code == kMsgFileFollows) {
            const int n = twRVIP_SendFile(connection, filePath.c_str(), 0);
            if (n != 0)
                twRVLog_Write(1, 0, nullptr, kModule, "ServeConsoleRequest", "sissss", "Error ", n,
                              " occurred whilst sending file ", filePath,
                              " to the client at address ", clientAddress);
        }
    }
    twRVIP_GracefulClose(connection, shutdownTimeout);
}

void ResetConsoleRequestLog() { g_refusedFileLog.Reset(); }

}  // namespace twrv::console
