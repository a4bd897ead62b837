// The checked reading of the web server's port and session time-out.
#include "web/web_settings.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/ini.h"
#include "platform/paths.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"
#include "web/web_run_types.h"

namespace twrv::web {
namespace {

constexpr const char* kFn = "EmbeddedWebServer";
constexpr long kDefaultPort = 80;

// A whole decimal number of 1 to 65535 (blanks around it allowed), else 0.
long PortNumber(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return 0;
    const size_t last = text.find_last_not_of(" \t");
    text = text.substr(first, last - first + 1);
    if (text.size() > 5) return 0;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n <= 65535 ? n : 0;
}

}  // namespace

long ReadWebServerPort(const std::string& home) {
    if (home.empty()) {
        twRVLog_Write(2, 0, nullptr, kWebModule, kFn, "sl",
                      "The Home directory is not set, so the web server settings file cannot be "
                      "read. The web server listens on port ",
                      kDefaultPort);
        return kDefaultPort;
    }
    const std::string ini = platform::JoinPath(home, kWebServerIni);
    platform::ini::Document doc;
    if (!platform::ini::Load(ini, doc)) {
        const int err = errno;
        twRVLog_Write(2, 0, nullptr, kWebModule, kFn, "sssssl", "The web server settings file ",
                      ini, " cannot be read (", std::strerror(err),
                      "). The web server listens on port ", kDefaultPort);
        return kDefaultPort;
    }
    const std::string* value = doc.Find(kWebServerIniSection, "Port");
    if (!value) return kDefaultPort;
    const long port = PortNumber(*value);
    if (port > 0) return port;
    // "0" is the documented way of asking for the default.
    if (value->find_first_not_of(" \t0") == std::string::npos && !value->empty())
        return kDefaultPort;
    twRVLog_Write(2, 0, nullptr, kWebModule, kFn, "sssssl", "The Port value \"", *value,
                  "\" in ", ini, " is not a port number (1 to 65535). The web server listens on port ",
                  kDefaultPort);
    return kDefaultPort;
}

long ReadWebSessionTimeout() {
    const long def = 5;
    long stored = def;
    if (twRVREG_ReadNumber(kProductKey, "WebSessionTimeout", &stored, &def) != kRegOk) return def;
    // The value is a DWORD: one above 2^31 reads as a negative number.
    const uint32_t minutes = static_cast<uint32_t>(stored);
    long used = static_cast<long>(minutes);
    if (minutes < 1) used = 1;
    else if (minutes > static_cast<uint32_t>(kMaxWebSessionTimeout)) used = kMaxWebSessionTimeout;
    else return used;
    twRVLog_Write(2, 0, nullptr, kWebModule, kFn, "slslsls", "The setting WebSessionTimeout ",
                  static_cast<long>(minutes), " is outside 1 to ", kMaxWebSessionTimeout,
                  " minutes. Web sessions end after ", used, " minute(s) without use");
    return used;
}

}  // namespace twrv::web
