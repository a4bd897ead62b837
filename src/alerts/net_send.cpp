// Network message alerts and the monitoring-failure notice; see net_send.h.
#include "alerts/net_send.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "alerts/alert_records.h"
#include "alerts/email_alerts.h"
#include "alerts/placemarkers.h"
#include "alerts/recipients.h"
#include "console/console.h"
#include "platform/host.h"
#include "platform/ini.h"
#include "platform/terminals.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/reg_remote.h"
#include "twRVREG/twRVREG.h"

namespace twrv::alerts {
namespace {

constexpr const char* kFnFromFile = "SendNetworkMessageFromFile";
constexpr const char* kFnSend = "SendNetworkMessage";
constexpr const char* kFnFailure = "NotifyMonitoringFailure";

constexpr const char* kNoMemory = "Insufficient memory available to send network message";
constexpr const char* kNoMemoryProgress =
    "Error: Insufficient memory available to complete the request ...";
constexpr const char* kNoMemoryText = "Insufficient memory whilst generating alert text";
constexpr const char* kRepeated = "Repeated error detected and will be ignored";
constexpr const char* kActSending = "Sending network message alert for check ";
constexpr const char* kSendFailed1 = "Error: The network message could not be sent ...";
constexpr const char* kSendFailed2 =
    "Please check the user ID & that the Messenger service is running on both the ";
constexpr const char* kSendFailed3 = "server & target machine.";
constexpr const char* kUnableToSend = "Unable to send network message to ";
constexpr const char* kUnableToSend2 =
    ". Please check that the Messenger service is running on the specified machine. The result "
    "was ";
constexpr const char* kBadServer1 = "The \"NetSend Server\" setting \"";
constexpr const char* kBadServer2 =
    "\" is not a host name; the messages are sent from this machine";
constexpr const char* kFailureTitle = "Tarnwell/Ravelin Monitor Error";
constexpr const char* kFailureFormat1 = "Message from Tarnwell. ";
constexpr const char* kFailureFormat2 = ". Please check the local Tarnwell log file on server ";
constexpr const char* kFailureFormat3 =
    " for more information on this fault and adjust the configuration settings accordingly. One "
    "or more monitoring features have been disabled.";

constexpr const char* kFixedLayoutMark = "NONE";
constexpr const char* kDefaultRemoteShell = "ssh -o BatchMode=yes";
constexpr const char* kDefaultRemoteTool = "twrvmsg";
// The fixed layout is built in "MessageSize" + this many characters
// (terminator included); a longer text is cut there.
constexpr size_t kFixedTextExtra = 2705;

std::mutex g_textMutex;
std::optional<std::string> g_messageText;

std::string ContactsText(const char* name, size_t max) {
    std::string text;
    const std::string key = ContactsKeyPath();
    if (twRVREG_ReadText(key.c_str(), name, text, max + 1, nullptr) != kRegOk) return {};
    return text;
}

// "MessageText", read on first use and kept for the life of the process.
std::string CachedMessageText() {
    std::lock_guard<std::mutex> lock(g_textMutex);
    if (!g_messageText) {
        std::string text = ContactsText("MessageText", kMessageTextMax);
        g_messageText = text.empty() ? std::string(kFixedLayoutMark) : std::move(text);
    }
    return *g_messageText;
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Upper(x) == Upper(y); });
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [](char x, char y) { return Upper(x) == Upper(y); }) != text.end();
}

std::string ComputerName() {
    const std::string& name = state::Settings().computerName;
    return name.empty() ? platform::ComputerName() : name;
}

std::string EnvOr(const char* name, const char* def) {
    const char* v = std::getenv(name);
    return v && *v ? v : def;
}

// Where the messages are sent from: empty for this machine, otherwise the
// checked host of "NetSend Server".
std::string SendingServer() {
    const std::string setting = ContactsText("NetSend Server", kNetSendServerMax);
    if (setting.empty()) return {};
    std::string host;
    if (!reg::CleanRemoteHost(setting, host)) {
        twRVLog_Write(2, 0, nullptr, kNetSendModule, kFnSend, "sss", kBadServer1, setting,
                      kBadServer2);
        return {};
    }
    const std::string self = ComputerName();
    if (EqualsNoCase(host, self) || EqualsNoCase(host, "localhost") || host == "127.0.0.1")
        return {};
    return host;
}

