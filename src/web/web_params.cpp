// URL decoding and parameter texts.
#include "web/web_params.h"

namespace twrv::web {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Position where a parameter "name=" begins, or npos.
size_t FindParameter(std::string_view params, std::string_view name) {
    const size_t need = name.size() + 1;
    size_t pos = 0;
    while (pos + need <= params.size()) {
        const size_t hit = FindNoCase(params, name, pos);
        if (hit == std::string_view::npos || hit + need > params.size()) return std::string_view::npos;
        const bool boundary = hit == 0 || params[hit - 1] == '&' || params[hit - 1] == '?';
        if (boundary && params[hit + name.size()] == '=') return hit;
        pos = hit + 1;
    }
    return std::string_view::npos;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) {
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    if (text.size() < needle.size()) return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= text.size(); ++i)
        if (EqualsNoCase(text.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

void DecodeUrlInPlace(std::string& text) {
    for (char& c : text)
        if (c == '+') c = ' ';
    size_t out = 0;
    for (size_t in = 0; in < text.size(); ++in) {
        if (text[in] == '%' && in + 2 < text.size()) {
            const int hi = HexValue(text[in + 1]);
            const int lo = HexValue(text[in + 2]);
            if (hi >= 0 && lo >= 0) {
                text[out++] = static_cast<char>(hi * 16 + lo);
                in += 2;
                continue;
            }
        }
        text[out++] = text[in];
    }
    text.resize(out);
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
}

bool GetParameterValue(std::string_view params, std::string_view name, std::string& value) {
    const size_t at = FindParameter(params, name);
    if (at == std::string_view::npos) return false;
    const size_t start = at + name.size() + 1;
    size_t end = params.find('&', start);
    if (end == std::string_view::npos) end = params.size();
    std::string_view v = params.substr(start, end - start);
    if (!v.empty() && v.back() == '?') v.remove_suffix(1);
    value.assign(v);
    return true;
}

std::string RemoveHTTPHeader(std::string_view params, std::string_view name) {
    const size_t at = FindParameter(params, name);
    if (at == std::string_view::npos) return std::string(params);
    size_t valueEnd = params.find('&', at + name.size() + 1);
    std::string out;
    if (at > 0 && params[at - 1] == '&') {
        // "...&name=value&rest": drop "&name=value", keep "&rest".
        out.assign(params.substr(0, at - 1));
        if (valueEnd != std::string_view::npos) out.append(params.substr(valueEnd));
    } else {
        // At the start (or after "?"): drop "name=value&".
        out.assign(params.substr(0, at));
        if (valueEnd != std::string_view::npos) out.append(params.substr(valueEnd + 1));
    }
    return out;
}

}  // namespace twrv::web
