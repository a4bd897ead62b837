// The registry of known consoles, the pushes to them and the activity feed;
// see console.h.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <list>
#include <mutex>
#include <new>

#include "console/console.h"
#include "console/console_limits.h"
#include "console/console_message.h"
#include "console/console_requests.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "state/monitor_state.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::console {
namespace {

constexpr const char* kModule = "twRVConsoleHandler";
constexpr const char* kFnManage = "ManageConsoleClient";

// Texts of the registry.
constexpr const char* kRegisterReceived = "Register/re-register request received from client ";
constexpr const char* kNotifyingEvent = "Notifying all connected Consoles of event";
constexpr const char* kBeingStopped = "*** The Ravelin Monitor is being stopped ***";
constexpr const char* kNotifyingStopping =
    "Notifying all connected Consoles that monitor is stopping";
constexpr const char* kSavingCache = "Saving known clients to cache";
constexpr const char* kHasStarted = "*** The Ravelin Monitor has started/restarted ***";
constexpr const char* kNoRtEntry = "Cannot locate client entry for RT request";
constexpr const char* kCheckingClient = "Checking for connectivity to/from client ";
constexpr const char* kNoMemoryMessage = "Insufficient memory available to generate message";
constexpr const char* kNoMemoryRecord = "Insufficient memory available to allocate structure";
constexpr const char* kTableFull =
    "The console table is full. The registration request is refused from client ";
constexpr const char* kAddressFull = "The registration request is refused from client ";
constexpr const char* kAddressFullTail = " consoles are registered from this address already";
constexpr const char* kRemoved = "Console client ";
constexpr const char* kRemovedTail = " is removed from the table: the last messages to it failed";

constexpr size_t kAddressMax = 31;
constexpr size_t kCacheLineMax = 259;
constexpr int kConsolePurpose = 1;
const std::string kDashes(136, '-');

struct ConsoleClient {
    std::string address;
    unsigned long port = 0;
    int runTime = 0;
    uint32_t lastContact = 0;
    int failedPushes = 0;         // in a row; reset by a push that went out
    PushRate feedRate;            // the activity pushes of the last second
    unsigned long feedDropped = 0;  // activity lines the rate left out since the last push
};

// Everything below is guarded by the console client list lock; the two
// atomics mirror the run-time count and the started flag so that an activity
// line nobody wants is dropped without touching the lock.
std::list<ConsoleClient> g_clients;
int g_runTimeCount = 0;
bool g_started = false;
std::atomic<int> g_runTimeMirror{0};
std::atomic<bool> g_startedMirror{false};
std::atomic<int> g_dateFormat{-1};  // -1 until read
std::atomic<int> g_connectLimit{3};
LogLimit g_tableFullLog;
LogLimit g_addressFullLog;

std::recursive_mutex& ListLock() { return state::Locks().consoleClientList; }

void SetRunTimeCount(int n) {
    g_runTimeCount = n < 0 ? 0 : n;
    g_runTimeMirror.store(g_runTimeCount, std::memory_order_relaxed);
}

void SetStarted(bool on) {
    g_started = on;
    g_startedMirror.store(on, std::memory_order_relaxed);
}

// Addresses are kept as they were first reported, at most 31 characters,
// and compared in any case.
bool SameAddress(const ConsoleClient& c, std::string_view address) {
    address = address.substr(0, kAddressMax);
    return c.address.size() == address.size() &&
           strncasecmp(c.address.c_str(), address.data(), address.size()) == 0;
}

std::list<ConsoleClient>::iterator Find(std::string_view address, unsigned long port) {
    for (auto it = g_clients.begin(); it != g_clients.end(); ++it)
        if (it->port == port && SameAddress(*it, address)) return it;
    return g_clients.end();
}

// Consoles registered from one address, whatever their ports.
size_t ConsolesAt(std::string_view address) {
    size_t n = 0;
    for (const ConsoleClient& c : g_clients)
        if (SameAddress(c, address)) ++n;
    return n;
}

// The console for (address, port), appended when new; end() when the table
// cannot take it.
std::list<ConsoleClient>::iterator FindOrAppend(std::string_view address, unsigned long port) {
    auto it = Find(address, port);
    if (it != g_clients.end()) return it;
    // Both refusals can be asked for as fast as a client can connect, so
    // each is logged at most once a minute, with the count left out.
    unsigned long left = 0;
    if (g_clients.size() >= kMaxConsoles) {
        if (g_tableFullLog.Allow(platform::GetClock().TickMs(), left))
            twRVLog_Write(1, 0, nullptr, kModule, kFnManage, "sss", kTableFull, address,
                          LeftOutNote(left));
        return g_clients.end();
    }
    if (ConsolesAt(address) >= kMaxConsolesPerAddress) {
        if (g_addressFullLog.Allow(platform::GetClock().TickMs(), left))
            twRVLog_Write(1, 0, nullptr, kModule, kFnManage, "ssslss", kAddressFull, address,
                          ": ", static_cast<long>(kMaxConsolesPerAddress), kAddressFullTail,
                          LeftOutNote(left));
        return g_clients.end();
    }
    try {
        ConsoleClient c;
        c.address = std::string(address.substr(0, kAddressMax));
        c.port = port;
        g_clients.push_back(std::move(c));
    } catch (const std::bad_alloc&) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnManage, "s", kNoMemoryRecord);
        return g_clients.end();
    }
    return std::prev(g_clients.end());
}

