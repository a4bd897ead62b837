// The script file format and the readers of the three kinds; see
// script_format.h. A file of a megabyte parses in a few milliseconds
// (bench/engine).
#include "engine/script_format.h"

#include <strings.h>

#include <cstdlib>
#include <new>
#include <utility>

#include "net/http_client.h"

namespace twrv::engine {
namespace {

// Reasons a file cannot be sent; the handlers log them as they are.
constexpr const char* kTxtSysLogPort =
    "Invalid port found in Alert Script file. The SysLog alert cannot be sent";
constexpr const char* kTxtSysLogNoMemory = "Insufficient memory available to send SysLog alert message";
constexpr const char* kTxtSysLogNoText =
    "Insufficient data available to send SysLog message - message text was not specified";
constexpr const char* kTxtSysLogNoServer =
    "Insufficient data available to send SysLog message - SysLog server name/address was not "
    "specified";
constexpr const char* kTxtSmtpPort =
    "Invalid port found in Alert Script file. The SMTP alert cannot be sent";
constexpr const char* kTxtSmtpNoMemory = "Insufficient memory available to send SMTP alert message";
constexpr const char* kTxtSmtpNoText =
    "Insufficient data available to send SMTP message - message text was not specified";
constexpr const char* kTxtSmtpNoTo =
    "Insufficient data available to send SMTP message - no recipients were specified";
constexpr const char* kTxtSmtpNoServer =
    "Insufficient data available to send SMTP message - SMTP server name/address was not "
    "specified";
constexpr const char* kTxtSmtpNoFrom =
    "Insufficient data available to send SMTP message - no sending e-mail address was specified";
constexpr const char* kTxtSmtpSecurity =
    "Invalid security mode found in Alert Script file (must be 0, 1, 2 or 3). The SMTP alert "
    "cannot be sent";
constexpr const char* kTxtSmtpFlag =
    "Invalid RV-ContactsLogon or RV-VerifyCertificate value found in Alert Script file (must be 0 "
    "or 1). The SMTP alert cannot be sent";
constexpr const char* kTxtHttpFlag =
    "Invalid RV-TLS or RV-VerifyCertificate value found in Alert Script file (must be 0 or 1). "
    "The HTTP alert cannot be sent";
constexpr const char* kTxtHttpResult =
    "Invalid HTTP Result code found in Alert Script file. The HTTP alert cannot be sent";
constexpr const char* kTxtHttpPort =
    "Invalid port found in Alert Script file. The HTTP alert cannot be sent";
constexpr const char* kTxtHttpMethod =
    "Invalid method found in Alert Script file (must be GET or POST). The HTTP alert cannot be "
    "sent";
constexpr const char* kTxtHttpNoMemory =
    "Insufficient memory available to process Alert Script file. The HTTP alert cannot be sent";
constexpr const char* kTxtHttpNoServer =
    "Insufficient data available to send HTTP message - no HTTP Server was specified";
constexpr const char* kTxtHttpNoUrl =
    "Insufficient data available to send HTTP message - no URL was specified";

constexpr const char* kTxtHttpHeader =
    "Invalid RV-Header line found in Alert Script file (must be RV-Header: Name: value, the name "
    "one word, and no line break or other control character in the name or the value). The HTTP "
    "alert cannot be sent";
// The refused header's name goes between this half and the next, so "Host: a" is reported as "(the
// header Host is written by the monitor itself; ...".
constexpr const char* kTxtHttpHeaderOwn1 =
    "Invalid RV-Header line found in Alert Script file (the header ";
constexpr const char* kTxtHttpHeaderOwn2 =
    " is written by the monitor itself; use its own RV- line where there is one). The HTTP alert "
    "cannot be sent";
constexpr const char* kTxtHttpBody =
    "Invalid RV-Body line found in Alert Script file (a line break or other control character "
    "other than a tab). The HTTP alert cannot be sent";
constexpr const char* kTxtHttpBodyGet =
    "Invalid RV-Body line found in Alert Script file (a request with a body must use the POST "
    "method). The HTTP alert cannot be sent";

// Headers the HTTP client writes itself; an "RV-Header:" line may not add
// a second one.
constexpr std::string_view kOwnHeaders[] = {
    "Accept",     "Accept-Language", "Accept-Encoding", "Accept-Charset",    "User-Agent",
    "Host",       "Content-Type",    "Content-Length",  "Transfer-Encoding", "Connection"};

// The longest part, in bytes, kept of most single-value headers. A longer value is cut to this
// length and the file is still accepted.
constexpr std::size_t kNameMax = 259;

// Ends the text before its first byte with a value under decimal 20. A tab (9) and a carriage
// return (13) both end it, so "ab\tcd" gives "ab" and the line end of a CRLF file disappears. The
// cast matters where char is signed: without it a UTF-8 byte of 0x80 or more would compare as
// negative and cut the text.
std::string_view CutBelow20(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) < 20) return s.substr(0, i);
    }
    return s;
}

