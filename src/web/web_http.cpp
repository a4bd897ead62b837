// The HTTP texts of the server: when a message is whole, how a request is
// decoded, which page a URL names, which image file a name may reach, and
// the byte layouts of the answers. Nothing here touches a socket, so all of
// it can be tested and fuzzed on its own.
#include "web/web_request.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "console/console_message.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "web/client_limits.h"
#include "web/web_params.h"
#include "web/web_sessions.h"

namespace twrv::web {
namespace {

constexpr const char* kHeaderEnd = "\r\n\r\n";

// ---- Console hand-off --------------------------------------------------------

// The console protocol's length field: whole, not yet, or never (-1).
int DefaultConsoleComplete(std::string_view message) {
    switch (console::ConsoleLengthState(message)) {
    case console::LengthState::kComplete: return 1;
    case console::LengthState::kMalformed: return -1;
    case console::LengthState::kIncomplete: break;
    }
    return 0;
}

ConsoleHandler& Console() {
    static ConsoleHandler h{DefaultConsoleComplete, nullptr};
    return h;
}

std::string ServerLine() {
    return "Server: Tarnwell Ravelin Monitor (" + state::Settings().computerName + ")\r\n";
}

// The number after "Content-Length: " up to a space, comma or CR; a number
// too large for the buffer limit is capped there (it can never be satisfied).
size_t ParseLength(std::string_view text) {
    size_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        n = n * 10 + static_cast<size_t>(c - '0');
        if (n > kMaxMessageBytes) return kMaxMessageBytes + 1;
    }
    return n;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// %-encodes what cannot stand in a header line.
void AppendHeaderSafe(std::string& out, std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f || c == '%' || c == '#') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace

void AppendSetCookieLine(std::string& head, std::string_view setCookie) {
    if (setCookie.empty()) return;
    head += "Set-Cookie: ";
    AppendHeaderSafe(head, setCookie);
    head += kCookieAttributes;
    head += "\r\n";
}

const ConsoleHandler& InstalledConsoleHandler() { return Console(); }

void InstallConsoleHandler(ConsoleHandler handler) {
    if (!handler.checkComplete) handler.checkComplete = DefaultConsoleComplete;
    Console() = std::move(handler);
}

// ---- Reading -----------------------------------------------------------------

MessageState CheckMessageComplete(std::string_view m) {
    if (m.size() < 5) return MessageState::kIncomplete;
    if (StartsWithNoCase(m, "CSL")) {
        const ConsoleHandler& h = Console();
        const int whole = h.checkComplete ? h.checkComplete(m) : DefaultConsoleComplete(m);
        if (whole < 0) return MessageState::kConsoleInvalid;
        return whole ? MessageState::kConsoleComplete : MessageState::kIncomplete;
    }
    if (StartsWithNoCase(m, "GET") || StartsWithNoCase(m, "HEAD"))
        return m.substr(m.size() - 4) == kHeaderEnd ? MessageState::kHttpComplete
                                                   : MessageState::kIncomplete;
    if (StartsWithNoCase(m, "POST")) {
        const size_t headerEnd = m.find(kHeaderEnd);
        if (headerEnd == std::string_view::npos) return MessageState::kIncomplete;
        const std::string_view head = m.substr(0, headerEnd + 2);
        const size_t at = FindNoCase(head, "Content-Length: ");
        if (at == std::string_view::npos) return MessageState::kIncomplete;
        const size_t want = ParseLength(head.substr(at + 16));
        const size_t have = m.size() - (headerEnd + 4);
        return have >= want ? MessageState::kHttpComplete : MessageState::kIncomplete;
    }
    return MessageState::kIncomplete;
}

bool IsHttpMessage(std::string_view m) {
    return StartsWithNoCase(m, "GET") || StartsWithNoCase(m, "HEAD") || StartsWithNoCase(m, "POST");
}

bool HttpHeadersComplete(std::string_view m) {
    return m.find(kHeaderEnd) != std::string_view::npos;
}

bool ExceedsMessageLimit(std::string_view m) {
    if (m.size() > kMaxMessageBytes) return true;
    if (!IsHttpMessage(m)) return false;
    const size_t headerEnd = m.find(kHeaderEnd);
    if (headerEnd == std::string_view::npos) return m.size() > kMaxHeaderBytes;
    if (headerEnd + 4 > kMaxHeaderBytes) return true;
    if (!StartsWithNoCase(m, "POST")) return false;
    const std::string_view head = m.substr(0, headerEnd + 2);
    const size_t at = FindNoCase(head, "Content-Length: ");
    if (at == std::string_view::npos) return false;
    return ParseLength(head.substr(at + 16)) > kMaxMessageBytes - (headerEnd + 4);
}

// ---- Decoding ----------------------------------------------------------------

int DecodeRequestType(std::string_view req, DecodedRequest& out, const std::string* clientAddress) {
    out = DecodedRequest{};
    size_t pos = 0;
    while (pos < req.size() && req[pos] == ' ') ++pos;
    int kind = kRequestUndecodable;
    size_t methodLength = 0;
    const std::string_view rest = req.substr(pos);
    if (StartsWithNoCase(rest, "GET ")) kind = kRequestGet, methodLength = 3;
    else if (StartsWithNoCase(rest, "HEAD ")) kind = kRequestHead, methodLength = 4;
    else if (StartsWithNoCase(rest, "POST ")) kind = kRequestPost, methodLength = 4;
    if (kind == kRequestUndecodable) {
        constexpr const char* kText =
            "The inbound HTTP request type is not supported by this version of the Web Server";
        if (clientAddress)
            ClientLog(*clientAddress, 1, kSharedHtmlModule, "DecodeRequestType", "s", kText);
        else
            twRVLog_Write(1, 0, nullptr, kSharedHtmlModule, "DecodeRequestType", "s", kText);
        return kRequestUndecodable;
    }
    out.kind = kind;
    pos += methodLength;
    while (pos < req.size() && req[pos] == ' ') ++pos;

    // The target runs to " HTTP/" on the request line.
    size_t lineEnd = req.find_first_of("\r\n", pos);
    if (lineEnd == std::string_view::npos) lineEnd = req.size();
    const std::string_view line = req.substr(pos, lineEnd - pos);
    const size_t version = FindNoCase(line, " HTTP/");
    std::string query;
    bool hasQuery = false;
    if (version != std::string_view::npos) {
        std::string_view target = line.substr(0, version);
        const size_t q = target.find('?');
        if (q != std::string_view::npos) {
            query.assign(target.substr(q + 1));
            hasQuery = !query.empty();
            target = target.substr(0, q);
        }
        out.url.assign(target);
    }
    // Absolute form: keep the path the server knows.
    if (StartsWithNoCase(out.url, "http://") || out.url.compare(0, 2, "//") == 0) {
        const size_t images = FindNoCase(out.url, "/images");
        const size_t lastSlash = out.url.rfind('/');
        out.url = out.url.substr(images != std::string::npos ? images : lastSlash);
    }

    // Header lines up to the empty line.
    size_t headerEnd = req.find(kHeaderEnd, lineEnd);
    const size_t headersStop = headerEnd == std::string_view::npos ? req.size() : headerEnd + 2;
    size_t bodyLength = 0;
    bool haveCookie = false;
    std::string cookieValue;
    size_t at = lineEnd;
    while (at < headersStop) {
        while (at < headersStop && (req[at] == '\r' || req[at] == '\n')) ++at;
        size_t end = req.find_first_of("\r\n", at);
        if (end == std::string_view::npos || end > headersStop) end = headersStop;
        const std::string_view header = req.substr(at, end - at);
        auto valueOf = [&](size_t nameLength) {
            std::string_view v = header.substr(nameLength);
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            return v;
        };
        if (!haveCookie && StartsWithNoCase(header, "Cookie:")) {
            cookieValue.assign(valueOf(7));
            haveCookie = true;
        } else if (StartsWithNoCase(header, "Content-Length:")) {
            bodyLength = ParseLength(valueOf(15));
        }
        at = end;
    }

    std::string params = query;
    bool hasParams = hasQuery;
    if (kind == kRequestPost && bodyLength > 0 && headerEnd != std::string_view::npos) {
        const size_t bodyStart = headerEnd + 4;
        // Decoding shortens the body, so never read past what is there.
        const std::string_view body =
            req.substr(bodyStart, std::min(bodyLength, req.size() - bodyStart));
        if (!hasQuery) {
            params.assign(body);
        } else {
            params += query.find('?') != std::string::npos ? "&" : "?&";
            params.append(body);
        }
        hasParams = !params.empty();
    }
    out.params = std::move(params);
    out.hasParams = hasParams;

    if (haveCookie) {
        const size_t name = FindNoCase(cookieValue, kSessionCookieName);
        if (name != std::string::npos) {
            const size_t semi = cookieValue.find(';', name);
            out.cookie = cookieValue.substr(name, semi == std::string::npos ? std::string::npos
                                                                            : semi - name);
        } else {
            out.cookie = cookieValue;
        }
        out.hasCookie = !out.cookie.empty();
    }
    return kind;
}

// ---- Routing -----------------------------------------------------------------

bool IsRemoteExecUrl(std::string_view url) {
    return StartsWithNoCase(url, "/RVRExec.htm") || StartsWithNoCase(url, "/RVRExec.twp");
}

Page FindPage(std::string_view url) {
    if (StartsWithNoCase(url, "/images")) return Page::kImage;
    if (url == "/" || EqualsNoCase(url, "/RVHome.htm")) return Page::kHome;
    if (StartsWithNoCase(url, "/RVLogout.htm")) return Page::kLogout;
    if (StartsWithNoCase(url, "/RVLogon.twp")) return Page::kLogon;
    struct Row {
        const char* prefix;
        Page page;
    };
    static constexpr Row kTable[] = {
        {"/PerfErrors.htm", Page::kRecentErrors},  {"/PerfErrors.twp", Page::kRecentErrors},
        {"/RecErrors.twp", Page::kRecentErrors},   {"/PerfStatus.htm", Page::kStatus},
        {"/PerfStatus.twp", Page::kStatus},        {"/RecStatus.twp", Page::kStatus},
        {"/PerfPerfLog.htm", Page::kPerformanceLog}, {"/PerfPerfLog.twp", Page::kPerformanceLog},
        {"/RVRExec.htm", Page::kRemoteExec},       {"/RVRExec.twp", Page::kRemoteExec},
        {"/RVConfigCheck.htm", Page::kConfigCheck}, {"/RVConfigCheck.twp", Page::kConfigCheck},
    };
    for (const Row& row : kTable)
        if (StartsWithNoCase(url, row.prefix)) return row.page;
    return Page::kNotFound;
}

bool ResolveImagePath(const std::string& imagesDir, std::string_view name, std::string& path) {
    if (imagesDir.empty()) return false;
    char base[PATH_MAX];
    if (!::realpath(imagesDir.c_str(), base)) return false;
    return ResolveImagePathIn(base, name, path);
}

bool ImageNameAcceptable(std::string_view name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == ':') return false;
    // A step that is still encoded after the decoding (sent twice encoded).
    for (size_t i = 0; i + 2 < name.size(); ++i) {
        if (name[i] != '%' || !IsHexDigit(name[i + 1]) || !IsHexDigit(name[i + 2])) continue;
        const std::string_view code = name.substr(i + 1, 2);
        if (EqualsNoCase(code, "2e") || EqualsNoCase(code, "2f") || EqualsNoCase(code, "5c"))
            return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

int OpenImageBeneath(int imagesDirFd, std::string_view name) {
    if (imagesDirFd < 0 || !ImageNameAcceptable(name)) return -1;
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string relative(name);
    const long fd = ::syscall(SYS_openat2, imagesDirFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // An absolute or looping symbolic link, or a kernel without openat2:
    // the path check decides.
    if (errno == EXDEV || errno == ELOOP || errno == ENOSYS || errno == EPERM) return -2;
    return -1;
}

bool ResolveImagePathIn(const std::string& imagesDir, std::string_view name, std::string& path) {
    if (!ImageNameAcceptable(name)) return false;
    return platform::ResolveFileInside(imagesDir, std::string(name), path);
}

// ---- Responses ---------------------------------------------------------------

std::string HttpDate(std::time_t t) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm {};
    if (!::gmtime_r(&t, &tm)) {
        const std::time_t zero = 0;
        ::gmtime_r(&zero, &tm);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday % 7],
                  tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

std::string PageHeader(size_t bodyLength, std::string_view setCookie, bool denyFraming) {
    const std::string date = HttpDate(platform::GetClock().Now());
    std::string h = "HTTP/1.0 200 0K\r\nContent-type: text/html\r\n";
    h += ServerLine();
    h += "Date: " + date + "\r\n";
    h += "Last-Modified: " + date + "\r\n";
    if (bodyLength != 0) h += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    AppendSetCookieLine(h, setCookie);
    if (denyFraming) h += kDenyFramingHeaders;
    h += "\r\n";
    return h;
}

std::string RedirectResponse(std::string_view target, std::string_view requestedUrl,
                             std::string_view forwarded, std::string_view setCookie) {
    const std::string date = HttpDate(platform::GetClock().Now());
    std::string h = "HTTP/1.0 302 Redirect\r\n";
    AppendSetCookieLine(h, setCookie);
    h += "Location: ";
    AppendHeaderSafe(h, target);
    if (!requestedUrl.empty()) {
        h += '?';
        AppendHeaderSafe(h, requestedUrl);
    }
    if (!forwarded.empty()) {
        h += '?';
        AppendHeaderSafe(h, forwarded);
    }
    h += "\r\nContent-type: text/html\r\n";
    h += ServerLine();
    h += "Date: " + date + "\r\n";
    h += "Last-Modified: " + date + "\r\n\r\n";
    return h;
}

std::string ErrorResponse(int status, std::string_view reason, std::string_view text) {
    const std::string date = HttpDate(platform::GetClock().Now());
    const std::string code = std::to_string(status);
    const std::string why(reason);
    std::string r = "HTTP/1.0 " + code + " " + why + "\r\n";
    r += ServerLine();
    r += "Date: " + date + "\r\n";
    r += "Last-Modified: " + date + "\r\n";
    r += "Content-type: text/html\r\n\r\n";
    r += "<html>\r\n<head>\r\n<title>Tarnwell Ravelin Monitor Embedded Web Server - " + why +
         "</title>\r\n</head>\r\n<body>\r\n"
         "<p align=\"center\"><img border=\"0\" src=\"/images/RavelinMonitor.jpg\" width=\"526\" "
         "height=\"109\"></p>\r\n"
         "<p><font face=\"Arial\" size=\"3\"><b>We are sorry, but the following error occurred "
         "whilst processing the browser's request.</b></font></p>\r\n"
         "<hr size=\"1\">\r\n"
         "<p><font face=\"Arial\" size=\"3\"><b>Error: HTTP/1.0 " +
         code + " (" + why + ")</b></font></p>\r\n<p><font face=\"Arial\" size=\"2\">";
    r.append(text);
    r += "</font></p>\r\n"
         "<p><font face=\"Arial\" size=\"2\">This embedded web server displays monitoring "
         "information from the Tarnwell system. Support for it is described in the on-line "
         "documentation.</font></p>\r\n"
         "<hr size=\"1\">\r\n"
         "<p align=\"center\"><img border=\"0\" src=\"/images/tarnwellbaselogo.gif\" width=\"132\" "
         "height=\"71\"></p>\r\n</body>\r\n</html>\r\n";
    return r;
}

}  // namespace twrv::web
