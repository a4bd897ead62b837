// Web sessions: the session table, the logon with the supervisor password,
// the attach without logon, logout and the logon page.
//
// A session is a random decimal id carried in the cookie
// "ckTarnwellPrfSession", bound to the client address it was created for.
// The table is process-wide; every operation takes the session-table lock,
// which the thread holding it may take again. Expiry counts in seconds since
// the machine started, read through the clock seam (platform/clock.h).
//
// Each session also holds a form token: 32 random bytes (getrandom), made
// with the session and written as 64 hexadecimal digits into a hidden field
// of the forms that change something (the logon form, the remote command
// form). A page of another site can make the browser send the cookie, but
// cannot read our pages, so it cannot know the token. It is never logged.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace twrv::web {

inline constexpr const char* kSessionsModule = "twRVSharedHTML";
inline constexpr const char* kSessionCookieName = "ckTarnwellPrfSession";
inline constexpr const char* kSessionCookiePrefix = "ckTarnwellPrfSession=";
inline constexpr const char* kNoPasswordMarker = "<NO PASSWORD>";
// The hidden form field that carries the session's form token.
inline constexpr const char* kFormTokenField = "hFormToken";
inline constexpr size_t kFormTokenLength = 64;  // hexadecimal digits

// ManageWebSessions operations.
inline constexpr int kSessionValidate = 0;
inline constexpr int kSessionCreate = 1;
inline constexpr int kSessionRemove = 3;
inline constexpr int kSessionFreeAll = 4;
inline constexpr int kSessionTouch = 11;
inline constexpr int kSessionCancel = 12;
inline constexpr int kSessionGetPassword = 13;
inline constexpr int kSessionStorePassword = 14;
inline constexpr int kSessionMarkRunning = 15;
inline constexpr int kSessionMarkStopped = 16;
inline constexpr int kSessionAttachProcess = 17;
inline constexpr int kSessionClearPassword = 18;
inline constexpr int kSessionIsRunning = 19;

// A running remote command as a session keeps it. The code that starts the
// command supplies how to end it (a pidfd signal, say), so the session never
// signals a process number that may have been reused.
class SessionProcess {
public:
    virtual ~SessionProcess() = default;
    // Ends the process; true when it was ended.
    virtual bool Terminate(int exitCode) = 0;
};
using ProcessHandle = std::shared_ptr<SessionProcess>;

// The session table. idOrCookie is the session id (operations 0 and 3) or
// the cookie text, "ckTarnwellPrfSession=" and the id (operations 11 to 19).
// address nullptr means "any address" (operation 0 only). text is the id
// buffer (1), the password buffer (13) or the password to store (14, nullptr
// = none). Results as the operations give them; an unknown operation gives 0.
int ManageWebSessions(int operation, std::string_view idOrCookie, const char* address,
                      std::string* text, ProcessHandle process, int grade);

// The form token of the live session the cookie text names for this
// address ("" when there is none).
std::string SessionFormToken(std::string_view cookie, const std::string& address);

// How a token sent with a form compares with the session's own.
enum class FormTokenCheck { kMatch, kMissing, kMalformed, kNoSession, kMismatch };
// sent nullptr: the request carried no token. The comparison takes the same
// time wherever the texts differ.
FormTokenCheck CheckFormToken(std::string_view cookie, const std::string& address,
                              const std::string* sent);
// What was wrong, for a log line (" (no form token)" and the like).
const char* FormTokenProblem(FormTokenCheck check);
// Whether a request was sent by the page's own form: a POST carrying the
// session's token (sent nullptr: none). Otherwise problem (when given) says
// what was wrong for a log line: " (not a POST)" or FormTokenProblem's.
bool SubmittedByOwnForm(bool posted, std::string_view cookie, const std::string& address,
                        const std::string* sent, const char** problem);
// The hidden input that carries the token ("" for no token).
std::string FormTokenInput(std::string_view token);

// The logon check: 1 logged on (setCookie names the session), 0 not. A
// submitted logon form ("btnLogon") is only checked when it carries the form
// token of the session its logon page was served with; without it, it is
// refused unchecked (no password is tried, so it counts no failure).
int WebLogon(std::string_view params, std::string_view cookie, const std::string& address,
             std::string& setCookie, int grade);

// Keeps the request's valid session or opens a grade-0 one; always 1.
int AttachWebSession(std::string_view cookie, const std::string& address, std::string& setCookie);

// Ends the request's session (when it names one) and empties the cookie.
void WebLogout(std::string_view cookie, const std::string& address, std::string& setCookie);

// Writes the logon page into out (pageName names it in log lines); its form
// posts to the parameter text (the page the browser asked for) and carries
// the form token of the session the cookie text names for the address, and
// a notice (a failed logon) is shown above it when given. 1 written, 0 not.
int BuildLogon(std::ostream& out, const std::string& pageName, const std::string& params,
               std::string_view cookie, std::string_view notice = {},
               const std::string& address = {});
// The same page written to pageFile in one go.
int BuildLogon(const std::string& pageFile, const std::string& params, std::string_view cookie,
               std::string_view notice = {}, const std::string& address = {});

// The id the cookie text names ("" when none).
std::string SessionIdFromCookie(std::string_view cookie);

// Idle life of a session, "WebSessionTimeout" minutes (default 5).
void SetWebSessionTimeoutMinutes(long minutes);
long WebSessionTimeoutMinutes();

// Number of sessions in the table, live or not yet swept (tests).
size_t WebSessionCount();
// Forgets the supervisor password hash read before, so the next logon reads
// it again (tests, and after the password was changed).
void ForgetSupervisorPassword();

}  // namespace twrv::web