// Copies at most the given number of bytes, because the view points into the script text and the
// result has to own its characters. A shorter value is copied whole, and an empty one gives an
// empty string.
std::string Kept(std::string_view value, std::size_t longest) {
    return std::string(value.substr(0, longest));
}

// A number as the format reads one: decimal digits after optional blanks
// and a sign; anything else reads as 0.
long Number(std::string_view value) {
    // strtol needs a terminating zero, which a view does not promise, so at most 23 characters go
    // into a zeroed 24-byte buffer. Reading stops at the first character that is no digit: "25 x"
    // gives 25, "x25" and an empty value give 0.
    char digits[24] = {};
    const std::size_t n = value.size() < sizeof digits - 1 ? value.size() : sizeof digits - 1;
    value.copy(digits, n);
    return std::strtol(digits, nullptr, 10);
}

// A port header: 0 (invalid) unless it names a port 1..65535.
long Port(std::string_view value) {
    // "514" gives 514, while "70000", "-1", "abc" and an empty value all give 0, which the readers
    // turn into an error.
    const long n = Number(value);
    return n >= 1 && n <= 65535 ? n : 0;
}

// The length is compared first, so that strncasecmp stays inside the view, which need not end in a
// zero. Letter case is ignored, so "rv-port:" matches "RV-Port:".
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// A character of a header name (an RFC 9110 token).
bool TokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A control character other than a tab (a line break among them).
bool HasControl(std::string_view s) {
    for (const char c : s) {
        // As an unsigned value, a byte of 0x80 or more is not below 0x20, so UTF-8 text passes.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) return true;
    }
    return false;
}

std::string_view TrimBlanks(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    // An empty or all-blank text returns here, so the search for the last non-blank below is sure
    // to find one.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// "Name: value" of an "RV-Header:" line; false with the reason in error.
bool HeaderLine(std::string_view raw, std::pair<std::string, std::string>& header,
                std::string& error) {
    // Without a colon the whole line becomes the name, and the npos test below refuses it.
    const std::size_t colon = raw.find(':');
    const std::string_view name = raw.substr(0, colon);
    bool valid = colon != std::string_view::npos && !name.empty();
    // A blank is no token character, so "X-Key : a" is refused for the blank before its colon. The
    // value may be empty: "X-Key:" is accepted.
    for (const char c : name) valid = valid && TokenChar(c);
    const std::string_view value =
        colon == std::string_view::npos ? std::string_view() : TrimBlanks(raw.substr(colon + 1));
    // The value comes uncut from ParseLines, so a control character inside it is seen here and the
    // line refused, where CutBelow20 would have shortened the value without a word.
    if (!valid || HasControl(value)) {
        error = kTxtHttpHeader;
        return false;
    }
    for (const std::string_view own : kOwnHeaders) {
        // Equal lengths turn the prefix test into a whole-name comparison. "accept" is refused,
        // but "Accept-Ranges" is not caught by the entry "Accept".
        if (name.size() == own.size() && StartsWithNoCase(name, own)) {
            error = std::string(kTxtHttpHeaderOwn1).append(name).append(kTxtHttpHeaderOwn2);
            return false;
        }
    }
    header = {std::string(name), std::string(value)};
    return true;
}

// A yes/no header: exactly "0" or "1" (trailing blanks allowed). Anything
// else is refused, so that a mistyped value never turns TLS or the
// certificate check off.
bool Flag(std::string_view value, bool& out) {
    // Trailing spaces are dropped before the comparison, so "1 " is a yes, while "10", "yes" and
    // an empty value are refused. On refusal out keeps the value it had, so the caller's default
    // stays.
    const std::size_t end = value.find_last_not_of(' ');
    value = end == std::string_view::npos ? std::string_view() : value.substr(0, end + 1);
    if (value != "0" && value != "1") return false;
    out = value == "1";
    return true;
}

}  // namespace

