// The script file format and the SysLog, SMTP and HTTP handlers.
//
// A copy is read whole into memory: lines may be of any length, and a file
// of a megabyte parses in a few milliseconds (bench/engine). The texts of
// the log lines are gathered here first, in the order the handlers use them.
#include "engine/script_files.h"

#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

#include "console/console.h"
#include "net/http_client.h"
#include "net/smtp_client.h"
#include "net/syslog_sender.h"
#include "state/monitor_state.h"
#include "platform/host.h"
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

constexpr const char* kTxtSysLogPort =
    "Invalid port found in Alert Script file. The SysLog alert cannot be sent";
constexpr const char* kTxtSysLogNoMemory = "Insufficient memory available to send SysLog alert message";
constexpr const char* kTxtSysLogNoText =
    "Insufficient data available to send SysLog message - message text was not specified";
constexpr const char* kTxtSysLogNoServer =
    "Insufficient data available to send SysLog message - SysLog server name/address was not "
    "specified";
constexpr const char* kActSysLogSend = "Sending details to the SysLog server ";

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
constexpr const char* kActSmtpSend = "Sending  details to the SMTP server ";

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

constexpr std::size_t kNameMax = 259;

void Activity(const char* text, const std::string& value) {
    ReportRunTimeActivity(console::kCompAlertEngine, "ss", text, value);
}

void Log(const char* fn, const char* text) {
    twRVLog_Write(1, 0, nullptr, kModule, fn, "s", text);
}

std::string_view CutBelow20(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) < 20) return s.substr(0, i);
    }
    return s;
}

std::string Kept(std::string_view value, std::size_t longest) {
    return std::string(value.substr(0, longest));
}

// A number as the format reads one: decimal digits after optional blanks
// and a sign; anything else reads as 0.
long Number(std::string_view value) { return std::strtol(std::string(value).c_str(), nullptr, 10); }

// A port header: 0 (invalid) unless it names a port 1..65535.
long Port(std::string_view value) {
    const long n = Number(value);
    return n >= 1 && n <= 65535 ? n : 0;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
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

// The parameter text with every value hidden, for log lines: SMS gateways
// take their account's password as a parameter.
std::string HiddenParams(const HttpFile& f) {
    std::string text;
    for (const std::string& name : f.paramNames) text.append("&").append(name).append("=*****");
    return text;
}

}  // namespace

// ---- The format ------------------------------------------------------------

void ParseScriptText(std::string_view text, const std::vector<std::string_view>& keywords,
                     const std::function<void(std::size_t, std::string_view)>& header,
                     const std::function<void(std::string_view)>& body) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t first = line.find_first_not_of(' ');
        line = first == std::string_view::npos ? std::string_view() : line.substr(first);
        if (!line.empty() && line[0] == '#') continue;
        bool isHeader = false;
        for (std::size_t k = 0; k < keywords.size(); ++k) {
            if (!StartsWithNoCase(line, keywords[k])) continue;
            std::string_view value = line.substr(keywords[k].size());
            const std::size_t v = value.find_first_not_of(' ');
            value = v == std::string_view::npos ? std::string_view() : value.substr(v);
            if (header) header(k, CutBelow20(value));
            isHeader = true;
            break;
        }
        if (!isHeader && body) body(CutBelow20(line));
    }
}

const std::vector<std::string_view>& SysLogKeywords() {
    static const std::vector<std::string_view> k = {"RV-Server:", "RV-Port:", "RV-SysLogFacility:",
                                                    "RV-SysLogSeverity:"};
    return k;
}

const std::vector<std::string_view>& SmtpKeywords() {
    static const std::vector<std::string_view> k = {"RV-Server:", "RV-Port:", "RV-SendFrom:",
                                                    "RV-SendTo:", "RV-Subject:"};
    return k;
}

namespace {
enum HttpKey {
    kHttpServer, kHttpPort, kHttpUrl, kHttpMethod, kHttpParam, kHttpResult, kHttpSuccess,
    kHttpError, kHttpContentType, kHttpLanguage, kHttpCharset, kHttpEncoding, kHttpAgent,
    kHttpVersion, kHttpConnection
};
}  // namespace