void Remove(std::list<ConsoleClient>::iterator it) {
    if (it->runTime) SetRunTimeCount(g_runTimeCount - 1);
    g_clients.erase(it);
}

void Activity(std::string_view a, std::string_view b = {}) {
    ReportRunTimeActivity(kCompConsoleHandler, "ss", a, b);
}

std::string PushBody(std::initializer_list<std::string_view> tail) {
    std::string body = state::Settings().computerName;
    body += "##";
    body += kProductName;
    for (std::string_view t : tail) {
        body += "##";
        body += t;
    }
    return body;
}

bool BuildMessage(std::string& message, int code, const std::string& body) {
    try {
        return GenerateOutboundConsoleMessage(message, code, body) == 1;
    } catch (const std::bad_alloc&) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnManage, "s", kNoMemoryMessage);
        return false;
    }
}

// Pushes one message to a console and moves to the next one. A console
// leaves the table after kMaxFailedPushes failures in a row, so one lost
// connection does not cost a console its registration, and one that is
// gone costs at most that many connects.
std::list<ConsoleClient>::iterator Push(std::list<ConsoleClient>::iterator it,
                                        const std::string& message) {
    if (NotifyConsoleMessage(it->address, it->port, message)) {
        it->failedPushes = 0;
        return std::next(it);
    }
    if (++it->failedPushes < kMaxFailedPushes) return std::next(it);
    twRVLog_Write(1, 0, nullptr, kModule, kFnManage, "ssls", kRemoved, it->address + " on port ",
                  static_cast<long>(it->port), kRemovedTail);
    auto gone = it++;
    Remove(gone);
    return it;
}

// Sends one message to every console, in list order.
int Broadcast(int code, const std::string& body) {
    std::string message;
    if (!BuildMessage(message, code, body)) return 0;
    for (auto it = g_clients.begin(); it != g_clients.end();) it = Push(it, message);
    return 1;
}

// An activity line that also says how many lines before it were dropped,
// within the line's limit (the line itself is cut to make room).
std::string WithDroppedNote(std::string_view line, unsigned long dropped) {
    const std::string note = "   (" + std::to_string(dropped) + " activity lines dropped)";
    if (line.size() + note.size() <= kActivityLineMax) return std::string(line) + note;
    std::string cut(line.substr(0, kActivityLineMax - note.size() - 3));
    return cut + "..." + note;
}

// Sends an activity line to the consoles on the feed, each within its rate
// (its share of the feed's budget, at most PushRate::kPushes a second):
// a line beyond it is dropped and counted, and the next line that goes to
// that console says how many it missed.
int FeedBroadcast(std::string_view line) {
    // Built on the first push only: past its budget the feed drops most
    // lines for every console, and a dropped line costs only the count.
    std::string message;
    const uint32_t now = platform::GetClock().TickMs();
    const unsigned limit = FeedLimitPerConsole(static_cast<size_t>(g_runTimeCount));
    for (auto it = g_clients.begin(); it != g_clients.end();) {
        if (!it->runTime) {
            ++it;
            continue;
        }
        if (!it->feedRate.Take(now, limit)) {
            ++it->feedDropped;
            ++it;
            continue;
        }
        if (it->feedDropped == 0) {
            if (message.empty() &&
                !BuildMessage(message, kMsgActivity, PushBody({" ", " ", line})))
                return 0;
            it = Push(it, message);
            continue;
        }
        std::string noted;
        if (!BuildMessage(noted, kMsgActivity,
                          PushBody({" ", " ", WithDroppedNote(line, it->feedDropped)})))
            return 0;
        it->feedDropped = 0;
        it = Push(it, noted);
    }
    return 1;
}

int Register(const char* address, unsigned long port) {
    const std::string_view a = address ? address : "";
    Activity(kRegisterReceived, a);
    auto it = FindOrAppend(a, port);
    if (it == g_clients.end()) return 0;
    it->lastContact = platform::GetClock().TickMs();
    return 1;
}

