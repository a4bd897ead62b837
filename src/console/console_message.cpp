// The console wire format; see console_message.h.
#include "console/console_message.h"

#include <new>

#include "twRVLog/twRVLog.h"

namespace twrv::console {
namespace {

constexpr const char* kSharedModule = "twRVConsoleShared";
constexpr const char* kLengthNotNumeric = "Inbound message length is not numeric";
constexpr const char* kNoMemory = "Insufficient memory available to build message";
constexpr std::string_view kSeparator = "##";
constexpr size_t kMarkerLength = 5;  // "CSL##"

bool HasMarker(std::string_view m) {
    return m.size() >= kMarkerLength && (m[0] | 0x20) == 'c' && (m[1] | 0x20) == 's' &&
           (m[2] | 0x20) == 'l' && m.substr(3, 2) == kSeparator;
}

}  // namespace

std::optional<unsigned long> PositiveNumber(std::string_view field) {
    if (field.empty() || field.size() > 9) return std::nullopt;
    unsigned long n = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (n == 0) return std::nullopt;
    return n;
}

LengthState ConsoleLengthState(std::string_view received) {
    if (received.size() < kMarkerLength) return LengthState::kIncomplete;
    const std::string_view rest = received.substr(kMarkerLength);
    const size_t end = rest.find(kSeparator);
    if (end == std::string_view::npos) {
        // The field may still be arriving, unless it is already plainly wrong.
        if (rest.size() > kLengthFieldMax) return LengthState::kMalformed;
        for (char c : rest)
            if (c < '0' || c > '9') return LengthState::kMalformed;
        return LengthState::kIncomplete;
    }
    const std::string_view field = rest.substr(0, end);
    if (field.empty() || field.size() > kLengthFieldMax) return LengthState::kMalformed;
    // A length beyond any message the server reads can never be reached;
    // counting stops there instead of overflowing.
    size_t n = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return LengthState::kMalformed;
        if (n < (size_t{1} << 40)) n = n * 10 + static_cast<size_t>(c - '0');
    }
    if (n == 0) return LengthState::kMalformed;
    return received.size() >= n ? LengthState::kComplete : LengthState::kIncomplete;
}

int CheckCompleteConsoleMessage(std::string_view received) {
    switch (ConsoleLengthState(received)) {
    case LengthState::kComplete:
        return 1;
    case LengthState::kMalformed:
        twRVLog_Write(1, 0, nullptr, kSharedModule, "CheckCompleteConsoleMessage", "s",
                      kLengthNotNumeric);
        return 0;
    case LengthState::kIncomplete:
        break;
    }
    return 0;
}

int GenerateOutboundConsoleMessage(std::string& out, int code, std::string_view body) {
    try {
        const std::string tail = "##" + std::to_string(code) + "##" + std::string(body);
        // The length counts its own digits: find the digit count that holds.
        size_t digits = 1;
        size_t total = 0;
        for (;;) {
            total = 3 + 2 + digits + tail.size();
            const size_t need = std::to_string(total).size();
            if (need == digits) break;
            digits = need;
        }
        out = "CSL##" + std::to_string(total) + tail;
        return 1;
    } catch (const std::bad_alloc&) {
        twRVLog_Write(1, 0, nullptr, kSharedModule, "GenerateOutboundConsoleMessage", "s",
                      kNoMemory);
        return 0;
    }
}

std::optional<size_t> ConsoleMessageLength(std::string_view message) {
    if (!HasMarker(message)) return std::nullopt;
    const std::string_view rest = message.substr(kMarkerLength);
    const std::string_view field = rest.substr(0, rest.find(kSeparator));
    if (field.empty() || field.size() > kLengthFieldMax) return std::nullopt;
    size_t n = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        if (n < (size_t{1} << 40)) n = n * 10 + static_cast<size_t>(c - '0');
    }
    if (n == 0) return std::nullopt;
    return n;
}

std::vector<std::string_view> SplitConsoleFields(std::string_view message) {
    std::vector<std::string_view> fields;
    if (!HasMarker(message)) return fields;
    std::string_view rest = message.substr(kMarkerLength);
    for (;;) {
        const size_t at = rest.find(kSeparator);
        if (at == std::string_view::npos) {
            fields.push_back(rest);
            break;
        }
        fields.push_back(rest.substr(0, at));
        rest = rest.substr(at + kSeparator.size());
    }
    return fields;
}

}  // namespace twrv::console
