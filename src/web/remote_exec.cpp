// The remote command page and its not-available page; see remote_exec.h.
#include "web/remote_exec.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/html_escape.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "web/client_limits.h"
#include "web/page_builders.h"
#include "web/remote_exec_internal.h"
#include "web/report_pages.h"
#include "web/web_params.h"
#include "web/web_resources.h"
#include "web/web_sessions.h"

namespace twrv::web {
namespace {

using platform::HtmlEscape;
using platform::UniqueFd;

constexpr const char* kModule = kRemoteExecModule;
constexpr const char* kFnPage = "BuildHTMLRemoteExecFile";
constexpr const char* kFnDisabled = "BuildHTMLRExecDisabledFile";

// ---- Texts -------------------------------------------------------------------
constexpr const char* kPageName = "RVRExec";
constexpr const char* kPageTitle = "Ravelin Monitor - Virtual Command Session";
constexpr const char* kDisabledFooter = "RVREXEC";
constexpr const char* kTemplate = "rexec.htm";
constexpr const char* kHeaderTemplate = "rexec-header.htm";
constexpr const char* kDisabledTemplate = "rexec-disabled.htm";

constexpr const char* kCancelled = "The job was successfully cancelled ...<br>\n";
constexpr const char* kNotCancelled =
    "The current job could not be cancelled. It may not/no longer be running<br>or may no "
    "longer be associated with this session ... <br>\n";
constexpr const char* kEnterUser =
    "Please enter your User and Password (for security, the ID must reside on this server) "
    "...<br>\n";
constexpr const char* kLogonFailed =
    "Unable to logon using the above logon details (or your prev. logon has timed out). Please "
    "re-enter your logon<br>details and ensure that your user is defined on this server "
    "...<br>\n";
constexpr const char* kRunningCancelled =
    "The active command, which was already running has now been cancelled.<br>\n";
constexpr const char* kRepeatRequest =
    "Please click the Back button to repeat the original request or re-submit new commands now "
    "...<br>\n";
constexpr const char* kInternalError =
    "An internal error has prevented the commands from being run. Please retry the request "
    "again. If the problem persists, please contact your System Administrator.\n";
constexpr const char* kSeeLog =
    " The server's log file may contain additional information on this error ...<br>\n";
constexpr const char* kTimedOut = "<b>The command timed out before completing</b>";
constexpr const char* kRunError = "<b>An error prevented the command from being run</b>";
constexpr const char* kReturnedCode =
    "The command returned the code %ld. Any results are shown below.";
constexpr const char* kSuccessNoWait = "The command executed successfully.";
constexpr const char* kSuccess = "The command executed successfully. The results are shown below.";
constexpr const char* kBackButton =
    "[Press your Browser Back Button to retrieve previous commands]\n";
constexpr const char* kNoOutput = "[The Command Returned No Output]";
constexpr const char* kErrorsFollow =
    "\n\n-------------- The Following Errors Occurred --------------\n\n";
constexpr const char* kCommandsFollow =
    "\n\n--------------- Original Command(s) Follows ---------------\n\n";
constexpr const char* kResultsEnd =
    "\n\n-----------------------------------------------------------\n";
constexpr const char* kNotOwnForm =
    "The request was not sent by this page's own form; nothing was run.<br>\n";
constexpr const char* kUserIdBox =
    "<input type=\"text\" name=\"hUserID\" size=\"24\">&nbsp;&nbsp;&nbsp;\n";
constexpr const char* kNotLoggedOn = "[You are not logged on]</font>\n";
constexpr const char* kPasswordNA = "<font face=\"Arial\" size=\"2\">N/A</font>\n";
constexpr const char* kPasswordBox = "<input type=\"password\" name=\"hPassword\" size=\"24\">\n";

constexpr const char* kBatchDir = "RemoteExec";
constexpr const char* kResultDir = "TempTWL";
constexpr int kResultOpenAttempts = 10;
// Failed logons from one address within this time count together.
constexpr auto kFailureMemory = std::chrono::minutes(15);
constexpr size_t kMaxRememberedAddresses = 4096;

void Wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

// ---- Seams -------------------------------------------------------------------

RemoteExecSeams DefaultSeams() {
    RemoteExecSeams s;
    s.logon = [](const std::string& user, const std::string& password, AccountToken& token) {
        return LogonToUserAndLoadProfile(1, 0, ".", user, password, nullptr, token,
                                         state::Settings().autoAdjustPrivileges == 1 ? 1 : 0);
    };
    s.pause = [](uint32_t ms) { state::StopEvent().Wait(ms); };
    return s;
}

RemoteExecSeams& Seams() {
    static RemoteExecSeams seams = DefaultSeams();
    return seams;
}

// ---- Failed logons -----------------------------------------------------------

// Failed account logons by client address. Each failure is answered after
// the fixed delay, doubled for every earlier failure of that address, up to
// eight times (16 s with the default delay, so a worker is never held long).
// The account itself is never locked, so nobody can lock an administrator
// out by failing on purpose.
struct FailureTable {
    struct Entry {
        int count = 0;
        std::chrono::steady_clock::time_point last;
    };
    std::mutex lock;
    std::unordered_map<std::string, Entry> byAddress;
};

FailureTable& Failures() {
    static FailureTable t;
    return t;
}

uint32_t FailedLogonDelay(const std::string& address) {
    FailureTable& t = Failures();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto now = std::chrono::steady_clock::now();
    if (t.byAddress.size() >= kMaxRememberedAddresses) {
        for (auto it = t.byAddress.begin(); it != t.byAddress.end();)
            it = now - it->second.last > kFailureMemory ? t.byAddress.erase(it) : std::next(it);
        if (t.byAddress.size() >= kMaxRememberedAddresses) t.byAddress.clear();
    }
    FailureTable::Entry& e = t.byAddress[address];
    if (now - e.last > kFailureMemory) e.count = 0;
    e.last = now;
    const int shift = e.count < 3 ? e.count : 3;
    ++e.count;
    return Seams().failedLogonDelayMs << shift;
}

void ForgetFailures(const std::string& address) {
    FailureTable& t = Failures();
    std::lock_guard<std::mutex> guard(t.lock);
    t.byAddress.erase(address);
}

// ---- Form fields ---------------------------------------------------------------

// "+" to a space and "%XX" to its byte, zero bytes included (so that they
// can be refused rather than cut silently).
std::string DecodeFormValue(std::string_view v) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '+') {
            out += ' ';
        } else if (v[i] == '%' && i + 2 < v.size() && hex(v[i + 1]) >= 0 && hex(v[i + 2]) >= 0) {
            out += static_cast<char>(hex(v[i + 1]) * 16 + hex(v[i + 2]));
            i += 2;
        } else {
            out += v[i];
        }
    }
    return out;
}