const std::vector<std::string_view>& HttpKeywords() {
    static const std::vector<std::string_view> k = {
        "RV-HTTPServer:",    "RV-Port:",           "RV-URL:",           "RV-Method:",
        "RV-Param:",         "RV-HTTPResult:",     "RV-SuccessText:",   "RV-ErrorText:",
        "RV-ContentType:",   "RV-AcceptLanguage:", "RV-AcceptCharset:", "RV-AcceptEncoding:",
        "RV-Agent:",         "RV-HTTPVer:",        "RV-Connection:"};
    return k;
}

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

bool ReadSysLogFile(std::string_view text, SysLogFile& f) {
    try {
        ParseScriptText(
            text, SysLogKeywords(),
            [&](std::size_t k, std::string_view v) {
                if (!f.error.empty()) return;
                switch (k) {
                    case 0: f.server = Kept(v, kNameMax); break;
                    case 1:
                        f.port = Port(v);
                        if (f.port == 0) f.error = kTxtSysLogPort;
                        break;
                    case 2: f.facility = Number(v); break;
                    case 3: f.severity = Number(v); break;
                }
            },
            [&](std::string_view line) {
                f.hasBody = true;
                f.message.append(line);
            });
    } catch (const std::bad_alloc&) {
        f.error = kTxtSysLogNoMemory;
    }
    if (f.error.empty() && !f.hasBody) f.error = kTxtSysLogNoText;
    if (f.error.empty() && f.server.empty()) f.error = kTxtSysLogNoServer;
    return f.error.empty();
}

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
                        if (f.port == 0) f.error = kTxtSmtpPort;
                        break;
                    case 2: f.sender = Kept(v, kNameMax); break;
                    case 3:
                        f.recipients = std::string(v);
                        f.hasRecipients = !f.recipients.empty();
                        break;
                    case 4: f.subject = Kept(v, kNameMax); break;
                }
            },
            [&](std::string_view line) {
                if (f.hasBody) f.body.append("\r\n");
                f.hasBody = true;
                f.body.append(line);
            });
    } catch (const std::bad_alloc&) {
        f.error = kTxtSmtpNoMemory;
    }
    if (!f.error.empty()) return false;
    if (!f.hasBody) f.error = kTxtSmtpNoText;
    else if (!f.hasRecipients) f.error = kTxtSmtpNoTo;
    else if (f.server.empty()) f.error = kTxtSmtpNoServer;
    else if (f.sender.empty()) f.error = kTxtSmtpNoFrom;
    return f.error.empty();
}

bool ReadHttpFile(std::string_view text, HttpFile& f) {
    try {
        ParseScriptText(
            text, HttpKeywords(),
            [&](std::size_t k, std::string_view v) {
                if (!f.error.empty()) return;
                switch (k) {
                    case kHttpServer:
                        if (StartsWithNoCase(v, "http://")) v.remove_prefix(7);
                        f.server = Kept(v, kNameMax);
                        break;
                    case kHttpPort:
                        f.port = Port(v);
                        if (f.port == 0) f.error = kTxtHttpPort;
                        break;
                    case kHttpUrl:
                        f.url = EncodeHttpValue(v);
                        f.hasUrl = true;
                        break;
                    case kHttpMethod:
                        if (StartsWithNoCase(v, "GET")) f.method = net::kHttpGet;
                        else if (StartsWithNoCase(v, "POST")) f.method = net::kHttpPost;
                        else f.error = kTxtHttpMethod;
                        break;
                    case kHttpParam:
                        f.params.append("&").append(EncodeHttpValue(v));
                        f.paramNames.emplace_back(v.substr(0, v.find('=')));
                        break;
                    case kHttpResult:
                        f.expectedResult = Number(v);
                        f.hasExpectedResult = true;
                        if (f.expectedResult == 0 && (v.empty() || v[0] != '0'))
                            f.error = kTxtHttpResult;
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
                }
            },
            nullptr);
    } catch (const std::bad_alloc&) {
        f.error = kTxtHttpNoMemory;
    }
    if (!f.error.empty()) return false;
    if (f.server.empty()) f.error = kTxtHttpNoServer;
    else if (!f.hasUrl || f.url.empty()) f.error = kTxtHttpNoUrl;
    return f.error.empty();
}

