// The SysLog, SMTP and HTTP handlers of the alert engine.
//
// A copy is read whole into memory, so its lines may be of any length. The
// texts of the log lines are gathered here first, in the order the handlers
// use them.
#include "engine/script_files.h"

#include <strings.h>

#include <algorithm>
#include <fstream>
#include <new>
#include <sstream>

#include "alerts/smtp_settings.h"
#include "console/console.h"
#include "engine/script_format.h"
#include "net/http_client.h"
#include "net/smtp_client.h"
#include "net/syslog_sender.h"
#include "platform/host.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"

namespace twrv::engine {
namespace {

// Carries out the network side of an alert: each handler reads the finished copy whole, has
// script_format parse and check it, sends the result through the matching net client and returns
// nonzero for success or 0 for failure. Failures are logged where they are found and mirrored as
// hints to the progress sink, which matters to a configuration test. The caller in
// alert_engine.cpp adds its own general error line on 0 and deletes the copy in either case. The
// HTTP path runs in fixed phases (read, connect, build, send, check), and its log texts are built
// from versions of the request with parameter, header and body values masked.
constexpr const char* kModule = "twRVAlertEngine";

constexpr const char* kActSysLog = "Processing SysLog file ";
constexpr const char* kActSmtp = "Processing the SMTP file ";
constexpr const char* kActHttp = "Processing the HTTP file ";
// The numbered pieces of a text are written around a value at the call, so their spaces and
// punctuation belong to the sentence: this one, the path and the next piece form a single log
// line.
constexpr const char* kTxtNoFile1 = "Unable to open the temporary Alert Engine file ";
constexpr const char* kTxtNoFile2 = ". The file does not exist";
constexpr const char* kTxtNoMemoryRead = "Insufficient memory available to read inbound file";

constexpr const char* kTxtSysLogNoMemory = "Insufficient memory available to send SysLog alert message";
constexpr const char* kActSysLogSend = "Sending details to the SysLog server ";

constexpr const char* kTxtSmtpNoMemory = "Insufficient memory available to send SMTP alert message";
constexpr const char* kActSmtpSend = "Sending  details to the SMTP server ";
constexpr const char* kTxtSmtpNoLogon =
    "The Alert Script file asks for the Contacts logon (RV-ContactsLogon: 1) but the setting "
    "\"E-Mail User\" is empty. The SMTP alert cannot be sent";

constexpr const char* kTxtHttpNoMemory =
    "Insufficient memory available to process Alert Script file. The HTTP alert cannot be sent";
constexpr const char* kTxtHttpNoConnect1 = "Unable to connect to the HTTP server ";
constexpr const char* kTxtHttpOnPort = " on port ";
constexpr const char* kTxtHttpNoConnect2 = ". The HTTP alert could not be sent";
constexpr const char* kActGetParams = "Sending GET request (with parameters) to HTTP server ";
constexpr const char* kActGet = "Sending GET request to HTTP server ";
constexpr const char* kActPost = "Sending POST request to HTTP server ";
constexpr const char* kTxtNoAccess1 = "Unable to access the requested URL ";
constexpr const char* kTxtNoAccess2 = ". The error was ";
constexpr const char* kTxtNoAccess3 = ". The HTTP alert cannot be sent. The original request was ";
// Used when the client reports no sent text, so there is no request to quote after it.
constexpr const char* kTxtNoAccess3Short = ". The HTTP alert cannot be sent";
// With an expected class of 2, the pieces give "... return code (2xx) was not found in the result:
// " and then the answer.
constexpr const char* kTxtWrongCode1 = "The HTTP alert was sent but the expected HTTP return code (";
constexpr const char* kTxtWrongCode2 = ") was not found in the result: ";
constexpr const char* kTxtErrorFound =
    "The HTTP alert was sent but the error text was found in the result: ";
constexpr const char* kTxtNoSuccess =
    "The HTTP alert was sent but the success text was not found in the result: ";
constexpr const char* kTxtOriginal = ". The original request was ";

// Sizes the handlers hand to the HTTP client.
constexpr std::size_t kErrorTextSize = 260;
// This also limits what the file's checks can see: a success text that comes later in the answer
// counts as not found, and an error text that comes later goes unnoticed.
constexpr std::size_t kAnswerSize = 5000;  // 4999 characters
constexpr int kAnswerWaitSeconds = 120;

void Activity(const char* text, const std::string& value) {
    ReportRunTimeActivity(console::kCompAlertEngine, "ss", text, value);
}

// For fixed texts and parser errors without further values; lines made of several pieces call
// twRVLog_Write directly, with one format letter per value.
void Log(const char* fn, const char* text) {
    twRVLog_Write(1, 0, nullptr, kModule, fn, "s", text);
}

// Tries every start position and compares needle.size() characters without regard to case. Adding
// in the loop condition, rather than subtracting the sizes, keeps a needle longer than the
// haystack from wrapping round: with sizes 5 and 3 the test 0 + 5 <= 3 fails at once and the
// result is false. An empty needle counts as found, so callers test for an unset text first.
bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        if (strncasecmp(haystack.data() + i, needle.data(), needle.size()) == 0) return true;
    }
    return false;
}

