// The console feed: run-time activity lines and the console client registry.
//
// ReportRunTimeActivity never waits. Until consoles can register, every line
// is dropped (result 0), exactly as when no console asked for the feed, and
// ManageConsoleClient's broadcasts reach nobody.
#pragma once

#include <array>
#include <span>
#include <string_view>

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
inline constexpr int kOpRegisterAgain = 26;
inline constexpr int kOpActivityLine = 25;

// 1 when a line was sent, 0 when it was dropped.
int ReportRunTimeActivityV(int component, std::string_view types,
                           std::span<const twrv::log::LogArg> args);

// 1/0 as each operation gives it.
int ManageConsoleClient(int operation, const char* address, unsigned long port,
                        const char* text1, const char* text2, const char* text3);

}  // namespace twrv::console

template <typename... A>
int ReportRunTimeActivity(int component, const char* types, const A&... a) {
    const std::array<twrv::log::LogArg, sizeof...(A)> args{twrv::log::LogArg(a)...};
    return twrv::console::ReportRunTimeActivityV(component, types, args);
}