struct Form {
    const std::string& decoded;
    const std::string& raw;
    bool Get(std::string_view name, std::string& value) const {
        if (raw.empty()) return GetParameterValue(decoded, name, value);
        std::string encoded;
        if (!GetParameterValue(raw, name, encoded)) return false;
        value = DecodeFormValue(encoded);
        Wipe(encoded);
        return true;
    }
    bool Has(std::string_view name) const {
        std::string v;
        const bool found = Get(name, v);
        Wipe(v);
        return found;
    }
};

long RowCount(const Form& form, const char* name, long def) {
    std::string text;
    if (!form.Get(name, text)) return def;
    const long n = std::strtol(text.c_str(), nullptr, 10);
    return n >= 1 && n <= 500 ? n : def;
}

// ---- Stored logon ---------------------------------------------------------------

// The session keeps the account name with its password ("name\npassword"),
// so that a stored password only ever logs on the account it was given for.
bool StoredLogon(const std::string& cookie, const std::string& address, std::string& user,
                 std::string& password) {
    std::string text;
    const int stored =
        ManageWebSessions(kSessionGetPassword, cookie, address.c_str(), &text, nullptr, 0);
    user.clear();
    Wipe(password);
    const size_t nl = text.find('\n');
    if (stored != 1 || nl == std::string::npos) {
        Wipe(text);
        return false;
    }
    user = text.substr(0, nl);
    password = text.substr(nl + 1);
    Wipe(text);
    return true;
}