// Reads the copy whole. 1 read, 0 missing (logged), -1 out of memory (logged).
int ReadCopy(const char* fn, const std::string& path, std::string& text) {
    try {
        std::ifstream in(path, std::ios::binary);
        // Any failure to open ends here, a refused permission as well as a missing file, which is
        // why the handlers' hints mention both.
        if (!in) {
            twRVLog_Write(1, 0, nullptr, kModule, fn, "sss", kTxtNoFile1, path, kTxtNoFile2);
            return 0;
        }
        std::ostringstream s;
        // An empty file inserts nothing and sets the stream's fail bit, but no exception follows
        // and the text is simply empty. The result is still 1, and it is left to the parser to
        // judge the content.
        s << in.rdbuf();
        text = std::move(s).str();
        return 1;
    } catch (const std::bad_alloc&) {
        Log(fn, kTxtNoMemoryRead);
        return -1;
    }
}

// The configured name wins over the host's own. The platform:: qualifier on the fallback is
// needed, because a plain ComputerName() would call this function again.
std::string ComputerName() {
    const std::string& name = state::Settings().computerName;
    return name.empty() ? platform::ComputerName() : name;
}

// A text for one log line: the answer comes from another machine, and a
// line break in it must not start a log line of its own.
std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (const char c : text) {
        // Line breaks become visible two-character escapes, so "OK", CR, LF, "x" is logged as
        // OK\r\nx on one line. Other control characters, tabs included, become a space. The cast
        // to unsigned char in the test below keeps bytes from 0x80 up, such as those of UTF-8
        // text, from comparing as negative and being blanked.
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20) out += ' ';
        else out += c;
    }
    return out;
}

// The parameter text with every value hidden, for log lines: SMS gateways
// take their account's password as a parameter.
std::string HiddenParams(const HttpFile& f) {
    std::string text;
    for (const std::string& name : f.paramNames) text.append("&").append(name).append("=*****");
    return text;
}

// The test run's lines: an error and its hint for each reason a file
// cannot be sent, per kind.
struct ProblemLines {
    ScriptProblem problem;
    const char* error;
    const char* hint;
};
constexpr const char* kPgNoMemory =
    "Error: Insufficient memory available to process the request ...";
constexpr ProblemLines kSysLogLines[] = {
    {ScriptProblem::Port, "Error: Thes pecified port number is invalid ...",
     "Please check the RV-Port entry in the file."},
    {ScriptProblem::NoText, "Error: Message text is missing ...",
     "Please check that the error text is included within the file."},
    {ScriptProblem::NoServer, "Error: SysLog server name is missing ...",
     "Please check that RV-Server entry within the file."},
};
constexpr ProblemLines kSmtpLines[] = {
    {ScriptProblem::Port, "Error: The SMTP Port is invalid ...",
     "Please check the RV-Port entry in the file."},
    {ScriptProblem::NoText, "Error: No e-mail message has been specified ...",
     "Please check that the e-mail message text is entered in the file."},
    {ScriptProblem::NoRecipients, "Error: No e-mail recipients have been specified ...",
     "Please check the RV-SendTo entry in the file."},
    {ScriptProblem::NoServer, "Error: No SMTP (e-mail) server has been specified ...",
     "Please check the RV-Server entry in the file."},
    {ScriptProblem::NoSender, "Error: No e-mail sender has been specified ...",
     "Please check the RV-SendFrom entry in the file."},
};
constexpr ProblemLines kHttpLines[] = {
    {ScriptProblem::Port, "Error: The HTTP Port is invalid ...",
     "Please check the RV-Port entry in the file."},
    {ScriptProblem::Method, "Error: Invalid HTTP request made ...",
     "Please check the RV-Method entry in the file."},
    {ScriptProblem::Result, "Error: The HTTP Result is invalid ...",
     "Please check the RV-HTTPResult entry in the file is numeric."},
    {ScriptProblem::NoServer, "Error: No HTTP Server has been specified ...",
     "Please check the RV-HTTPServer entry in the file."},
    {ScriptProblem::NoUrl, "Error: No URL has been specified ...",
     "Please check the RV-URL entry in the file."},
    {ScriptProblem::Header, "Error: An RV-Header entry is invalid ...",
     "Please check the RV-Header entries in the file (one Name: value on each line)."},
    {ScriptProblem::Body, "Error: An RV-Body entry is invalid ...",
     "Please check the RV-Body entries in the file and that RV-Method is POST."},
};