// ---- The format ------------------------------------------------------------

namespace {

// The value of a header line as written: after the keyword and its leading
// spaces, without the line end (a final carriage return), uncut.
using RawHeader = std::function<void(std::size_t keyword, std::string_view raw)>;

// Splits the text into lines and gives each to header or to body; either may be empty, and its
// lines are then dropped. The header callback gets the keyword's index in the list, so the order
// of a keyword list is part of its meaning. The views passed on point into text and stay valid no
// longer than it does.
void ParseLines(std::string_view text, const std::vector<std::string_view>& keywords,
                const RawHeader& header, const std::function<void(std::string_view)>& body) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // For a last line without a line feed this moves pos past the end, which stops the loop.
        // "a\n" therefore gives one line and not a second, empty one.
        pos = end + 1;
        const std::size_t first = line.find_first_not_of(' ');
        line = first == std::string_view::npos ? std::string_view() : line.substr(first);
        // Leading spaces are gone by now, so an indented "#" also marks a comment. It follows that
        // no body line can begin with "#".
        if (!line.empty() && line[0] == '#') continue;
        bool isHeader = false;
        for (std::size_t k = 0; k < keywords.size(); ++k) {
            // The first match wins. The keywords end in a colon, so none of a list can be the
            // start of another one.
            if (!StartsWithNoCase(line, keywords[k])) continue;
            std::string_view value = line.substr(keywords[k].size());
            const std::size_t v = value.find_first_not_of(' ');
            value = v == std::string_view::npos ? std::string_view() : value.substr(v);
            // Takes off the single carriage return of a CRLF line end. Any other control character
            // stays in the value, so that HeaderLine and the RV-Body check can refuse it.
            if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
            if (header) header(k, value);
            isHeader = true;
            break;
        }
        // A blank line is a body line too and arrives as an empty text, wherever it stands in the
        // file.
        if (!isHeader && body) body(CutBelow20(line));
    }
}

}  // namespace

// ParseLines with header values cut by CutBelow20, for readers that have no need of the raw value.
// The header callback is tested inside the lambda, because the lambda itself is always set and
// ParseLines would call it.
void ParseScriptText(std::string_view text, const std::vector<std::string_view>& keywords,
                     const std::function<void(std::size_t, std::string_view)>& header,
                     const std::function<void(std::string_view)>& body) {
    ParseLines(
        text, keywords,
        [&](std::size_t k, std::string_view raw) {
            if (header) header(k, CutBelow20(raw));
        },
        body);
}

// The position in this list is the case number in ReadSysLogFile, so a new keyword goes at the end
// or the cases move with it. The list is built on the first call and lives until the program ends.
const std::vector<std::string_view>& SysLogKeywords() {
    static const std::vector<std::string_view> k = {"RV-Server:", "RV-Port:", "RV-SysLogFacility:",
                                                    "RV-SysLogSeverity:"};
    return k;
}

// ReadSmtpFile switches on these positions, 0 for the server up to 8 for the certificate check.
// Change both together.
const std::vector<std::string_view>& SmtpKeywords() {
    static const std::vector<std::string_view> k = {
        "RV-Server:",  "RV-Port:",          "RV-SendFrom:", "RV-SendTo:",
        "RV-Subject:", "RV-Security:",      "RV-ContactsLogon:", "RV-CAFile:",
        "RV-VerifyCertificate:"};
    return k;
}

namespace {
// Indexes into HttpKeywords(), in the same order. ReadHttpFile, HttpFileSendsJson and
// ClassifyHttpLine rely on the match, so an entry has to be added at the same place in both.
enum HttpKey {
    kHttpServer, kHttpPort, kHttpUrl, kHttpMethod, kHttpParam, kHttpResult, kHttpSuccess,
    kHttpError, kHttpContentType, kHttpLanguage, kHttpCharset, kHttpEncoding, kHttpAgent,
    kHttpVersion, kHttpConnection, kHttpTls, kHttpCaFile, kHttpVerify, kHttpHeader, kHttpBody
};
}  // namespace