// One name through the remote transport; 0 when delivered there.
int SendRemote(const std::string& host, const std::string& name, const std::string& text,
               std::string& why) {
    std::vector<std::string> argv =
        reg::SplitWords(EnvOr("TWRV_REMOTE_SHELL", kDefaultRemoteShell));
    argv.push_back(host);
    for (auto& w : reg::SplitWords(EnvOr("TWRV_REMOTE_TWRVMSG", kDefaultRemoteTool)))
        argv.push_back(w);
    argv.push_back(name);
    const reg::CommandResult r = reg::RunCommand(argv, text, kRemoteSendTimeLimitMs);
    if (r.spawnError != 0) {
        why = std::string("the remote transport could not be started: ") +
              std::strerror(r.spawnError);
        return r.spawnError;
    }
    if (r.timedOut) {
        why = "the remote transport timed out";
        return ETIMEDOUT;
    }
    if (r.exitCode == 0) return 0;
    why = r.err.substr(0, std::min<size_t>(r.err.size(), 300));
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return r.exitCode > 0 ? r.exitCode : EIO;
}

int SendAll(const std::string& text, std::string_view names, const net::ProgressSink& progress) {
    std::string first;
    NextListEntry(names, 0, first);
    if (first.empty()) return 1;
    const std::string server = SendingServer();
    const std::string header = NetworkMessageHeader(ComputerName(), AlertTimeText());

    std::string name;
    for (size_t pos = NextListEntry(names, 0, name); !name.empty();
         pos = NextListEntry(names, pos, name)) {
        std::string why;
        int result = 0;
        if (!platform::IsAccountName(name)) {
            why = "not an account name";
            result = EINVAL;
        } else if (server.empty()) {
            result = SendToLocalUser(name, header, text, &why);
        } else {
            result = SendRemote(server, name, text, why);
        }
        if (result == 0) continue;
        net::Progress(progress, kSendFailed1);
        net::Progress(progress, kSendFailed2);
        net::Progress(progress, kSendFailed3);
        twRVLog_Write(1, 0, nullptr, kNetSendModule, kFnSend, "sssl", kUnableToSend, name,
                      kUnableToSend2, static_cast<long>(result));
        if (!why.empty())
            twRVLog_Write(5, 0, nullptr, kNetSendModule, kFnSend, "sss", name, ": ", why);
    }
    return 1;
}

std::string FixedText(bool test, const std::string& computer, const ParamRecord& p,
                      const std::string& title, size_t size) {
    std::string t;
    t.reserve(1024 + p.message.size());
    t += test ? kTestHeading : kAlertHeading;
    t += " on server " + computer + " ...\n\n";
    t += p.message;
    t += "\n\nAdditional information follows ...\n\n";
    t += "Error/Check Performed: " + title + "\n";
    t += "Error Detected at: " + p.timeLogged + "\n";
    t += "Notification raised at: " + p.timeNow + "\n";
    t += "Error Source: " + p.source + "\n";
    t += "O/S Type: " + p.osName + "\n";
    t += "Latest Service Pack: " + p.servicePack + "\n\n";
    t += "If this should not be considered an error, the check value is incorrect or you do not "
         "wish to receive this notification, please edit the check using the Ravelin Monitor "
         "Configuration Utility.\n\n";
    if (t.size() > size - 1) t.resize(size - 1);
    return t;
}