int RunTimeOn(const char* address, unsigned long port) {
    auto it = FindOrAppend(address ? address : "", port);
    if (it == g_clients.end()) return 0;
    it->lastContact = platform::GetClock().TickMs();
    // A console asking twice is counted once, so the count always equals
    // the consoles on the feed.
    if (!it->runTime) {
        it->runTime = 1;
        SetRunTimeCount(g_runTimeCount + 1);
    }
    return 1;
}

int RunTimeOff(const char* address, unsigned long port) {
    auto it = Find(address ? address : "", port);
    if (it == g_clients.end()) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnManage, "s", kNoRtEntry);
        return 0;
    }
    if (it->runTime) {
        it->runTime = 0;
        SetRunTimeCount(g_runTimeCount - 1);
    }
    return 1;
}

int SaveCache() {
    Activity(kSavingCache);
    // A cache that cannot be written is skipped without a message; it is
    // replaced whole, so a reader never sees half of it.
    const std::string path = ConsoleCachePath();
    const std::string temp = path + ".tmp";
    std::string text;
    for (const ConsoleClient& c : g_clients)
        text += c.address + "," + std::to_string(c.port) + "\n";
    unlink(temp.c_str());
    platform::UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                               0600));
    if (!fd) return 1;
    const bool written = platform::WriteAll(fd.Get(), text);
    fd.Reset();
    if (!written || rename(temp.c_str(), path.c_str()) != 0) unlink(temp.c_str());
    return 1;
}

int LoadCache() {
    std::ifstream in(ConsoleCachePath(), std::ios::binary);
    if (!in) return 1;  // no cache yet
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kCacheLineMax) line.resize(kCacheLineMax);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const std::string address = line.substr(0, comma);
        const std::string rest = line.substr(comma + 1);
        const size_t comma2 = rest.find(',');
        const auto port = PositiveNumber(rest.substr(0, comma2));
        if (!port || *port > 65535 || address.empty()) continue;
        const bool runTime = comma2 != std::string::npos &&
                             strcasecmp(rest.substr(comma2 + 1).c_str(), "RTActivity") == 0;
        Activity(kCheckingClient, address);
        uint32_t probe = 0;
        if (twRVIP_Connect(&probe, address.c_str(), static_cast<unsigned>(*port), kConsolePurpose,
                           "", g_connectLimit.load()) != 0)
            continue;
        twRVIP_Close(&probe);
        Register(address.c_str(), *port);
        if (runTime) RunTimeOn(address.c_str(), *port);
    }
    return 1;
}

int StartedToAll() {
    Broadcast(kMsgStarted, PushBody({}));
    SetStarted(true);
    Activity(kDashes);
    Activity(kHasStarted);
    Activity(kDashes);
    return 1;
}

int ShutDown() {
    SaveCache();
    Activity(kBeingStopped);
    SetStarted(false);
    g_clients.clear();
    SetRunTimeCount(0);
    return 1;
}

std::string DateText() {
    int format = g_dateFormat.load(std::memory_order_relaxed);
    if (format < 0) {
        long value = 1;
        const long def = 1;
        twRVREG_ReadNumber(kProductKey, "DateFormat", &value, &def);
        format = value == 0 ? 1 : static_cast<int>(value);
        g_dateFormat.store(format, std::memory_order_relaxed);
    }
    const platform::LocalTime t = platform::GetClock().Local();
    char text[32];
    const int first = format == 1 ? t.day : t.month;
    const int second = format == 1 ? t.month : t.day;
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d.%02d", first, second,
                  t.year % 100, t.hour, t.minute, t.second);
    return text;
}

// Appends a piece, cutting it so that the line ends with "..." within the
// limit; false once the line is full.
bool AppendCut(std::string& line, std::string_view piece) {
    if (line.size() + piece.size() <= kActivityLineMax) {
        line += piece;
        return true;
    }
    const size_t room = kActivityLineMax > line.size() + 3 ? kActivityLineMax - line.size() - 3 : 0;
    line += piece.substr(0, room);
    line += "...";
    if (line.size() > kActivityLineMax) line.resize(kActivityLineMax);
    return false;
}

}  // namespace

std::string_view ComponentName(int component) {
    switch (component) {
    case kCompAlertEngine: return "Alert Engine";
    case kCompPerformance: return "Performance Monitor";
    case kCompAlertNotify: return "Alert/Notify";
    case kCompWebServer: return "Web Server";
    case kCompSummary: return "Summary";
    case kCompDelayedAlertNotify: return "Delayed Alert/Notify";
    case kCompMainServer: return "Main Server";
    case kCompConsoleHandler: return "Console Handler";
    default: break;
    }
    // The other numbers belong to monitors this build does not carry.
    return "";
}