void StoreLogon(const std::string& cookie, const std::string& address, const std::string& user,
                const std::string& password) {
    std::string text = user + "\n" + password;
    ManageWebSessions(kSessionStorePassword, cookie, address.c_str(), &text, nullptr, 0);
    Wipe(text);
}

// ---- Files of a run -------------------------------------------------------------

// A directory of the HTML directory that only the monitor may list (the
// accounts may pass through it to their own files): created when missing,
// refused when it is a link or belongs to someone else.
bool PrivateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0711) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 07777) == 0711 || ::chmod(path.c_str(), 0711) == 0;
}

struct RunFiles {
    std::string batch, output, error;
};

bool PrepareRunFiles(RunFiles& f) {
    const std::string& html = state::Settings().htmlDir;
    const std::string batchDir = platform::JoinPath(html, kBatchDir);
    const std::string resultDir = platform::JoinPath(html, kResultDir);
    if (html.empty() || !PrivateDirectory(batchDir) || !PrivateDirectory(resultDir)) return false;
    const long tid = static_cast<long>(::gettid());
    char name[96];
    std::snprintf(name, sizeof name, "%s_%ld_%ld.bat", "RE_PRF", tid,
                  static_cast<long>(platform::GetClock().UptimeSeconds()));
    f.batch = platform::JoinPath(batchDir, name);
    f.output = platform::JoinPath(resultDir, std::to_string(tid) + ".out");
    f.error = platform::JoinPath(resultDir, std::to_string(tid) + ".err");
    // Left-overs of an earlier run of this thread.
    ::unlink(f.batch.c_str());
    ::unlink(f.output.c_str());
    ::unlink(f.error.c_str());
    return true;
}

// Opens a result file for reading, with the attempts the page allows.
UniqueFd OpenResult(const std::string& path) {
    for (int attempt = 0; attempt < kResultOpenAttempts; ++attempt) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd || errno != ENOENT) return fd;
        if (attempt + 1 < kResultOpenAttempts && !state::StopEvent().IsSet())
            state::StopEvent().Wait(Seams().resultRetryMs);
    }
    return UniqueFd();
}

// Reads at most limit bytes of fd.
std::string ReadUpTo(int fd, size_t limit) {
    std::string text;
    char buf[65536];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, std::min(static_cast<size_t>(n), limit - text.size()));
    }
    return text;
}

// Copies fd to the page HTML-escaped, zero bytes shown as spaces; the
// number of bytes copied. Streamed, so a large output is never held whole.
size_t StreamEscaped(int fd, std::ostream& out) {
    size_t total = 0;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] == '\0') buf[i] = ' ';
        out << HtmlEscape(std::string_view(buf, static_cast<size_t>(n)));
        total += static_cast<size_t>(n);
    }
    return total;
}

// ---- Page frame -------------------------------------------------------------------

bool WriteHeader(std::ostream& out) {
    if (WriteReplaceableHeader(out, kPageName, kPageTitle)) return static_cast<bool>(out);
    const std::string_view* header = FindWebResource(kHeaderTemplate);
    if (!header) return false;
    return FillTemplate(*header, out, [](std::string_view name, std::ostream& o) {
        if (name == "SERVER") o << HtmlEscape(state::Settings().computerName);
        return static_cast<bool>(o);
    });
}

// What one request did, for the template.
struct PageState {
    std::string message;
    bool loggedOn = false;
    std::string user;     // the logged-on account's name
    std::string session;  // the SESSION placemarker
    std::string formToken;  // the session's form token, for the form's hidden field
    enum class Commands { kNone, kReadBack, kNotRun } commandsBox = Commands::kNone;
    std::string commandsRead;  // read back from the batch file
    long wait = 0;
    bool hasTimeout = false;
    std::string timeoutText;
    bool dontWait = false;
    long outputRows = 15;
    long commandRows = 10;
    std::string result;  // PREVRESULT ("" = N/A)
    bool runPrepared = false;
    UniqueFd outputFd, errorFd;
    bool batchReadBack = false;
};

