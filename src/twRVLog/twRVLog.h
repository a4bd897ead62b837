// twRVLog: the log service both programs call for all diagnostic output.
//
// A log line is written as one write(2) on an O_APPEND descriptor, so lines
// from any number of threads (and of both programs sharing a file) never
// interleave. Each line carries the local time to the millisecond, the
// kernel thread id, the level, the module, the function and the message:
//
//   2026-12-18 09:47:10.123 [12345] 3 twRVPerf ServiceMain: text...
//
// The message is built from typed pieces described by a type string: one
// letter per value, "s" text, "l" long, "i" integer. The values are joined
// with nothing between them. The type string of every call is checked when
// the call is compiled (LogTypes): a letter too many or too few, or a letter
// that does not match its value's kind, does not compile, so no value is
// ever left out of a line. The templates below turn each value into a
// LogArg; WriteLine and WriteEvent are the unchecked forms underneath.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace twrv::log {

// One typed piece of a message.
class LogArg {
public:
    LogArg(const char* s) : isText_(true), text_(s ? s : "(null)") {}
    LogArg(std::string_view s) : isText_(true), text_(s) {}
    LogArg(const std::string& s) : isText_(true), text_(s) {}
    template <std::integral T>
    LogArg(T v) : isText_(false), number_(static_cast<long long>(v)) {}

    bool IsText() const { return isText_; }
    std::string_view Text() const { return text_; }
    long long Number() const { return number_; }

private:
    bool isText_;
    std::string_view text_;
    long long number_ = 0;
};

// What a value of a log call is: text ("s") or a whole number ("l", "i").
template <typename T>
inline constexpr bool kIsLogText =
    std::is_convertible_v<const T&, std::string_view> ||
    std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>;
template <typename T>
inline constexpr bool kIsLogNumber = std::integral<T> && !std::is_same_v<T, bool> &&
                                     !std::is_same_v<T, char>;

// True when the letters name the values of types A... one by one: as many
// letters as values, "s" for each text, "l" or "i" for each whole number.
template <typename... A>
constexpr bool LogTypesMatch(std::string_view letters) {
    constexpr bool kText[] = {kIsLogText<A>..., false};
    constexpr bool kNumber[] = {kIsLogNumber<A>..., false};
    if (letters.size() != sizeof...(A)) return false;
    for (size_t i = 0; i < letters.size(); ++i) {
        const char t = letters[i];
        const bool fits = t == 's' ? kText[i] : (t == 'l' || t == 'i') ? kNumber[i] : false;
        if (!fits) return false;
    }
    return true;
}

// Called only when a type string does not match its values; being no
// constant expression, it turns the mismatch into a compile error that
// names it.
void LogTypeStringDoesNotMatchItsValues();

// The type string of a call with values of types A...: built only from a
// string literal, at compile time, and only when LogTypesMatch.
template <typename... A>
struct LogTypes {
    template <size_t N>
    consteval LogTypes(const char (&letters)[N]) : text(letters, N - 1) {
        if (!LogTypesMatch<A...>(text)) LogTypeStringDoesNotMatchItsValues();
    }
    std::string_view text;
};

// The type string parameter of a checked call: the values' types are taken
// from the values, never from the string.
template <typename... A>
using LogTypesFor = LogTypes<std::type_identity_t<A>...>;

// Joins the values as the type string describes them.
std::string FormatMessage(std::string_view types, std::span<const LogArg> args);

void WriteLine(int level, int display, void* owner, std::string_view module,
               std::string_view function, std::string_view types,
               std::span<const LogArg> args);
void WriteEvent(int level, std::string_view module, std::string_view function,
                std::string_view types, std::span<const LogArg> args);

// Shows a message to the person at the screen (display flag 1). The monitor
// never sets one; the configuration utility installs its message box here.
using DisplayHook = std::function<void(void* owner, const std::string& text)>;
void SetDisplayHook(DisplayHook hook);

// A console that follows the log (the monitor's trace mode): every line of a
// level up to `level` is handed to the hook as well, whatever level the file
// is written at; kEchoFileLevel follows exactly the lines the file gets. An
// empty hook follows nothing.
using EchoHook = std::function<void(int level, const std::string& message)>;
inline constexpr int kEchoFileLevel = -1;
void SetEchoHook(int level, EchoHook hook);

// Where the log goes before twRVLog_SetFile is called: TWLRV.LOG in the
// instance's log directory. The file and its directory are created whenever
// they are missing, at the first line and after either was removed; a line
// that no file can take goes to syslog (see SetStderrFallback).
std::string DefaultLogPath();
// The file lines are being written to now (for tests and diagnostics).
std::string CurrentLogPath();
int CurrentLevel();

// Sends event lines to syslog as well (the default), and the lines no file
// can take. Tests switch it off so that they do not fill the machine's
// journal.
void SetSyslogEnabled(bool on);

// Lines no file can take go to standard error instead of syslog. Off by
// default, so that the service never writes there; a program run at a
// terminal may switch it on.
void SetStderrFallback(bool on);

// How often the file is checked for having been moved away (rotation);
// 100 ms unless a test wants every line checked (0).
void SetRotationCheckInterval(int milliseconds);

// Lines that come in bursts (a refusal under load, a channel failing during
// an outage): the first line of a text within a minute is written; the same
// text again within that minute is only counted, and its first line after
// the minute is written with " (and N more like it)". Texts are told apart
// by module, function and message; when too many differ at once, lines are
// written as they come. Returns the message to write, or "" to hold it back.
std::string SummariseRepeat(std::string_view module, std::string_view function,
                            std::string message);
// Forgets the counted lines (tests).
void ResetRepeatSummaries();
inline constexpr uint64_t kRepeatWindowSeconds = 60;

// Formats one complete line as it is written to the file (without the
// newline); exposed so that tests and benchmarks can check the layout.
std::string FormatLine(int level, std::string_view module, std::string_view function,
                       std::string_view message);

}  // namespace twrv::log

// Write a log line: written when level <= the set level.
template <typename... A>
void twRVLog_Write(int level, int display, void* owner, const char* module,
                   const char* function, twrv::log::LogTypesFor<A...> types, const A&... a) {
    const std::array<twrv::log::LogArg, sizeof...(A)> args{twrv::log::LogArg(a)...};
    twrv::log::WriteLine(level, display, owner, module, function, types.text, args);
}

// Write an event: to the log file whatever the level, and to syslog.
template <typename... A>
void twRVLog_Event(int level, const char* module, const char* function,
                   twrv::log::LogTypesFor<A...> types, const A&... a) {
    const std::array<twrv::log::LogArg, sizeof...(A)> args{twrv::log::LogArg(a)...};
    twrv::log::WriteEvent(level, module, function, types.text, args);
}

// Write a log line that may repeat in bursts: identical lines within a
// minute are written once, with their count (see SummariseRepeat).
template <typename... A>
void twRVLog_WriteSummarised(int level, const char* module, const char* function,
                             twrv::log::LogTypesFor<A...> types, const A&... a) {
    const std::array<twrv::log::LogArg, sizeof...(A)> args{twrv::log::LogArg(a)...};
    const std::string message = twrv::log::SummariseRepeat(
        module, function, twrv::log::FormatMessage(types.text, args));
    if (!message.empty()) twRVLog_Write(level, 0, nullptr, module, function, "s", message);
}

// Set the log file: non-zero when accepted. A relative name is placed in the
// instance's log directory. On refusal logging goes on to the previous file.
int twRVLog_SetFile(const char* fileName);

// Set the log level: lines whose level is above it are not written.
void twRVLog_SetLevel(int level);