// The array is taken by reference so that its length N is deduced and a new row needs no count
// changed elsewhere. A problem without a row in the given table shows nothing; the log line
// written by the caller is then the only trace.
template <std::size_t N>
void ShowProblem(const net::ProgressSink& progress, ScriptProblem problem,
                 const ProblemLines (&lines)[N]) {
    if (problem == ScriptProblem::Memory) {
        net::Progress(progress, kPgNoMemory);
        return;
    }
    for (const ProblemLines& l : lines) {
        if (l.problem != problem) continue;
        net::Progress(progress, l.error);
        net::Progress(progress, l.hint);
    }
}

// ---- The phases of an HTTP alert -----------------------------------------------

// Reads and checks the copy; false (logged, progress shown) when it is
// missing or unusable.
bool ReadHttpCopy(const char* fn, const std::string& copyPath, const net::ProgressSink& progress,
                  HttpFile& f) {
    std::string text;
    const int read = ReadCopy(fn, copyPath, text);
    if (read != 1) {
        if (read == 0) {
            net::Progress(progress, "Error: HTTP file is unavailable ...");
            net::Progress(progress, "Please check the file exists and that the available "
                                    "permissions allow it to be read.");
        } else {
            net::Progress(progress, kPgNoMemory);
        }
        return false;
    }
    if (ReadHttpFile(text, f)) return true;
    Log(fn, f.error.c_str());
    ShowProblem(progress, f.problem, kHttpLines);
    return false;
}

// A TLS file also passes its CA file and its choice of peer verification; a plain one passes only
// server and port. Only a true result gives a connection to hand on, and SendHttpAlert is what
// closes it.
bool ConnectHttp(const char* fn, const HttpFile& f, const net::ProgressSink& progress,
                 uint32_t& connection) {
    net::Progress(progress, "Connecting to the HTTP Server ...");
    const bool connected =
        f.tls ? twHTTP_ConnectTlsEx(&connection, f.server, static_cast<unsigned>(f.port),
                                    {f.caFile, f.verifyPeer}) != 0
              : twHTTP_ConnectEx(&connection, f.server, static_cast<unsigned>(f.port)) != 0;
    if (connected) return true;
    // In the format, "l" stands for the port, the one number among the four strings.
    twRVLog_Write(1, 0, nullptr, kModule, fn, "sssls", kTxtHttpNoConnect1, f.server,
                  kTxtHttpOnPort, f.port, kTxtHttpNoConnect2);
    net::Progress(progress, "Error: Unable to connect to the HTTP Server ...");
    net::Progress(progress, "Please check the specified HTTP server name is correct, running");
    net::Progress(progress, "& accessible over the network.");
    return false;
}

// The request of an HTTP file and what the log may show of it.
struct HttpAlert {
    const HttpFile* file = nullptr;
    net::HttpRequest request;  // its body, if any, is the file's parameter text
    std::string shownUrl;      // the request path with the values hidden
    std::string logged;        // after the send: the request sent, values hidden, on one line
};