bool WriteResults(std::ostream& o, PageState& s) {
    if (!s.runPrepared) {
        o << "N/A";
        return static_cast<bool>(o);
    }
    size_t written = s.outputFd ? StreamEscaped(s.outputFd.Get(), o) : 0;
    if (s.batchReadBack) {
        struct stat st {};
        if (s.errorFd && ::fstat(s.errorFd.Get(), &st) == 0 && st.st_size > 0) {
            o << HtmlEscape(kErrorsFollow);
            StreamEscaped(s.errorFd.Get(), o);
        }
        o << HtmlEscape(kCommandsFollow) << HtmlEscape(s.commandsRead) << HtmlEscape(kResultsEnd);
        written = 1;
    }
    if (written == 0) o << kNoOutput;
    return static_cast<bool>(o);
}

bool FillPage(std::string_view name, std::ostream& o, PageState& s) {
    const state::MonitorSettings& st = state::Settings();
    if (name == "SERVER") {
        o << HtmlEscape(st.computerName);
    } else if (name == "HTML-HEADER-START") {
        return WriteHeader(o);
    } else if (name == "VERSION") {
        o << VersionLine();
    } else if (name == "SESSION") {
        o << HtmlEscape(s.session);
    } else if (name == "USERID") {
        if (!s.loggedOn) o << kUserIdBox;
    } else if (name == "LOGGEDON") {
        if (s.loggedOn)
            o << "<input type=\"submit\" value=\"Logoff the Remote Session (user "
              << HtmlEscape(s.user) << ")\" name=\"LogoffBtn\">\n"
              << "<input type=\"hidden\" name=\"hUserID\" value=\"" << HtmlEscape(s.user)
              << "\"></font>\n";
        else
            o << kNotLoggedOn;
    } else if (name == "PASSWORD") {
        o << (s.loggedOn ? kPasswordNA : kPasswordBox);
    } else if (name == "MESSAGE") {
        o << s.message;
    } else if (name == "FORM-TOKEN") {
        o << FormTokenInput(s.formToken);
    } else if (name == "NOCOMMANDROWS") {
        o << s.commandRows;
    } else if (name == "COMMANDS") {
        if (s.commandsBox == PageState::Commands::kReadBack)
            o << HtmlEscape(s.commandsRead);
        else if (s.commandsBox == PageState::Commands::kNotRun)
            o << kBackButton;
    } else if (name == "TIMEOUT") {
        if (s.wait != 0)
            o << s.wait;
        else if (s.hasTimeout)
            o << HtmlEscape(s.timeoutText);
        else
            o << "30";
    } else if (name == "DONTWAIT") {
        if (s.dontWait) o << "CHECKED";
    } else if (name == "OUTPUTLINES") {
        o << s.outputRows;
    } else if (name == "COMMANDLINES") {
        o << s.commandRows;
    } else if (name == "PREVRESULT") {
        o << (s.result.empty() ? "N/A" : s.result);
    } else if (name == "NORESULTSROWS") {
        o << s.outputRows;
    } else if (name == "RESULTS") {
        return WriteResults(o, s);
    } else if (name == "HTML-FOOTER") {
        return WritePageFooter(o, kPageName);
    }
    return static_cast<bool>(o);
}

std::string ResultText(int r, bool dontWait) {
    if (r == kRunTimedOut) return kTimedOut;
    if (r == kRunFailed) return kRunError;
    if (r != 0) {
        char text[160];
        std::snprintf(text, sizeof text, kReturnedCode, static_cast<long>(r));
        return text;
    }
    return dontWait ? kSuccessNoWait : kSuccess;
}

// The wait of "hTimeout": its decimal value, or 30 when that is 0 and the
// text does not begin with "0".
long WaitSeconds(const std::string& text) {
    long wait = std::strtol(text.c_str(), nullptr, 10);
    if (wait == 0 && (text.empty() || text[0] != '0')) wait = 30;
    return wait < 0 ? 30 : wait;
}

