// Web sessions: the session table, the logon with the supervisor password,
// the attach without logon, logout and the logon page.
//
// A session is a random decimal id carried in the cookie
// "ckTarnwellPrfSession", bound to the client address it was created for.
// The table is process-wide; every operation takes the session-table lock,
// which the thread holding it may take again. Expiry counts in seconds since
// the machine started, read through the clock seam (platform/clock.h).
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

// The logon check: 1 logged on (setCookie names the session), 0 not.
int WebLogon(std::string_view params, std::string_view cookie, const std::string& address,
             std::string& setCookie, int grade);

// Keeps the request's valid session or opens a grade-0 one; always 1.
int AttachWebSession(std::string_view cookie, const std::string& address, std::string& setCookie);

// Ends the request's session (when it names one) and empties the cookie.
void WebLogout(std::string_view cookie, const std::string& address, std::string& setCookie);

// Writes the logon page into out (pageName names it in log lines); its form
// posts to the parameter text (the page the browser asked for), and a notice
// (a failed logon) is shown above it when given. 1 written, 0 not.
int BuildLogon(std::ostream& out, const std::string& pageName, const std::string& params,
               std::string_view cookie, std::string_view notice = {});
// The same page written to pageFile in one go.
int BuildLogon(const std::string& pageFile, const std::string& params, std::string_view cookie,
               std::string_view notice = {});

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