// The request a file asks for (a file without "RV-Method:" sends the POST
// its activity line names).
HttpAlert BuildHttpAlert(const HttpFile& f) {
    HttpAlert a;
    a.file = &f;
    net::HttpRequest& r = a.request;
    r.host = f.server;
    r.contentType = f.contentType;
    r.acceptLanguage = f.acceptLanguage;
    r.acceptCharset = f.acceptCharset;
    r.acceptEncoding = f.acceptEncoding;
    r.connection = f.connection;
    r.userAgent = f.agent;
    r.httpVersion = f.httpVersion;
    r.headers = f.headers;
    // The parameters form the query of a GET, and of a POST whose body the
    // file writes itself; otherwise they are the body.
    const bool paramsInQuery = f.method == net::kHttpGet || f.hasBody;
    if (paramsInQuery && !f.params.empty()) {
        // The first character of f.params is the "&" before the first parameter; "?" takes its
        // place.
        r.url = f.url + "?" + f.params.substr(1);
        a.shownUrl = f.url + "?" + HiddenParams(f).substr(1);
    } else {
        r.url = a.shownUrl = f.url;
    }
    if (f.method == net::kHttpGet) {
        r.method = net::kHttpGet;
        Activity(f.params.empty() ? kActGet : kActGetParams, f.server);
    } else {
        r.method = net::kHttpPost;
        // Points into f instead of copying, and HiddenRequest later compares the sent body with
        // this same string. A GET leaves the pointer unset.
        r.params = f.hasBody ? &f.body : &f.params;
        Activity(kActPost, f.server);
    }
    return a;
}

constexpr const char* kHidden = "*****";

// The header block of a request with the value of each of the file's own
// headers hidden; false when one is not where it was put.
bool HideHeaderValues(std::string& head, const HttpFile& f) {
    for (const auto& [name, value] : f.headers) {
        const std::string line = "\r\n" + name + ": " + value + "\r\n";
        const std::size_t at = head.find(line);
        if (at == std::string::npos) return false;
        head.replace(at, line.size(), "\r\n" + name + ": " + kHidden + "\r\n");
    }
    return true;
}

// The request text as it went on the wire with every parameter value
// hidden, in the query or the body where they were sent; all else, the
// Content-Length included, stays as sent. A text in which the parameters
// are not where they were put shows the request rebuilt with hidden values.
// The file's own headers and body are hidden the same way: their values
// are often an account's token.
std::string HiddenRequest(std::string text, const HttpAlert& a) {
    const HttpFile& f = *a.file;
    if (f.params.empty() && f.headers.empty() && !f.hasBody) return text;
    const std::string hidden = HiddenParams(f);
    const std::string hiddenBody = f.hasBody ? kHidden : hidden;
    const bool paramsInQuery = a.request.method == net::kHttpGet || f.hasBody;
    std::size_t head = text.find("\r\n\r\n");
    bool placed = head != std::string::npos;
    if (placed && paramsInQuery && !f.params.empty()) {
        const std::string query = "?" + f.params.substr(1);
        const std::size_t at = text.find(query);
        // The query must lie before the first line break, that is, in the request line. The same
        // characters further down, in a header or the body, do not count.
        placed = at != std::string::npos && at < text.find("\r\n");
        if (placed) text.replace(at, query.size(), "?" + hidden.substr(1));
        // The masked query usually differs in length from the real one, so the end of the header
        // block has moved and is looked up again.
        head = text.find("\r\n\r\n");
    }
    // Adding 2 keeps the first line break of the blank-line sequence, which HideHeaderValues needs
    // to match the last header. Both returns below add the second one: the first as a literal, the
    // other as the start of text.substr(head + 2).
    std::string block = placed ? text.substr(0, head + 2) : std::string();
    placed = placed && HideHeaderValues(block, f);
    const std::string* body = a.request.params;
    if (placed && body && !body->empty()) {
        // Everything after the blank line must equal the body exactly; a body cut short or
        // followed by more leads to the rebuilt request.
        placed = text.compare(head + 4, std::string::npos, *body) == 0;
        if (placed) return block + "\r\n" + hiddenBody;
    }
    if (placed) return block + text.substr(head + 2);
    // The copy still points at the real body, so params is redirected to hiddenBody as well. That
    // local string is alive while BuildHttpRequest reads it. Content-Length may differ here from
    // the one sent, since the body is now the mask.
    net::HttpRequest shown = a.request;
    shown.url = a.shownUrl;
    for (auto& header : shown.headers) header.second = kHidden;
    if (shown.params) shown.params = &hiddenBody;
    return net::BuildHttpRequest(shown);
}