const std::vector<std::string_view>& HttpKeywords() {
    static const std::vector<std::string_view> k = {
        "RV-HTTPServer:",    "RV-Port:",           "RV-URL:",           "RV-Method:",
        "RV-Param:",         "RV-HTTPResult:",     "RV-SuccessText:",   "RV-ErrorText:",
        "RV-ContentType:",   "RV-AcceptLanguage:", "RV-AcceptCharset:", "RV-AcceptEncoding:",
        "RV-Agent:",         "RV-HTTPVer:",        "RV-Connection:",    "RV-TLS:",
        "RV-CAFile:",        "RV-VerifyCertificate:", "RV-Header:",        "RV-Body:"};
    return k;
}

// Says whether a content type is JSON, ignoring letter case, outer blanks and parameters after
// ";". "application/json; charset=utf-8" and "application/problem+json" qualify; "text/json" and
// an empty value do not.
bool IsJsonContentType(std::string_view contentType) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    const std::size_t first = type.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    type.remove_prefix(first);
    type = type.substr(0, type.find_last_not_of(" \t") + 1);
    // "application/json" is 16 characters long, so with this length the prefix test compares the
    // whole type.
    if (type.size() == 16 && StartsWithNoCase(type, "application/json")) return true;
    // "application/" and "+json" take 17 characters together. Asking for more leaves at least one
    // between them, so "application/+json" is refused.
    return StartsWithNoCase(type, "application/") && type.size() > 17 &&
           strncasecmp(type.data() + type.size() - 5, "+json", 5) == 0;
}

// A later RV-ContentType line replaces an earlier one and the value is cut to 99 bytes, as in
// ReadHttpFile, so both judge the same text.
bool HttpFileSendsJson(std::string_view text) {
    std::string contentType;
    ParseScriptText(
        text, HttpKeywords(),
        [&](std::size_t k, std::string_view v) {
            if (k == kHttpContentType) contentType = Kept(v, 99);
        },
        nullptr);
    return IsJsonContentType(contentType);
}

// The argument may be just the start of a line, as long as it reaches past the keyword's colon; a
// shorter piece gives Other. Spaces in front are skipped as ParseLines does.
HttpLine ClassifyHttpLine(std::string_view lineStart) {
    const std::size_t first = lineStart.find_first_not_of(' ');
    if (first == std::string_view::npos) return HttpLine::Other;
    lineStart.remove_prefix(first);
    if (StartsWithNoCase(lineStart, HttpKeywords()[kHttpHeader])) return HttpLine::Header;
    if (StartsWithNoCase(lineStart, HttpKeywords()[kHttpBody])) return HttpLine::Body;
    return HttpLine::Other;
}

