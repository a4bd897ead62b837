// The console feed: the registry of known consoles, the pushes to them and
// the run-time activity lines.
//
// One lock guards the whole registry: the console client list lock of the
// monitor state (recursive). ManageConsoleClient holds it for the whole of an
// operation, network sends of a broadcast included, so registrations, cache
// operations and broadcasts never interleave. ReportRunTimeActivity only
// tries it: while another thread holds it the line is dropped, never queued,
// so no thread ever waits for the lock on account of an activity line. A
// line reported by the thread that holds the lock (from inside a registry
// operation) is sent at once.
//
// Each push opens a fresh connection to the console's own listening port
// and closes it; nothing is read back. A console that cannot be reached or
// written to kMaxFailedPushes times in a row leaves the table. Connects are
// bounded by SetConsoleConnectLimitSeconds (3 s by default), so a broadcast
// to consoles that are gone costs a caller at most that per console.
//
// What one client can make the monitor spend is bounded: at most
// kMaxConsolesPerAddress consoles per address, and at most
// PushRate::kPushes activity pushes a second to each console, fewer when
// more than kFeedPushesPerSecond / kPushes consoles share the feed (the lines
// beyond are dropped, counted, and the next line sent says how many).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "twRVLog/twRVLog.h"

namespace twrv::console {

// Component numbers of the activity feed.
inline constexpr int kCompAlertEngine = 1;
inline constexpr int kCompPerformance = 4;
inline constexpr int kCompAlertNotify = 12;
inline constexpr int kCompWebServer = 13;
inline constexpr int kCompSummary = 14;
inline constexpr int kCompDelayedAlertNotify = 19;
inline constexpr int kCompMainServer = 21;
inline constexpr int kCompConsoleHandler = 22;

// ManageConsoleClient operations.
inline constexpr int kOpRegister = 5;
inline constexpr int kOpFind = 7;
inline constexpr int kOpAlertToAll = 8;
inline constexpr int kOpShutDown = 9;
inline constexpr int kOpStoppingToAll = 15;
inline constexpr int kOpLoadCache = 19;
inline constexpr int kOpSaveCache = 20;
inline constexpr int kOpStartedToAll = 21;
inline constexpr int kOpRunTimeOn = 23;
inline constexpr int kOpRunTimeOff = 24;
inline constexpr int kOpActivityLine = 25;
inline constexpr int kOpRegisterAgain = 26;

// Message codes the monitor sends.
inline constexpr int kMsgReply = 0;
inline constexpr int kMsgNotSupported = 1;
inline constexpr int kMsgRegistrationError = 2;
inline constexpr int kMsgAlert = 8;
inline constexpr int kMsgAccessDenied = 14;
inline constexpr int kMsgStopping = 15;
inline constexpr int kMsgFileNotFound = 17;
inline constexpr int kMsgFileFollows = 18;
inline constexpr int kMsgStarted = 21;
inline constexpr int kMsgActivity = 25;

// The product name every push carries after the computer name.
inline constexpr const char* kProductName = "Tarnwell Ravelin Performance Monitor";
// Longest activity line.
inline constexpr size_t kActivityLineMax = 999;
// Most consoles the table holds; a registration beyond it is answered with
// the registration error (code 2).
inline constexpr size_t kMaxConsoles = 1000;
// Most consoles registered from one address; a registration beyond it is
// answered with the registration error too.
inline constexpr size_t kMaxConsolesPerAddress = 8;
// Pushes in a row that may fail before a console leaves the table.
inline constexpr int kMaxFailedPushes = 3;

// 1 when a line was sent, 0 when it was dropped.
int ReportRunTimeActivityV(int component, std::string_view types,
                           std::span<const twrv::log::LogArg> args);

// 1/0 as each operation gives it.
int ManageConsoleClient(int operation, const char* address, unsigned long port,
                        const char* text1, const char* text2, const char* text3);

// Connects to a console's port and sends one message. 1 sent, 0 not.
int NotifyConsoleMessage(const std::string& address, unsigned long port,
                         const std::string& message);
// Sends a message on an open connection; port 0 leaves the port out of the
// failure line. 1 sent, 0 not.
int SendConsoleMessageToClient(uint32_t* connection, const std::string& message,
                               const std::string& address, unsigned long port);

// The name of an activity component ("" for numbers that name nothing).
std::string_view ComponentName(int component);

// What a test or the console program needs to see of the table.
struct ConsoleEntry {
    std::string address;
    unsigned long port = 0;
    int runTime = 0;
    uint32_t lastContact = 0;
};
std::vector<ConsoleEntry> KnownConsoles();
int RunTimeConsoleCount();

// The cache file: "<home>/PRF-Console.dat".
std::string ConsoleCachePath();

// Bound of each connect to a console (seconds, at least 1).
void SetConsoleConnectLimitSeconds(int seconds);

// Empties the table and forgets the settings read on first use and the
// rate-limited log lines (tests).
void ResetConsoleRegistry();

}  // namespace twrv::console

template <typename... A>
int ReportRunTimeActivity(int component, twrv::log::LogTypesFor<A...> types, const A&... a) {
    const std::array<twrv::log::LogArg, sizeof...(A)> args{twrv::log::LogArg(a)...};
    return twrv::console::ReportRunTimeActivityV(component, types.text, args);
}
