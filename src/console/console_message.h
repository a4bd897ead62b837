// The console wire format, shared by the monitor and the console program:
//
//   CSL##<length>##<number>##<field>##<field>...
//
// <length> counts the whole message, marker and its own digits included;
// <number> is a request number (console to monitor) or a message code
// (monitor to console); the last field runs to the end of the message.
// Nothing here touches a socket.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twrv::console {

// Longest length field that is read (longer ones are not numeric).
inline constexpr size_t kLengthFieldMax = 49;
// Longest field of an inbound request; longer fields are cut to it.
inline constexpr size_t kFieldMax = 999;

// What the length field of a message received so far says.
enum class LengthState {
    kIncomplete,  // fewer bytes than the length, or the field still arriving
    kComplete,    // at least as many bytes as the length
    kMalformed,   // the field is complete but 0 or not a number: it never will be
};
LengthState ConsoleLengthState(std::string_view received);

// 1 when the message is complete, 0 when not yet. A length field that is 0
// or not a number is logged ("Inbound message length is not numeric") and
// answers 0: the caller logs it once per request by using ConsoleLengthState.
int CheckCompleteConsoleMessage(std::string_view received);

// Builds "CSL##<length>##<code>##<body>" with the length counted exactly.
// 1, or 0 after logging when the memory for it cannot be had.
int GenerateOutboundConsoleMessage(std::string& out, int code, std::string_view body);

// The stated length of a message (nullopt when the field is missing, 0 or not
// a number).
std::optional<size_t> ConsoleMessageLength(std::string_view message);

// Splits a message into its fields after the marker: length, number and the
// body's fields, "##" apart. A message without the marker gives nothing.
std::vector<std::string_view> SplitConsoleFields(std::string_view message);

// A decimal number of 1 to 9 digits that is not 0 (what the numeric fields of
// a request must be).
std::optional<unsigned long> PositiveNumber(std::string_view field);

}  // namespace twrv::console