int FromFile(const std::string& recordPath, const std::string* explicitNames,
             const net::ProgressSink& progress) {
    platform::ini::Document record;
    (void)platform::ini::Load(recordPath, record);
    const bool test = explicitNames != nullptr;
    std::string names;
    if (test) {
        names = *explicitNames;
    } else {
        const auto level = static_cast<uint32_t>(RecordNumber(record, "AlertLevel"));
        BuildRecipientList(level, kChannelNetSend, names, kRecipientListSize);
    }
    std::string first;
    NextListEntry(names, 0, first);
    if (first.empty()) return 1;

    ParamRecord params;
    (void)LoadParamRecord(recordPath, AlertTimeText(), params);
    const std::string title = RecordText(record, "ErrorTitle", kTitleBufferSize);
    const int errorType = static_cast<int>(RecordNumber(record, "ErrorType"));

    if (ContainsNoCase(params.message, "Tarnwell") &&
        ContainsNoCase(params.message, "has detected the following error")) {
        twRVLog_Write(2, 0, nullptr, kNetSendModule, kFnFromFile, "s", kRepeated);
        return 1;
    }

    const std::string custom = CachedMessageText();
    std::string text;
    if (!EqualsNoCase(custom, kFixedLayoutMark)) {
        try {
            if (SubstituteParamsForString_Dynamic(errorType, custom, text, params) != 1) return 0;
        } catch (const std::bad_alloc&) {
            twRVLog_Write(2, 0, nullptr, kNetSendModule, kFnFromFile, "s", kNoMemoryText);
            return 0;
        }
    } else {
        const long messageSize = std::max(0L, RecordNumber(record, "MessageSize"));
        text = FixedText(test, ComputerName(), params, title,
                         static_cast<size_t>(messageSize) + kFixedTextExtra);
    }
    ReportRunTimeActivity(console::kCompAlertNotify, "ss", kActSending, title);
    return SendAll(text, names, progress);
}

void NoMemory(const char* fn, const net::ProgressSink& progress) {
    twRVLog_Write(1, 0, nullptr, kNetSendModule, fn, "s", kNoMemory);
    try {
        net::Progress(progress, kNoMemoryProgress);
    } catch (...) {
    }
}

}  // namespace

std::string NetworkMessageHeader(std::string_view host, std::string_view timeText) {
    return "Message from the Ravelin Monitor on " + std::string(host) + " at " +
           std::string(timeText) + " ...";
}

int SendToLocalUser(std::string_view name, std::string_view header, std::string_view text,
                    std::string* why) {
    const platform::TerminalSendResult r = platform::SendToUserTerminals(name, header, text);
    if (r.delivered > 0) return 0;
    std::string reason;
    if (r.unknownUser) {
        reason = "no such local user";
    } else if (r.noUtmp) {
        reason = "the login records (" + platform::UtmpPath() +
                 ") cannot be read: " + std::strerror(r.error);
    } else if (r.refused > 0 && r.failed == 0) {
        reason = "every terminal of the user refuses messages";
    } else if (r.failed > 0) {
        reason = std::string("the user's terminal could not be written: ") + std::strerror(r.error);
    } else {
        reason = "the user is not logged on";
    }
    if (why) *why = reason;
    return r.error != 0 ? r.error : ENOENT;
}

int SendNetworkMessageFromFile(const std::string& recordPath, const std::string* explicitNames,
                               const net::ProgressSink& progress) {
    try {
        return FromFile(recordPath, explicitNames, progress);
    } catch (...) {
        NoMemory(kFnFromFile, progress);
    }
    return 0;
}

int SendNetworkMessage(std::string_view /*title*/, const std::string& text, std::string_view names,
                       const net::ProgressSink& progress) {
    try {
        return SendAll(text, names, progress);
    } catch (...) {
        NoMemory(kFnSend, progress);
    }
    return 0;
}

void NotifyMonitoringFailure(const std::string& reason) {
    try {
        std::string text =
            kFailureFormat1 + reason + kFailureFormat2 + ComputerName() + kFailureFormat3;
        if (text.size() > kMonitoringFailureTextMax) text.resize(kMonitoringFailureTextMax);
        std::string names;
        if (BuildRecipientList(1, kChannelNetSend, names, kRecipientListSize) > 0)
            SendNetworkMessage(kFailureTitle, text, names);
        std::string addresses;
        if (BuildRecipientList(1, kChannelEMail, addresses, kRecipientListSize) > 0)
            SendEMailMessage(kFailureTitle, kFailureTitle, text, addresses);
    } catch (...) {
        twRVLog_Write(1, 0, nullptr, kNetSendModule, kFnFailure, "s", kNoMemory);
    }
}

int NetSendAlertChannel(const std::string& recordPath) {
    return SendNetworkMessageFromFile(recordPath, nullptr, {});
}

void ResetNetSendTextCache() {
    std::lock_guard<std::mutex> lock(g_textMutex);
    g_messageText.reset();
}

}  // namespace twrv::alerts
