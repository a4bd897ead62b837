// The format of the alert-engine script files that the monitor interprets
// itself: a SysLog file sends one SysLog message, an SMTP file one e-mail,
// an HTTP file one GET or POST request whose answer is checked.
//
// File format (shared by the three kinds): lines of any length; leading
// spaces are ignored; a line whose first other character is "#" is a
// comment; a line that begins with one of the kind's header keywords (any
// letter case) is a header whose value is the rest of the line, leading
// spaces skipped, cut at its first character below code 20; for the SysLog
// and SMTP kinds every other line is a body line (cut the same way), the
// HTTP kind ignores them. A later header replaces an earlier one, except
// "RV-Param:", "RV-Header:" and "RV-Body:", which accumulate. The values of
// "RV-Header:" and "RV-Body:" are not cut: they are taken whole (without the
// line end), and a control character other than a tab in them makes the
// file unusable. See docs/guide/alert-engine-files.md.
//
// This module only reads: it depends on nothing but the standard library,
// so the configuration utility's editor and the fuzz target can use it.
// Reading never throws; memory exhaustion becomes the kind's error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twrv::engine {

// ---- The format ------------------------------------------------------------

// Calls header(index into keywords, value) or body(line) for each line of
// text that is not a comment, in file order. A body line has its leading
// spaces removed and is cut at its first character below code 20.
void ParseScriptText(std::string_view text, const std::vector<std::string_view>& keywords,
                     const std::function<void(std::size_t keyword, std::string_view value)>& header,
                     const std::function<void(std::string_view line)>& body);

// The keywords of each kind, in the order of the table of the format.
const std::vector<std::string_view>& SysLogKeywords();
const std::vector<std::string_view>& SmtpKeywords();
const std::vector<std::string_view>& HttpKeywords();

// Replaces space, "%", "&", "+" and "?" by "%" and two lower-case
// hexadecimal digits; every other character stays.
std::string EncodeHttpValue(std::string_view value);

// Whether a content type is JSON: "application/json" or "application/...+json",
// parameters (";charset=...") and letter case aside.
bool IsJsonContentType(std::string_view contentType);
// Whether an HTTP file (its text before substitution) sends JSON: the value
// of its last "RV-ContentType:" line is a JSON type.
bool HttpFileSendsJson(std::string_view text);
// What a line of an HTTP file is, from its beginning: the substitution
// escapes the values placed in "RV-Header:" and "RV-Body:" lines.
enum class HttpLine { Other, Header, Body };
HttpLine ClassifyHttpLine(std::string_view lineStart);

// ---- What a file says ------------------------------------------------------

// Why a file cannot be sent (beside its log text), for callers that explain
// it in their own words.
enum class ScriptProblem { None, Memory, Port, NoText, NoRecipients, NoServer, NoSender, Method,
                           Result, NoUrl, Header, Body };

struct SysLogFile {
    std::string server;
    long port = 514;
    long facility = 14;
    long severity = 1;
    bool hasBody = false;
    std::string message;       // body lines joined without separator
    std::string error;         // the reason when the file cannot be sent
    ScriptProblem problem = ScriptProblem::None;
};

struct SmtpFile {
    std::string server;
    long port = 25;
    std::string sender;
    bool hasRecipients = false;
    std::string recipients;
    std::string subject;
    bool hasBody = false;
    std::string body;          // body lines joined with CR LF
    // Security (net/smtp_client.h): mode 0-3, whether the logon of the
    // "Contacts" settings is used (a file never holds a password), and peer
    // verification.
    long security = 0;
    bool contactsLogon = false;
    std::string caFile;
    bool verifyPeer = true;
    std::string error;
    ScriptProblem problem = ScriptProblem::None;
};

struct HttpFile {
    std::string server;        // without a leading "http://" or "https://"
    long port = 80;            // 443 with TLS when no port is given
    bool tls = false;          // "https://" or "RV-TLS: 1"
    std::string caFile;
    bool verifyPeer = true;
    bool hasUrl = false;
    std::string url;           // encoded
    int method = 0;            // 0 none given, 2 GET, 3 POST (net/http_client.h)
    std::string params;        // "&" name=value ... (each encoded)
    std::vector<std::string> paramNames;  // for log lines that hide the values
    bool hasExpectedResult = false;
    long expectedResult = 0;
    int expectedClass = 0;     // "RV-HTTPResult: 2xx": any status 200-299
    std::string successText, errorText;
    std::string contentType, acceptLanguage, acceptCharset, acceptEncoding, agent, httpVersion,
        connection;
    // "RV-Header:" lines, in file order, sent after the client's own headers.
    std::vector<std::pair<std::string, std::string>> headers;
    // "RV-Body:" lines joined with LF: the body of the POST, whose parameters
    // then go into the query.
    bool hasBody = false;
    std::string body;
    std::string error;
    ScriptProblem problem = ScriptProblem::None;
};

// Read a file's text; false with .error set when the file is unusable.
bool ReadSysLogFile(std::string_view text, SysLogFile& file);
bool ReadSmtpFile(std::string_view text, SmtpFile& file);
bool ReadHttpFile(std::string_view text, HttpFile& file);

}  // namespace twrv::engine
