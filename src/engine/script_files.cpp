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

constexpr const char* kModule = "twRVAlertEngine";

constexpr const char* kActSysLog = "Processing SysLog file ";
constexpr const char* kActSmtp = "Processing the SMTP file ";
constexpr const char* kActHttp = "Processing the HTTP file ";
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
constexpr const char* kTxtNoAccess3Short = ". The HTTP alert cannot be sent";
constexpr const char* kTxtWrongCode1 = "The HTTP alert was sent but the expected HTTP return code (";
constexpr const char* kTxtWrongCode2 = ") was not found in the result: ";
constexpr const char* kTxtErrorFound =
    "The HTTP alert was sent but the error text was found in the result: ";
constexpr const char* kTxtNoSuccess =
    "The HTTP alert was sent but the success text was not found in the result: ";
constexpr const char* kTxtOriginal = ". The original request was ";

// Sizes the handlers hand to the HTTP client.
constexpr std::size_t kErrorTextSize = 260;
constexpr std::size_t kAnswerSize = 5000;  // 4999 characters
constexpr int kAnswerWaitSeconds = 120;

void Activity(const char* text, const std::string& value) {
    ReportRunTimeActivity(console::kCompAlertEngine, "ss", text, value);
}

void Log(const char* fn, const char* text) {
    twRVLog_Write(1, 0, nullptr, kModule, fn, "s", text);
}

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
        if (!in) {
            twRVLog_Write(1, 0, nullptr, kModule, fn, "sss", kTxtNoFile1, path, kTxtNoFile2);
            return 0;
        }
        std::ostringstream s;
        s << in.rdbuf();
        text = std::move(s).str();
        return 1;
    } catch (const std::bad_alloc&) {
        Log(fn, kTxtNoMemoryRead);
        return -1;
    }
}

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
};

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
        return twRVSysLog_Send(progress, f.server, static_cast<unsigned>(f.port), f.facility,
                               f.severity, ComputerName(), f.message);
    } catch (...) {
        Log(kFn, kTxtSysLogNoMemory);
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
        net::SmtpOptions options;
        if (f.contactsLogon) {
            // Only the logon is taken from the settings; the file's own
            // headers choose the security.
            if (!alerts::ReadSmtpOptions(kModule, kFn, options)) return 0;
            if (options.user.empty()) {
                Log(kFn, kTxtSmtpNoLogon);
                return 0;
            }
        }
        options.security = static_cast<net::SmtpSecurity>(f.security);
        options.caFile = f.caFile;
        options.verifyPeer = f.verifyPeer;
        Activity(kActSmtpSend, f.server);
        net::Progress(progress, "Sending SMTP message ...");
        const int rc = twRVNotify_SMTPConnectAndSendWith(f.server, f.server,
                                                         static_cast<unsigned>(f.port), options,
                                                         f.sender, f.recipients, f.subject, f.body,
                                                         progress);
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
        std::string text;
        const int read = ReadCopy(kFn, copyPath, text);
        if (read != 1) {
            if (read == 0) {
                net::Progress(progress, "Error: HTTP file is unavailable ...");
                net::Progress(progress, "Please check the file exists and that the available "
                                        "permissions allow it to be read.");
            } else {
                net::Progress(progress, kPgNoMemory);
            }
            return 0;
        }
        HttpFile f;
        if (!ReadHttpFile(text, f)) {
            Log(kFn, f.error.c_str());
            ShowProblem(progress, f.problem, kHttpLines);
            return 0;
        }

        net::Progress(progress, "Connecting to the HTTP Server ...");
        uint32_t connection = 0;
        const bool connected =
            f.tls ? twHTTP_ConnectTlsEx(&connection, f.server, static_cast<unsigned>(f.port),
                                        {f.caFile, f.verifyPeer}) != 0
                  : twHTTP_ConnectEx(&connection, f.server, static_cast<unsigned>(f.port)) != 0;
        if (!connected) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "sssls", kTxtHttpNoConnect1, f.server,
                          kTxtHttpOnPort, f.port, kTxtHttpNoConnect2);
            net::Progress(progress, "Error: Unable to connect to the HTTP Server ...");
            net::Progress(progress,
                          "Please check the specified HTTP server name is correct, running");
            net::Progress(progress, "& accessible over the network.");
            return 0;
        }

        net::HttpRequest request;
        request.host = f.server;
        request.contentType = f.contentType;
        request.acceptLanguage = f.acceptLanguage;
        request.acceptCharset = f.acceptCharset;
        request.acceptEncoding = f.acceptEncoding;
        request.connection = f.connection;
        request.userAgent = f.agent;
        request.httpVersion = f.httpVersion;
        // What the log may show: the same request with the values hidden.
        net::HttpRequest shown = request;
        const std::string hidden = HiddenParams(f);
        // A file without "RV-Method:" sends the POST its activity line names.
        if (f.method == net::kHttpGet) {
            request.method = shown.method = net::kHttpGet;
            if (!f.params.empty()) {
                request.url = f.url + "?" + f.params.substr(1);
                shown.url = f.url + "?" + hidden.substr(1);
                Activity(kActGetParams, f.server);
            } else {
                request.url = shown.url = f.url;
                Activity(kActGet, f.server);
            }
        } else {
            request.method = shown.method = net::kHttpPost;
            request.url = shown.url = f.url;
            request.params = &f.params;
            shown.params = &hidden;
            Activity(kActPost, f.server);
        }

        net::Progress(progress, "Sending URL to the server ...");
        std::string errorText, answer, sent;
        const int rc = twHTTP_SendRequestWithTextReturn(connection, request, &errorText,
                                                        kErrorTextSize, &answer, kAnswerSize,
                                                        kAnswerWaitSeconds, &sent);
        const std::string shownRequest = OneLine(net::BuildHttpRequest(shown));
        if (!rc) {
            if (!sent.empty()) {
                twRVLog_Write(1, 0, nullptr, kModule, kFn, "ssssss", kTxtNoAccess1, shown.url,
                              kTxtNoAccess2, errorText, kTxtNoAccess3, shownRequest);
            } else {
                twRVLog_Write(1, 0, nullptr, kModule, kFn, "sssss", kTxtNoAccess1, shown.url,
                              kTxtNoAccess2, errorText, kTxtNoAccess3Short);
            }
            twHTTP_DisconnectEx(&connection);
            net::Progress(progress, "Error: Unable to access the URL - an error was received "
                                    "from the server ...");
            net::Progress(progress, "Please check the specified HTTP server, URL & parameters "
                                    "are correct.");
            return 0;
        }
        twHTTP_DisconnectEx(&connection);
        net::Progress(progress, "Call successful, checking results ...");

        if (f.hasExpectedResult) {
            int status = 0;
            const bool parsed = twHTTP_GetStatusCode(answer, &status, nullptr, 0);
            if (!parsed || status != f.expectedResult) {
                if (parsed)
                    twRVLog_Write(1, 0, nullptr, kModule, kFn, "slssss", kTxtWrongCode1,
                                  f.expectedResult, kTxtWrongCode2, OneLine(answer),
                                  kTxtOriginal, shownRequest);
                net::Progress(progress, "Error: The specified HTTP Result was not returned by "
                                        "the server ...");
                net::Progress(progress, "The web server returned HTTP Error " +
                                            std::to_string(status) + ".");
                return 0;
            }
        }
        if (!f.errorText.empty() && ContainsNoCase(answer, f.errorText)) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "ssss", kTxtErrorFound, OneLine(answer),
                          kTxtOriginal, shownRequest);
            net::Progress(progress,
                          "Error: The specified error text was returned by the server ...");
            return 0;
        }
        if (!f.successText.empty() && !ContainsNoCase(answer, f.successText)) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "ssss", kTxtNoSuccess, OneLine(answer),
                          kTxtOriginal, shownRequest);
            net::Progress(progress, "Error: The expected response text was not returned by the "
                                    "server ...");
            net::Progress(progress, "Please check the specified response text is correct & "
                                    "confirm the");
            net::Progress(progress, "response received in the log file");
            return 0;
        }
        return 1;
    } catch (...) {
        Log(kFn, kTxtHttpNoMemory);
        return 0;
    }
}
}  // namespace twrv::engine