// Sends the request and receives the answer; false (logged, disconnected)
// when either fails. The connection is closed in both cases.
bool SendHttpAlert(const char* fn, uint32_t& connection, HttpAlert& a,
                   const net::ProgressSink& progress, std::string& answer) {
    net::Progress(progress, "Sending URL to the server ...");
    std::string errorText, sent;
    const int rc = twHTTP_SendRequestWithTextReturn(connection, a.request, &errorText,
                                                    kErrorTextSize, &answer, kAnswerSize,
                                                    kAnswerWaitSeconds, &sent);
    // Closed before the log text is built, so a failed allocation there cannot leave the
    // connection open.
    twHTTP_DisconnectEx(&connection);
    // When the client reports no sent text, the request is built again from its parts, so a.logged
    // is filled on success and failure alike. Masking comes before OneLine, because HiddenRequest
    // looks for real line breaks.
    a.logged = OneLine(HiddenRequest(sent.empty() ? net::BuildHttpRequest(a.request) : sent, a));
    if (rc) {
        net::Progress(progress, "Call successful, checking results ...");
        return true;
    }
    if (!sent.empty())
        twRVLog_Write(1, 0, nullptr, kModule, fn, "ssssss", kTxtNoAccess1, a.shownUrl,
                      kTxtNoAccess2, errorText, kTxtNoAccess3, a.logged);
    else
        twRVLog_Write(1, 0, nullptr, kModule, fn, "sssss", kTxtNoAccess1, a.shownUrl,
                      kTxtNoAccess2, errorText, kTxtNoAccess3Short);
    net::Progress(progress, "Error: Unable to access the URL - an error was received "
                            "from the server ...");
    net::Progress(progress, "Please check the specified HTTP server, URL & parameters "
                            "are correct.");
    return false;
}

// The checks the file asks of the answer; false (logged) at the first one
// that fails.
bool CheckHttpAnswer(const char* fn, const HttpFile& f, const std::string& answer,
                     const std::string& logged, const net::ProgressSink& progress) {
    if (f.hasExpectedResult) {
        int status = 0;
        const bool parsed = twHTTP_GetStatusCode(answer, &status, nullptr, 0);
        // A nonzero class takes precedence over an exact code and compares the hundreds digit by
        // integer division: for class 2, 204 / 100 is 2 and matches, while 302 / 100 is 3 and does
        // not.
        const bool matches = f.expectedClass ? status / 100 == f.expectedClass
                                             : status == f.expectedResult;
        if (!parsed || !matches) {
            if (parsed)
                twRVLog_Write(1, 0, nullptr, kModule, fn, "ssssss", kTxtWrongCode1,
                              f.expectedClass ? std::to_string(f.expectedClass) + "xx"
                                              : std::to_string(f.expectedResult),
                              kTxtWrongCode2, OneLine(answer), kTxtOriginal, logged);
            net::Progress(progress, "Error: The specified HTTP Result was not returned by "
                                    "the server ...");
            net::Progress(progress,
                          "The web server returned HTTP Error " + std::to_string(status) + ".");
            return false;
        }
    }
    // Tested before the success text, so an answer that holds both fails. Both searches run over
    // the same answer string the status code is parsed from, not over a separated body.
    if (!f.errorText.empty() && ContainsNoCase(answer, f.errorText)) {
        twRVLog_Write(1, 0, nullptr, kModule, fn, "ssss", kTxtErrorFound, OneLine(answer),
                      kTxtOriginal, logged);
        net::Progress(progress, "Error: The specified error text was returned by the server ...");
        return false;
    }
    if (!f.successText.empty() && !ContainsNoCase(answer, f.successText)) {
        twRVLog_Write(1, 0, nullptr, kModule, fn, "ssss", kTxtNoSuccess, OneLine(answer),
                      kTxtOriginal, logged);
        net::Progress(progress, "Error: The expected response text was not returned by the "
                                "server ...");
        net::Progress(progress, "Please check the specified response text is correct & "
                                "confirm the");
        net::Progress(progress, "response received in the log file");
        return false;
    }
    return true;
}

}  // namespace

// ---- The handlers ------------------------------------------------------------

