// What the remote command page tests send and read: the form encoding, the
// POST to the page, and the page text as it was written.
#pragma once

#include <cctype>
#include <string>

#include "web_test_env.h"

namespace twrv::web::testing {

// Form encoding: everything but letters and digits as %XX.
inline std::string Enc(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The POST of a form to the page, with the session cookie when given.
inline std::string RemoteExecPost(const std::string& body, const std::string& cookie) {
    std::string r =
        "POST /RVRExec.twp HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    if (!cookie.empty()) r += "Cookie: " + cookie + "\r\n";
    return r + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The page as written: the CR LF line ends and the blank lines sent as one
// space put back.
inline std::string PageText(const std::string& response) {
    std::string text;
    for (char c : Body(response))
        if (c != '\r') text += c;
    for (size_t at; (at = text.find("\n \n")) != std::string::npos;) text.erase(at + 1, 1);
    return text;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace twrv::web::testing