// Logon and run (the third action of the page).
void LogonAndRun(const Form& form, const std::string& address, const std::string& cookie,
                 PageState& s) {
    std::string user;
    if (!form.Get("hUserID", user) || user.empty()) {
        s.message = kEnterUser;
        return;
    }
    std::string storedUser, password;
    bool fresh = true;
    if (StoredLogon(cookie, address, storedUser, password) && storedUser == user) {
        fresh = false;
    } else {
        Wipe(password);
        form.Get("hPassword", password);
    }
    AccountToken token;
    const int loggedOn = Seams().logon ? Seams().logon(user, password, token) : 0;
    if (loggedOn != 1) {
        Wipe(password);
        twRVLog_Write(1, 0, nullptr, kModule, kFnPage, "ss",
                      "An error occurred logging on as user ", LoggedAccountName(user));
        s.message = kLogonFailed;
        const uint32_t delay = FailedLogonDelay(address);
        if (Seams().pause) Seams().pause(delay);
        return;
    }
    ForgetFailures(address);
    if (fresh) StoreLogon(cookie, address, user, password);
    Wipe(password);
    s.loggedOn = true;
    s.user = user;

    std::string commands;
    form.Get("hCommands", commands);
    if (!commands.empty()) {
        if (ManageWebSessions(kSessionIsRunning, cookie, address.c_str(), nullptr, nullptr, 0) ==
            1) {
            ManageWebSessions(kSessionCancel, cookie, address.c_str(), nullptr, nullptr, 0);
            s.message = std::string(kRunningCancelled) + kRepeatRequest;
            s.commandsBox = PageState::Commands::kNotRun;
        } else if (s.hasTimeout) {
            s.wait = WaitSeconds(s.timeoutText);
            RunFiles files;
            bool ok = true;
            if (commands.find('\0') != std::string::npos || commands.size() > kMaxCommandBytes) {
                twRVLog_Write(1, 0, nullptr, kModule, kFnPage, "sss", "The commands sent from ",
                              address,
                              " hold a zero byte or are longer than the page accepts. They are "
                              "not run");
                ok = false;
            } else if (!PrepareRunFiles(files) || CreateOutputFile(files.batch, commands.data(),
                                                                   commands.size(), &token) != 1) {
                twRVLog_Write(1, 0, nullptr, kModule, kFnPage, "sss",
                              "Unable to create required files below ", state::Settings().htmlDir,
                              ". The command(s) cannot be run at this time");
                if (!files.batch.empty()) ::unlink(files.batch.c_str());
                ok = false;
            }
            if (!ok) {
                s.message = std::string(kInternalError) + kSeeLog;
                s.commandsBox = PageState::Commands::kNotRun;
            } else {
                ManageWebSessions(kSessionMarkRunning, cookie, address.c_str(), nullptr, nullptr,
                                  0);
                const int r = RunRemoteCommand(token, cookie, address, files.batch, files.output,
                                               files.error, s.dontWait ? kDontWait : s.wait);
                ManageWebSessions(kSessionMarkStopped, cookie, address.c_str(), nullptr, nullptr,
                                  0);
                s.runPrepared = true;
                s.result = ResultText(r, s.dontWait);
                UniqueFd batch = OpenResult(files.batch);
                s.outputFd = OpenResult(files.output);
                s.errorFd = OpenResult(files.error);
                if (batch) {
                    s.commandsRead = ReadUpTo(batch.Get(), kMaxCommandBytes);
                    s.batchReadBack = true;
                    s.commandsBox = PageState::Commands::kReadBack;
                }
                // The open descriptors keep the contents for the page; the
                // names go now. A batch file the shell may still be about
                // to read (do not wait) is left for the clean-up at the
                // web server's start and stop.
                if (!s.dontWait) ::unlink(files.batch.c_str());
                ::unlink(files.output.c_str());
                ::unlink(files.error.c_str());
            }
        } else {
            s.commandsBox = PageState::Commands::kNotRun;
        }
    }
    LogonToUserAndLoadProfile(0, 0, ".", user, {}, nullptr, token, 0);
}