int AlertEngine_SysLog(const std::string& copyPath, const net::ProgressSink& progress) {
    constexpr const char* kFn = "AlertEngine_SysLog";
    try {
        Activity(kActSysLog, copyPath);
        std::string text;
        const int read = ReadCopy(kFn, copyPath, text);
        if (read != 1) {
            if (read == 0) {
                net::Progress(progress, "Error: The SysLog file is unavailable ...");
                net::Progress(progress, "Please check that the file exists and the available "
                                        "permissions allow it to be read.");
            } else {
                net::Progress(progress, kPgNoMemory);
            }
            return 0;
        }
        SysLogFile f;
        if (!ReadSysLogFile(text, f)) {
            Log(kFn, f.error.c_str());
            ShowProblem(progress, f.problem, kSysLogLines);
            return 0;
        }
        Activity(kActSysLogSend, f.server);
        net::Progress(progress, "Sending SysLog message ...");
        // The sender's own result is returned unchanged and it gets the progress sink directly, so
        // nothing is added here when a send fails.
        return twRVSysLog_Send(progress, f.server, static_cast<unsigned>(f.port), f.facility,
                               f.severity, ComputerName(), f.message);
    } catch (...) {
        Log(kFn, kTxtSysLogNoMemory);
        // The sink is the caller's code and may throw in its turn; the inner try keeps that from
        // leaving the handler.
        try {
            net::Progress(progress, kPgNoMemory);
        } catch (...) {
        }
        return 0;
    }
}

int AlertEngine_SMTP(const std::string& copyPath, const net::ProgressSink& progress) {
    constexpr const char* kFn = "AlertEngine_SMTP";
    try {
        Activity(kActSmtp, copyPath);
        std::string text;
        const int read = ReadCopy(kFn, copyPath, text);
        if (read != 1) {
            if (read == 0) {
                net::Progress(progress, "Error: SMTP file is unavailable ...");
                net::Progress(progress, "Please check that the file exists and the appropriate "
                                        "permissions allow it to be read.");
            } else {
                net::Progress(progress, kPgNoMemory);
            }
            return 0;
        }
        SmtpFile f;
        if (!ReadSmtpFile(text, f)) {
            Log(kFn, f.error.c_str());
            ShowProblem(progress, f.problem, kSmtpLines);
            return 0;
        }
        // Without the contacts logon the options keep their defaults, so no user or password is
        // taken from the settings.
        net::SmtpOptions options;
        if (f.contactsLogon) {
            // Only the logon is taken from the settings; the file's own
            // headers choose the security.
            if (!alerts::ReadSmtpOptions(kModule, kFn, options)) return 0;
            // A file that asks for a logon is refused rather than sent without one.
            if (options.user.empty()) {
                Log(kFn, kTxtSmtpNoLogon);
                return 0;
            }
        }
        // These three assignments must stay after ReadSmtpOptions, so that the file's values
        // replace whatever it put there. The cast relies on the parser's numbers matching the
        // SmtpSecurity enumerators.
        options.security = static_cast<net::SmtpSecurity>(f.security);
        options.caFile = f.caFile;
        options.verifyPeer = f.verifyPeer;
        Activity(kActSmtpSend, f.server);
        net::Progress(progress, "Sending SMTP message ...");
        const int rc = twRVNotify_SMTPConnectAndSendWith(f.server, f.server,
                                                         static_cast<unsigned>(f.port), options,
                                                         f.sender, f.recipients, f.subject, f.body,
                                                         progress);
        // Freeing a string does not clear its characters, so the password is overwritten once the
        // send no longer needs it; this is why the result is held in rc instead of being returned
        // directly.
        std::fill(options.password.begin(), options.password.end(), '\0');
        return rc;
    } catch (...) {
        Log(kFn, kTxtSmtpNoMemory);
        return 0;
    }
}

int AlertEngine_HTTP(const std::string& copyPath, const net::ProgressSink& progress) {
    constexpr const char* kFn = "AlertEngine_HTTP";
    try {
        Activity(kActHttp, copyPath);
        // Declared ahead of the alert because the alert points into it; locals are destroyed in
        // reverse order, so the file outlives those pointers.
        HttpFile f;
        if (!ReadHttpCopy(kFn, copyPath, progress, f)) return 0;
        uint32_t connection = 0;
        if (!ConnectHttp(kFn, f, progress, connection)) return 0;
        HttpAlert alert = BuildHttpAlert(f);
        std::string answer;
        if (!SendHttpAlert(kFn, connection, alert, progress, answer)) return 0;
        // Reaching the server is not enough for a 1: an answer that fails one of the file's own
        // checks gives 0, although the request has gone out. A file that sets no checks succeeds
        // once the send does.
        return CheckHttpAnswer(kFn, f, answer, alert.logged, progress) ? 1 : 0;
    } catch (...) {
        Log(kFn, kTxtHttpNoMemory);
        return 0;
    }
}
}  // namespace twrv::engine
