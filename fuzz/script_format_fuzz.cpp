// libFuzzer target: the alert-engine script file format. Every input is
// read as each of the three kinds; whatever the bytes, reading ends with a
// result, header values hold no character below code 20, the HTTP values are
// encoded, and the kept texts stay within their limits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/script_format.h"

namespace {

// Names the broken property before the crash, so a finding reads at once.
#define Require(condition)                                          \
    do {                                                            \
        if (!(condition)) {                                         \
            std::fprintf(stderr, "property broken: %s\n", #condition); \
            std::abort();                                           \
        }                                                           \
    } while (0)

bool Clean(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) < 20) return false;
    }
    return true;
}

// No character the encoding replaces is left bare, and each "%" starts an
// escape of two lower-case hexadecimal digits.
bool Encoded(std::string_view s) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ' ' || c == '&' || c == '+' || c == '?') return false;
        if (c == '%' && (i + 2 >= s.size() || !hex(s[i + 1]) || !hex(s[i + 2]))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace twrv::engine;

    SysLogFile s;
    if (ReadSysLogFile(text, s)) {
        Require(!s.server.empty() && s.server.size() <= 259 && Clean(s.server));
        Require(s.hasBody && Clean(s.message));
        Require(s.port >= 1 && s.port <= 65535);
    } else {
        Require(!s.error.empty());
    }

    SmtpFile m;
    if (ReadSmtpFile(text, m)) {
        Require(!m.server.empty() && !m.sender.empty() && m.hasRecipients);
        Require(m.subject.size() <= 259 && Clean(m.subject) && Clean(m.recipients));
        Require(m.port >= 1 && m.port <= 65535);
    } else {
        Require(!m.error.empty());
    }

    HttpFile h;
    if (ReadHttpFile(text, h)) {
        Require(!h.server.empty() && h.server.size() <= 259 && Clean(h.server));
        Require(!h.url.empty() && Encoded(h.url));
        // Each parameter is "&" and one encoded value.
        std::size_t params = 0;
        for (std::size_t at = 0; at < h.params.size(); ++params) {
            Require(h.params[at] == '&');
            const std::size_t next = h.params.find('&', at + 1);
            Require(Encoded(std::string_view(h.params).substr(at + 1, next - at - 1)));
            at = next == std::string::npos ? h.params.size() : next;
        }
        Require(params == h.paramNames.size());
        Require(h.method == 0 || h.method == 2 || h.method == 3);
        Require(h.contentType.size() <= 99 && h.acceptLanguage.size() <= 149);
    } else {
        Require(!h.error.empty());
    }

    std::size_t lines = 0;
    ParseScriptText(
        text, HttpKeywords(),
        [&](std::size_t k, std::string_view v) {
            Require(k < HttpKeywords().size() && Clean(v));
            ++lines;
        },
        [&](std::string_view v) {
            Require(Clean(v));
            ++lines;
        });
    Require(lines <= size);
    return 0;
}