// Whether a request that asks the page to act (run, cancel, log off, log an
// account on) was sent by the page's own form: a POST carrying the
// session's form token. Otherwise one line (within the client's log limit)
// says what was wrong; the token itself is never logged.
bool SentByOwnForm(const Form& form, bool posted, const std::string& address,
                   const std::string& cookie) {
    std::string token;
    const bool hasToken = form.Get(kFormTokenField, token);
    const char* problem = "";
    const bool own =
        SubmittedByOwnForm(posted, cookie, address, hasToken ? &token : nullptr, &problem);
    Wipe(token);
    if (own) return true;
    ClientLog(address, 1, kModule, kFnPage, "sssss",
              "A request for the remote command page from ", address,
              " was not sent by the page's own form", problem, "; nothing was run");
    return false;
}

bool AsksForAction(const Form& form) {
    for (const char* field : {"RunBtn", "CancelBtn", "LogoffBtn", "hUserID", "hCommands"})
        if (form.Has(field)) return true;
    return false;
}

void LogPageNotWritten(const std::string& pageName) {
    twRVLog_Write(1, 0, nullptr, kModule, kFnPage, "sss", "Unable to write to the file ", pageName,
                  " whilst generating the Remote SQL Execution page");
}

int BuildPage(std::ostream& out, const std::string& pageName, const std::string& params,
              const std::string& address, const std::string& cookie, const std::string& raw,
              bool posted) {
    if (!out) {
        LogPageNotWritten(pageName);
        return 0;
    }
    if (ManageWebSessions(kSessionTouch, cookie, address.c_str(), nullptr, nullptr, 0) != 1) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnPage, "sss",
                      "Internal Error - session details missing for session ", cookie,
                      ". The user is not be logged on. Processing cannot continue with this page");
        return 0;
    }
    const Form form{params, raw};
    PageState s;
    s.session = cookie;
    s.formToken = SessionFormToken(cookie, address);
    s.hasTimeout = form.Get("hTimeout", s.timeoutText);
    s.dontWait = form.Has("hDontWait");
    s.outputRows = RowCount(form, "hOutputLines", 15);
    s.commandRows = RowCount(form, "hCommandLines", 10);

    if (AsksForAction(form) && !SentByOwnForm(form, posted, address, cookie)) {
        // Nothing of the request is acted on, and its commands are not put
        // into the commands box either: the session stays as it was.
        s.message = kNotOwnForm;
        std::string password;
        s.loggedOn = StoredLogon(cookie, address, s.user, password);
        Wipe(password);
    } else if (form.Has("CancelBtn")) {
        const int r =
            ManageWebSessions(kSessionCancel, cookie, address.c_str(), nullptr, nullptr, 0);
        s.message = r == 1 ? kCancelled : kNotCancelled;
        std::string password;
        s.loggedOn = StoredLogon(cookie, address, s.user, password);
        Wipe(password);
    } else if (form.Has("LogoffBtn")) {
        ManageWebSessions(kSessionClearPassword, cookie, address.c_str(), nullptr, nullptr, 0);
        s.session.clear();
    } else {
        LogonAndRun(form, address, cookie, s);
    }

    const std::string_view* tmpl = FindWebResource(kTemplate);
    const bool ok = tmpl && FillTemplate(*tmpl, out, [&](std::string_view name, std::ostream& o) {
                        return FillPage(name, o, s);
                    });
    Wipe(s.formToken);
    if (!ok || !out) {
        LogPageNotWritten(pageName);
        return 0;
    }
    return 1;
}

// The disabled page's text; false when it could not be written.
bool WriteDisabledPage(std::ostream& out, const std::string& setCookie) {
    const std::string_view* tmpl = FindWebResource(kDisabledTemplate);
    return out && tmpl && FillTemplate(*tmpl, out, [&](std::string_view name, std::ostream& o) {
               if (name == "SERVER")
                   o << HtmlEscape(state::Settings().computerName);
               else if (name == "HTML-HEADER-START")
                   return WriteHeader(o);
               else if (name == "VERSION")
                   o << VersionLine();
               else if (name == "SESSION")
                   o << HtmlEscape(setCookie);
               else if (name == "HTML-FOOTER")
                   return WritePageFooter(o, kDisabledFooter);
               return static_cast<bool>(o);
           });
}

}  // namespace