int SendConsoleMessageToClient(uint32_t* connection, const std::string& message,
                               const std::string& address, unsigned long port) {
    const int n = twRVIP_SendText(connection, message, ip::kSendWaitAll);
    if (n == 0) return 1;
    if (port != 0)
        twRVLog_Write(1, 0, nullptr, kModule, "SendConsoleMessageToClient", "slsssl",
                      "TCP/IP error ", n, " occurred when sending reply to ", address,
                      " on port ", static_cast<long>(port));
    else
        twRVLog_Write(1, 0, nullptr, kModule, "SendConsoleMessageToClient", "slss",
                      "TCP/IP error ", n, " occurred when sending reply to ", address);
    return 0;
}

int NotifyConsoleMessage(const std::string& address, unsigned long port,
                         const std::string& message) {
    uint32_t connection = 0;
    const int n = twRVIP_Connect(&connection, address.c_str(), static_cast<unsigned>(port),
                                 kConsolePurpose, "", g_connectLimit.load());
    if (n != 0) {
        twRVLog_Write(1, 0, nullptr, kModule, "NotifyConsoleMessage", "ssslsi",
                      "Unable to send console message to client ", address, " on port ",
                      static_cast<long>(port), ". Cannot connect to the client. Error ", n);
        return 0;
    }
    const int sent = SendConsoleMessageToClient(&connection, message, address, port);
    twRVIP_Close(&connection);
    return sent;
}

int ManageConsoleClient(int operation, const char* address, unsigned long port, const char* text1,
                        const char* text2, const char* text3) {
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    try {
        switch (operation) {
        case kOpRegister:
        case kOpRegisterAgain:
            return Register(address, port);
        case kOpFind: {
            auto it = Find(address ? address : "", port);
            if (it == g_clients.end()) return 0;
            it->lastContact = platform::GetClock().TickMs();
            return 1;
        }
        case kOpAlertToAll:
            Activity(kNotifyingEvent);
            return Broadcast(kMsgAlert,
                             PushBody({text1 ? text1 : "", text2 ? text2 : "", text3 ? text3 : ""}));
        case kOpShutDown:
            return ShutDown();
        case kOpStoppingToAll:
            Activity(kNotifyingStopping);
            return Broadcast(kMsgStopping, PushBody({}));
        case kOpLoadCache:
            return LoadCache();
        case kOpSaveCache:
            return SaveCache();
        case kOpStartedToAll:
            return StartedToAll();
        case kOpRunTimeOn:
            return RunTimeOn(address, port);
        case kOpRunTimeOff:
            return RunTimeOff(address, port);
        case kOpActivityLine:
            return FeedBroadcast(text1 ? text1 : "");
        default:
            return 0;
        }
    } catch (const std::bad_alloc&) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnManage, "s", kNoMemoryMessage);
        return 0;
    }
}

int ReportRunTimeActivityV(int component, std::string_view types,
                           std::span<const twrv::log::LogArg> args) {
    // Nobody on the feed: dropped without touching the lock.
    if (g_runTimeMirror.load(std::memory_order_relaxed) == 0 ||
        !g_startedMirror.load(std::memory_order_relaxed))
        return 0;
    std::unique_lock<std::recursive_mutex> guard(ListLock(), std::try_to_lock);
    if (!guard.owns_lock()) return 0;
    if (state::Settings().enableConsoleSupport != 1 || !g_started || g_runTimeCount == 0)
        return 0;
    try {
        std::string line = DateText();
        line += "   [";
        line += ComponentName(component);
        line += "]   ";
        size_t next = 0;
        for (char type : types) {
            if (type != 's' && type != 'i' && type != 'l') continue;
            if (next >= args.size()) break;
            const log::LogArg& a = args[next++];
            const std::string piece = a.IsText() ? std::string(a.Text()) : std::to_string(a.Number());
            if (!AppendCut(line, piece)) break;
        }
        ManageConsoleClient(kOpActivityLine, nullptr, 0, line.c_str(), nullptr, nullptr);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

std::vector<ConsoleEntry> KnownConsoles() {
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    std::vector<ConsoleEntry> out;
    for (const ConsoleClient& c : g_clients)
        out.push_back({c.address, c.port, c.runTime, c.lastContact});
    return out;
}

int RunTimeConsoleCount() {
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    return g_runTimeCount;
}

std::string ConsoleCachePath() { return state::Settings().home + "/PRF-Console.dat"; }

void SetConsoleConnectLimitSeconds(int seconds) { g_connectLimit.store(seconds < 1 ? 1 : seconds); }

void ResetConsoleRegistry() {
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    g_clients.clear();
    SetRunTimeCount(0);
    SetStarted(false);
    g_dateFormat.store(-1);
    g_tableFullLog.Reset();
    g_addressFullLog.Reset();
    ResetConsoleRequestLog();
}

}  // namespace twrv::console