// Escapes five characters and leaves the rest alone, "=" among them, so "text=a b&c" becomes
// "text=a%20b%26c" and still splits into name and value. Text that is already escaped is escaped
// again: "%20" becomes "%2520".
std::string EncodeHttpValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == ' ' || c == '%' || c == '&' || c == '+' || c == '?') {
            const auto u = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// ---- Reading the three kinds -----------------------------------------------

namespace {
template <class File>
void Fail(File& f, const char* text, ScriptProblem problem) {
    f.error = text;
    f.problem = problem;
}
}  // namespace


// Fills f from the text and returns whether it can be sent. Pass a fresh object: body lines are
// appended, and an error already set would make the reader ignore the headers. After false, f may
// be partly filled.
bool ReadSysLogFile(std::string_view text, SysLogFile& f) {
    try {
        ParseScriptText(
            text, SysLogKeywords(),
            [&](std::size_t k, std::string_view v) {
                // The first error stands: later headers are skipped, so they cannot replace the
                // reason. Until then a repeated header overwrites the earlier value.
                if (!f.error.empty()) return;
                switch (k) {
                    case 0: f.server = Kept(v, kNameMax); break;
                    case 1:
                        f.port = Port(v);
                        if (f.port == 0) Fail(f, kTxtSysLogPort, ScriptProblem::Port);
                        break;
                    case 2: f.facility = Number(v); break;
                    case 3: f.severity = Number(v); break;
                }
            },
            [&](std::string_view line) {
                // Lines are joined with nothing between them: "disk " and "full" give "disk full".
                // An empty line also counts as a body, so hasBody does not promise that message
                // holds text.
                f.hasBody = true;
                f.message.append(line);
            });
    } catch (const std::bad_alloc&) {
        Fail(f, kTxtSysLogNoMemory, ScriptProblem::Memory);
    }
    // The text is checked before the server, so a file lacking both reports the missing text.
    if (f.error.empty() && !f.hasBody) Fail(f, kTxtSysLogNoText, ScriptProblem::NoText);
    if (f.error.empty() && f.server.empty()) Fail(f, kTxtSysLogNoServer, ScriptProblem::NoServer);
    return f.error.empty();
}

// Works like ReadSysLogFile and needs a fresh f as well. Headers that are absent leave the
// defaults of f in place.
bool ReadSmtpFile(std::string_view text, SmtpFile& f) {
    try {
        ParseScriptText(
            text, SmtpKeywords(),
            [&](std::size_t k, std::string_view v) {
                if (!f.error.empty()) return;
                switch (k) {
                    case 0: f.server = Kept(v, kNameMax); break;
                    case 1:
                        f.port = Port(v);
                        if (f.port == 0) Fail(f, kTxtSmtpPort, ScriptProblem::Port);
                        break;
                    case 2: f.sender = Kept(v, kNameMax); break;
                    case 3:
                        // The recipients are kept uncut, unlike the other texts here, since
                        // cutting a list could lose or damage an address. A later empty RV-SendTo
                        // line clears an earlier one, and hasRecipients follows it.
                        f.recipients = std::string(v);
                        f.hasRecipients = !f.recipients.empty();
                        break;
                    case 4: f.subject = Kept(v, kNameMax); break;
                    case 5: {
                        // One digit from 0 to 3, then nothing but spaces: "2 " gives mode 2, while
                        // "12", "4" and an empty value are errors. Number would not do here, as it
                        // reads a mistyped word as 0, a valid mode.
                        const bool digit = v.size() >= 1 && v[0] >= '0' && v[0] <= '3' &&
                                           v.substr(1).find_first_not_of(' ') ==
                                               std::string_view::npos;
                        if (digit) f.security = v[0] - '0';
                        else f.error = kTxtSmtpSecurity;
                        break;
                    }
                    case 6:
                        if (!Flag(v, f.contactsLogon)) f.error = kTxtSmtpFlag;
                        break;
                    case 7: f.caFile = Kept(v, kNameMax); break;
                    case 8:
                        if (!Flag(v, f.verifyPeer)) f.error = kTxtSmtpFlag;
                        break;
                }
            },
            [&](std::string_view line) {
                // The line break goes before each line but the first, so "a" and "b" give "a\r\nb"
                // with none at the end. That is why hasBody must be set after this test.
                if (f.hasBody) f.body.append("\r\n");
                f.hasBody = true;
                f.body.append(line);
            });
    } catch (const std::bad_alloc&) {
        Fail(f, kTxtSmtpNoMemory, ScriptProblem::Memory);
    }
    if (!f.error.empty()) return false;
    if (!f.hasBody) Fail(f, kTxtSmtpNoText, ScriptProblem::NoText);
    else if (!f.hasRecipients) Fail(f, kTxtSmtpNoTo, ScriptProblem::NoRecipients);
    else if (f.server.empty()) Fail(f, kTxtSmtpNoServer, ScriptProblem::NoServer);
    else if (f.sender.empty()) Fail(f, kTxtSmtpNoFrom, ScriptProblem::NoSender);
    return f.error.empty();
}

// Reads through ParseLines because RV-Header and RV-Body need the raw value; the other keys use
// the cut one. Lines without a keyword are ignored, since no body callback is given. Needs a fresh
// f, like the other two readers.
bool ReadHttpFile(std::string_view text, HttpFile& f) {
    bool portGiven = false;
    try {
        ParseLines(
            text, HttpKeywords(),
            [&](std::size_t k, std::string_view raw) {
                if (!f.error.empty()) return;
                std::string_view v = CutBelow20(raw);
                switch (k) {
                    case kHttpServer:
                        if (StartsWithNoCase(v, "http://")) {
                            v.remove_prefix(7);
                        } else if (StartsWithNoCase(v, "https://")) {
                            v.remove_prefix(8);
                            f.tls = true;
                        }
                        f.server = Kept(v, kNameMax);
                        break;
                    case kHttpPort:
                        portGiven = true;
                        f.port = Port(v);
                        if (f.port == 0) Fail(f, kTxtHttpPort, ScriptProblem::Port);
                        break;
                    case kHttpUrl:
                        f.url = EncodeHttpValue(v);
                        f.hasUrl = true;
                        break;
                    case kHttpMethod:
                        // Only the start is compared, without regard to case, so "post" and "GET "
                        // are both accepted.
                        if (StartsWithNoCase(v, "GET")) f.method = net::kHttpGet;
                        else if (StartsWithNoCase(v, "POST")) f.method = net::kHttpPost;
                        else Fail(f, kTxtHttpMethod, ScriptProblem::Method);
                        break;
                    case kHttpParam:
                        // The "&" also precedes the first parameter: "a=1" and "b=2" give
                        // "&a=1&b=2". The name is stored as written, unescaped, and a line without
                        // "=" is taken as a name as a whole.
                        f.params.append("&").append(EncodeHttpValue(v));
                        f.paramNames.emplace_back(v.substr(0, v.find('=')));
                        break;
                    case kHttpResult:
                        f.expectedResult = Number(v);
                        f.hasExpectedResult = true;
                        // Reset for each line, so that a later "200" drops the class left by an
                        // earlier "2xx".
                        f.expectedClass = 0;
                        // "2xx" sets the class to 2, and expectedResult is then 2 as well, the
                        // digit strtol read. A nonzero class therefore has to be looked at before
                        // expectedResult.
                        if (const std::string_view t = TrimBlanks(v);
                            t.size() == 3 && t[0] >= '1' && t[0] <= '5' &&
                            StartsWithNoCase(t.substr(1), "xx"))
                            f.expectedClass = t[0] - '0';
                        // Zero is also what Number gives for text, so the first character decides:
                        // "0" is accepted, "ok" and an empty value are errors.
                        if (f.expectedResult == 0 && (v.empty() || v[0] != '0'))
                            Fail(f, kTxtHttpResult, ScriptProblem::Result);
                        break;
                    case kHttpSuccess: f.successText = Kept(v, kNameMax); break;
                    case kHttpError: f.errorText = Kept(v, kNameMax); break;
                    case kHttpContentType: f.contentType = Kept(v, 99); break;
                    case kHttpLanguage: f.acceptLanguage = Kept(v, 149); break;
                    case kHttpCharset: f.acceptCharset = Kept(v, 149); break;
                    case kHttpEncoding: f.acceptEncoding = Kept(v, 149); break;
                    case kHttpAgent: f.agent = Kept(v, kNameMax); break;
                    case kHttpVersion: f.httpVersion = Kept(v, 99); break;
                    case kHttpConnection: f.connection = Kept(v, 99); break;
                    case kHttpTls: {
                        bool on = false;
                        if (!Flag(v, on)) f.error = kTxtHttpFlag;
                        f.tls = f.tls || on;
                        break;
                    }
                    case kHttpCaFile: f.caFile = Kept(v, kNameMax); break;
                    case kHttpVerify:
                        if (!Flag(v, f.verifyPeer)) f.error = kTxtHttpFlag;
                        break;
                    case kHttpHeader: {
                        std::pair<std::string, std::string> header;
                        // HeaderLine has already written the reason to f.error, so just the kind
                        // of problem is left to set.
                        if (HeaderLine(raw, header, f.error)) f.headers.push_back(std::move(header));
                        else f.problem = ScriptProblem::Header;
                        break;
                    }
                    case kHttpBody:
                        if (HasControl(raw)) {
                            Fail(f, kTxtHttpBody, ScriptProblem::Body);
                            break;
                        }
                        // Several RV-Body lines make one body with a line feed between them.
                        // hasBody, not the body's length, tells whether a line came before, so an
                        // empty first line still counts.
                        if (f.hasBody) f.body += '\n';
                        f.hasBody = true;
                        f.body.append(raw);
                        break;
                }
            },
            nullptr);
    } catch (const std::bad_alloc&) {
        Fail(f, kTxtHttpNoMemory, ScriptProblem::Memory);
    }
    if (!f.error.empty()) return false;
    // Checked after the whole file is read, because RV-Method may stand below RV-Body.
    if (f.hasBody && f.method == net::kHttpGet) {
        Fail(f, kTxtHttpBodyGet, ScriptProblem::Body);
        return false;
    }
    if (f.tls && !portGiven) f.port = 443;
    if (f.server.empty()) Fail(f, kTxtHttpNoServer, ScriptProblem::NoServer);
    else if (!f.hasUrl || f.url.empty()) Fail(f, kTxtHttpNoUrl, ScriptProblem::NoUrl);
    return f.error.empty();
}

}  // namespace twrv::engine