// ---- The handlers ------------------------------------------------------------

int AlertEngine_SysLog(const std::string& copyPath) {
    constexpr const char* kFn = "AlertEngine_SysLog";
    try {
        Activity(kActSysLog, copyPath);
        std::string text;
        if (ReadCopy(kFn, copyPath, text) != 1) return 0;
        SysLogFile f;
        if (!ReadSysLogFile(text, f)) {
            Log(kFn, f.error.c_str());
            return 0;
        }
        Activity(kActSysLogSend, f.server);
        return twRVSysLog_Send({}, f.server, static_cast<unsigned>(f.port), f.facility, f.severity,
                               ComputerName(), f.message);
    } catch (...) {
        Log(kFn, kTxtSysLogNoMemory);
        return 0;
    }
}

int AlertEngine_SMTP(const std::string& copyPath) {
    constexpr const char* kFn = "AlertEngine_SMTP";
    try {
        Activity(kActSmtp, copyPath);
        std::string text;
        if (ReadCopy(kFn, copyPath, text) != 1) return 0;
        SmtpFile f;
        if (!ReadSmtpFile(text, f)) {
            Log(kFn, f.error.c_str());
            return 0;
        }
        Activity(kActSmtpSend, f.server);
        return twRVNotify_SMTPConnectAndSend(f.server, f.server, static_cast<unsigned>(f.port),
                                             f.sender, f.recipients, f.subject, f.body);
    } catch (...) {
        Log(kFn, kTxtSmtpNoMemory);
        return 0;
    }
}

int AlertEngine_HTTP(const std::string& copyPath) {
    constexpr const char* kFn = "AlertEngine_HTTP";
    try {
        Activity(kActHttp, copyPath);
        std::string text;
        if (ReadCopy(kFn, copyPath, text) != 1) return 0;
        HttpFile f;
        if (!ReadHttpFile(text, f)) {
            Log(kFn, f.error.c_str());
            return 0;
        }

        uint32_t connection = 0;
        if (!twHTTP_ConnectEx(&connection, f.server, static_cast<unsigned>(f.port))) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "sssls", kTxtHttpNoConnect1, f.server,
                          kTxtHttpOnPort, f.port, kTxtHttpNoConnect2);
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

        std::string errorText, answer, sent;
        const int rc = twHTTP_SendRequestWithTextReturn(connection, request, &errorText,
                                                        kErrorTextSize, &answer, kAnswerSize,
                                                        kAnswerWaitSeconds, &sent);
        const std::string shownRequest = net::BuildHttpRequest(shown);
        if (!rc) {
            if (!sent.empty()) {
                twRVLog_Write(1, 0, nullptr, kModule, kFn, "sssss", kTxtNoAccess1, shown.url,
                              kTxtNoAccess2, errorText, kTxtNoAccess3, shownRequest);
            } else {
                twRVLog_Write(1, 0, nullptr, kModule, kFn, "sssss", kTxtNoAccess1, shown.url,
                              kTxtNoAccess2, errorText, kTxtNoAccess3Short);
            }
            twHTTP_DisconnectEx(&connection);
            return 0;
        }
        twHTTP_DisconnectEx(&connection);

        if (f.hasExpectedResult) {
            int status = 0;
            if (!twHTTP_GetStatusCode(answer, &status, nullptr, 0)) return 0;
            if (status != f.expectedResult) {
                twRVLog_Write(1, 0, nullptr, kModule, kFn, "slssss", kTxtWrongCode1,
                              f.expectedResult, kTxtWrongCode2, answer, kTxtOriginal,
                              shownRequest);
                return 0;
            }
        }
        if (!f.errorText.empty() && ContainsNoCase(answer, f.errorText)) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "ssss", kTxtErrorFound, answer,
                          kTxtOriginal, shownRequest);
            return 0;
        }
        if (!f.successText.empty() && !ContainsNoCase(answer, f.successText)) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "ssss", kTxtNoSuccess, answer,
                          kTxtOriginal, shownRequest);
            return 0;
        }
        return 1;
    } catch (...) {
        Log(kFn, kTxtHttpNoMemory);
        return 0;
    }
}

}  // namespace twrv::engine