int CreateOutputFile(const std::string& file, const char* text, size_t length,
                     const AccountToken* owner) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool ok = static_cast<bool>(fd);
    if (ok && owner && ::geteuid() == 0) ok = ::fchown(fd.Get(), owner->uid, owner->gid) == 0;
    if (ok) {
        std::string clean;
        clean.reserve(length);
        for (size_t i = 0; i < length; ++i) {
            if (text[i] == '\0') continue;
            if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') continue;
            clean += text[i];
        }
        ok = platform::WriteAll(fd.Get(), clean) && fd.Close();
    }
    if (!ok) {
        twRVLog_Write(1, 0, nullptr, kModule, "CreateOutputFile", "ss", "Unable to open the file ",
                      file);
        return 0;
    }
    return 1;
}

int BuildHTMLRemoteExecFile(std::ostream& out, const std::string& pageName,
                            const std::string& parameters, const std::string& clientAddress,
                            const std::string& setCookie, const std::string& rawParameters,
                            bool posted) {
    try {
        return BuildPage(out, pageName, parameters, clientAddress, setCookie, rawParameters,
                         posted);
    } catch (const std::exception& e) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnPage, "ss",
                      "Unable to generate the page: ", e.what());
        return 0;
    }
}

int BuildHTMLRemoteExecFile(const std::string& pageFile, const std::string& parameters,
                            const std::string& clientAddress, const std::string& setCookie,
                            const std::string& rawParameters, bool posted) {
    // Opened before anything runs: a page that cannot be written runs no command.
    std::ofstream out(pageFile, std::ios::binary | std::ios::trunc);
    if (BuildHTMLRemoteExecFile(out, pageFile, parameters, clientAddress, setCookie,
                                rawParameters, posted) != 1)
        return 0;
    out.close();
    if (out) return 1;
    LogPageNotWritten(pageFile);
    return 0;
}

int BuildHTMLRExecDisabledFile(std::ostream& out, const std::string& pageName,
                               const std::string& setCookie) {
    try {
        if (WriteDisabledPage(out, setCookie)) return 1;
        twRVLog_Write(1, 0, nullptr, kModule, kFnDisabled, "sss", "Unable to write to the file ",
                      pageName, " whilst generating the Remote Execution Not Available page");
    } catch (const std::exception& e) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnDisabled, "ss",
                      "Unable to generate the page: ", e.what());
    }
    return 0;
}

int BuildHTMLRExecDisabledFile(const std::string& pageFile, const std::string& setCookie) {
    std::ofstream out(pageFile, std::ios::binary | std::ios::trunc);
    if (BuildHTMLRExecDisabledFile(out, pageFile, setCookie) != 1) return 0;
    out.close();
    if (out) return 1;
    twRVLog_Write(1, 0, nullptr, kModule, kFnDisabled, "sss", "Unable to write to the file ",
                  pageFile, " whilst generating the Remote Execution Not Available page");
    return 0;
}

void InstallRemoteExecPages() {
    PageBuilders b = Builders();
    // The routing gives every page a stream; the page goes out from memory.
    b.remoteExec = [](const PageRequest& r) {
        return r.out ? BuildHTMLRemoteExecFile(*r.out, r.pageFile, r.parameters, r.clientAddress,
                                               r.setCookie, r.rawParameters, r.posted)
                     : 0;
    };
    b.remoteExecDisabled = [](const PageRequest& r) {
        return r.out ? BuildHTMLRExecDisabledFile(*r.out, r.pageFile, r.setCookie) : 0;
    };
    InstallPageBuilders(std::move(b));
}

void SetRemoteExecSeams(RemoteExecSeams seams) {
    const RemoteExecSeams d = DefaultSeams();
    if (!seams.logon) seams.logon = d.logon;
    if (!seams.pause) seams.pause = d.pause;
    Seams() = std::move(seams);
}

const RemoteExecSeams& CurrentRemoteExecSeams() { return Seams(); }

void ResetRemoteExecState() {
    ResetRemoteExecStopRequest();
    Seams() = DefaultSeams();
    FailureTable& t = Failures();
    std::lock_guard<std::mutex> guard(t.lock);
    t.byAddress.clear();
}

}  // namespace twrv::web
