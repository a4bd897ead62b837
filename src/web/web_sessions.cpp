// The session table and the logon round trip.
//
// The table is a list in the order the sessions were last renewed (so the
// least recently used, which expires first, is at the front) with an index
// by id, all under one lock: a lookup, a renewal and a new session cost the
// same with one session as with a full table. The expired are swept at most
// once a second: every expiry set or renewed is at least the current second,
// so none can run out before the second changes.
#include "web/web_sessions.h"

#include <string.h>
#include <sys/random.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <iterator>
#include <unordered_map>
#include <list>
#include <memory_resource>
#include <mutex>

#include "platform/clock.h"
#include "platform/html_escape.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/supervisor_password.h"
#include "web/client_limits.h"
#include "web/page_builders.h"
#include "web/web_params.h"
#include "web/web_resources.h"

namespace twrv::web {
namespace {

using platform::HtmlEscape;

constexpr const char* kModule = kSessionsModule;
constexpr const char* kLogonTemplate = "logon.htm";
// Where a logon form posts when its target is not a page of this server.
constexpr const char* kDefaultLogonTarget = "/RVHome.htm";

template <typename String>
void Wipe(String& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

// The table's texts come from its own pool (see SessionTable).
using PoolString = std::pmr::string;

struct WebSession {
    using allocator_type = std::pmr::polymorphic_allocator<>;

    PoolString id;
    PoolString address;
    uint64_t expiry = 0;
    int grade = 0;
    int running = 0;
    ProcessHandle process;
    PoolString password;   // remote-command account password ("" none)
    PoolString formToken;  // the token of the session's forms
    // A cancel that came while the command was marked running but its
    // process was not attached yet: carried out when it is.
    bool cancelPending = false;

    explicit WebSession(const allocator_type& a) : id(a), address(a), password(a), formToken(a) {}
    WebSession(const WebSession&) = delete;
    WebSession& operator=(const WebSession&) = delete;
    ~WebSession() {
        Wipe(password);
        Wipe(formToken);
    }
};

// The sessions, their index and their texts live in a pool of the table's
// own, given back whole when the table is empty. Every browser without a
// cookie gets a session, so a burst of such clients (a crawler, a load
// test) makes a thousand of them within moments; taken from the general
// heap, their small blocks would sit among the web workers' freed buffers
// and keep those pages resident long after the burst, until the sessions
// expire. From the pool they fill a few blocks of their own.
// Looks ids up by any text, without a copy.
struct IdHash {
    using is_transparent = void;
    size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};
struct IdEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

constexpr size_t kPoolBlocksPerChunk = 32;
constexpr size_t kPoolLargestBlock = 512;

struct SessionTable {
    using List = std::pmr::list<WebSession>;
    using Iter = List::iterator;
    std::recursive_mutex lock;
    // Guarded by lock; outlives the containers. Small chunks: the default
    // ones grow to hundreds of kilobytes, which a full table's thousand
    // sessions would hold for the five minutes they live.
    std::pmr::unsynchronized_pool_resource pool{
        std::pmr::pool_options{kPoolBlocksPerChunk, kPoolLargestBlock}};
    List sessions{&pool};  // least recently renewed first
    std::pmr::unordered_map<PoolString, Iter, IdHash, IdEqual> byId{&pool};
    uint64_t lastSweep = UINT64_MAX;  // second of the last sweep
    long timeoutMinutes = 5;

    void Erase(Iter it) {
        byId.erase(it->id);
        sessions.erase(it);
        if (sessions.empty()) ReleasePool();
    }
    void Clear() {
        byId.clear();
        sessions.clear();
        lastSweep = UINT64_MAX;
        ReleasePool();
    }
    SessionTable::Iter Find(std::string_view id) {
        const auto found = byId.find(id);
        return found == byId.end() ? sessions.end() : found->second;
    }

private:
    // With no session left, the index's buckets go too, and then the
    // pool's blocks (nothing of the pool is in use any more).
    void ReleasePool() {
        decltype(byId)(&pool).swap(byId);
        pool.release();
    }
};

SessionTable& Table() {
    static SessionTable table;
    return table;
}

struct SupervisorHash {
    std::mutex lock;
    std::string hash;
};

SupervisorHash& Supervisor() {
    static SupervisorHash s;
    return s;
}

// Read on the first logon attempt and kept; read again while it is empty.
std::string SupervisorPasswordHash() {
    SupervisorHash& s = Supervisor();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.hash.empty()) reg::ReadSupervisorPasswordHash(s.hash);
    return s.hash;
}

uint64_t NowSeconds() { return platform::GetClock().UptimeSeconds(); }

uint64_t ExpiryFromNow(const SessionTable& t) {
    const long minutes = t.timeoutMinutes < 0 ? 0 : t.timeoutMinutes;
    return NowSeconds() + static_cast<uint64_t>(minutes) * 60u;
}

bool Alive(const WebSession& s, uint64_t now) { return now <= s.expiry; }

// A renewed session moves to the back of the list.
void Renew(SessionTable& t, SessionTable::Iter it) {
    it->expiry = ExpiryFromNow(t);
    t.sessions.splice(t.sessions.end(), t.sessions, it);
}

// A fresh id from the kernel's random source, unique among the sessions.
bool NewSessionId(const SessionTable& t, std::string& id) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        uint64_t r = 0;
        if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return false;
        std::string candidate = std::to_string(r);
        if (!t.byId.count(candidate)) {
            id = std::move(candidate);
            return true;
        }
    }
    return false;
}

// A fresh form token: kFormTokenLength hexadecimal digits from the kernel's
// random source.
bool NewFormToken(std::string& token) {
    unsigned char bytes[kFormTokenLength / 2];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    static const char* hex = "0123456789abcdef";
    token.clear();
    token.reserve(kFormTokenLength);
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    explicit_bzero(bytes, sizeof bytes);
    return true;
}

// Equal texts of kFormTokenLength characters, in a time that does not
// depend on where they differ.
bool SameToken(std::string_view a, std::string_view b) {
    if (a.size() != kFormTokenLength || b.size() != kFormTokenLength) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < kFormTokenLength; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool WellFormedToken(std::string_view t) {
    if (t.size() != kFormTokenLength) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Sessions the table holds at most. Every browser without a cookie gets a
// session, so without a bound any client could grow the table (and the
// monitor's memory and the cost of every lookup) without limit.
constexpr size_t kMaxSessions = 1000;

void SweepExpired(SessionTable& t, uint64_t now) {
    if (now == t.lastSweep) return;
    t.lastSweep = now;
    for (auto it = t.sessions.begin(); it != t.sessions.end();) {
        const auto next = std::next(it);
        if (it->expiry < now) {
            twRVLog_Write(5, 0, nullptr, kModule, "ManageWebSessions", "sssss", "Session ",
                          it->id, " at IP Address ", it->address,
                          " has timed out and will be removed");
            t.Erase(it);
        }
        it = next;
    }
}

// Makes room for one more session: the expired go, and when the table is
// still full, the least recently used session without logon, else the least
// recently used logged-on one; never one running a command.
void MakeRoom(SessionTable& t) {
    SweepExpired(t, NowSeconds());
    while (t.sessions.size() >= kMaxSessions) {
        auto victim = t.sessions.end();
        for (auto it = t.sessions.begin(); it != t.sessions.end(); ++it) {
            if (it->running) continue;
            if (it->grade == 0) {
                victim = it;
                break;
            }
            if (victim == t.sessions.end()) victim = it;
        }
        if (victim == t.sessions.end()) break;
        twRVLog_Write(5, 0, nullptr, kModule, "ManageWebSessions", "sssss", "Session ",
                      victim->id, " at IP Address ", victim->address,
                      " is removed to make room for a new session");
        t.Erase(victim);
    }
}

// Operation 0: sweep the dead, then renew the match. Ids are decimal digits,
// so the index finds what a comparison ignoring case would.
int Validate(SessionTable& t, std::string_view id, const char* address, int grade) {
    SweepExpired(t, NowSeconds());
    if (id.empty()) return 0;
    const auto it = t.Find(std::string(id));
    if (it == t.sessions.end()) return 0;
    if (address && it->address != address) return 0;
    if (grade == 1 && it->grade != 1) return 0;
    Renew(t, it);
    return 1;
}

WebSession* FindLive(SessionTable& t, std::string_view id, const char* address) {
    if (id.empty()) return nullptr;
    const auto it = t.Find(std::string(id));
    if (it == t.sessions.end()) return nullptr;
    if ((address && it->address != address) || !Alive(*it, NowSeconds())) return nullptr;
    return &*it;
}

void LogRunningStatus(const std::string& id, const char* address) {
    twRVLog_Write(1, 0, nullptr, kModule, "ManageWebSessions", "ssss",
                  "Unable to update the running status of session ", id, " at IP Address ",
                  address ? address : "");
}

// The logon target, kept only when it is a page of this server: a path that
// begins with one "/" and holds no control character. Anything else (another
// host, "//host", a scheme) would send the password elsewhere.
std::string LogonTarget(const std::string& params) {
    if (params.empty()) return {};
    bool local = params[0] == '/' && (params.size() == 1 || (params[1] != '/' && params[1] != '\\'));
    for (unsigned char c : params)
        if (c < 0x20 || c == 0x7f) local = false;
    if (local) return params;
    twRVLog_Write(2, 0, nullptr, kModule, "BuildLogon", "s",
                  "The logon target is not a page of this server; the form will post to the "
                  "home page");
    return kDefaultLogonTarget;
}

}  // namespace

std::string SessionIdFromCookie(std::string_view cookie) {
    std::string id;
    if (!GetParameterValue(cookie, kSessionCookieName, id)) return {};
    return id;
}

int ManageWebSessions(int operation, std::string_view idOrCookie, const char* address,
                      std::string* text, ProcessHandle process, int grade) {
    SessionTable& t = Table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    switch (operation) {
        case kSessionValidate:
            return Validate(t, idOrCookie, address, grade);
        case kSessionCreate: {
            MakeRoom(t);
            std::string id, token;
            if (!NewSessionId(t, id) || !NewFormToken(token)) {
                twRVLog_Write(1, 0, nullptr, kModule, "ManageWebSessions", "s",
                              "Unable to create a web session. No random session id available");
                return 0;
            }
            WebSession& s = t.sessions.emplace_back();
            t.byId.emplace(id, std::prev(t.sessions.end()));
            s.id = id;
            s.address = address ? address : "";
            s.grade = grade == 1 ? 1 : 0;
            s.expiry = ExpiryFromNow(t);
            s.formToken = std::move(token);
            if (text) *text = id;
            return 1;
        }
        case kSessionRemove: {
            if (idOrCookie.empty()) return 0;
            const auto it = t.Find(std::string(idOrCookie));
            if (it == t.sessions.end() || (address && it->address != address)) return 0;
            t.Erase(it);
            return 1;
        }
        case kSessionFreeAll:
            t.Clear();
            return 1;
        default:
            break;
    }

    if (operation < kSessionTouch || operation > kSessionIsRunning) return 0;
    if (idOrCookie.empty()) {
        if (operation == kSessionCancel) return 0;
        // No stored password is reported for no session: answering 1 here
        // would let a caller log on with a password it was never given.
        if (operation == kSessionGetPassword) {
            if (text) text->clear();
            return 0;
        }
        return 1;
    }
    const std::string id = SessionIdFromCookie(idOrCookie);
    WebSession* s = FindLive(t, id, address);
    switch (operation) {
        case kSessionTouch:
            if (!s) return 0;
            Renew(t, t.Find(s->id));
            return 1;
        case kSessionCancel: {
            if (!s || (!s->process && !s->running)) return 0;
            twRVLog_Write(2, 0, nullptr, kModule, "ManageWebSessions", "sssss",
                          ">>> The remote process from IP address ", address ? address : "",
                          " (Session ", id, ") is being cancelled & will be terminated <<<");
            if (!s->process) {
                // Marked running, its process not started or not attached
                // yet: ended the moment it is.
                s->cancelPending = true;
                return 1;
            }
            return s->process->Terminate(1) ? 1 : 0;
        }
        case kSessionGetPassword:
            if (text) text->clear();
            if (!s || s->password.empty()) return 0;
            if (text && s->password != kNoPasswordMarker) *text = s->password;
            return 1;
        case kSessionStorePassword:
            if (!s) return 0;
            Wipe(s->password);
            s->password = (text && !text->empty()) ? *text : kNoPasswordMarker;
            return 1;
        case kSessionMarkRunning:
            if (!s) {
                LogRunningStatus(id, address);
                return 0;
            }
            s->running = 1;
            s->cancelPending = false;
            return 1;
        case kSessionMarkStopped:
            if (!s) {
                LogRunningStatus(id, address);
                return 0;
            }
            s->running = 0;
            s->cancelPending = false;
            s->process.reset();
            return 1;
        case kSessionAttachProcess:
            if (!s) return 0;
            s->process = std::move(process);
            if (s->cancelPending && s->process) {
                s->cancelPending = false;
                s->process->Terminate(1);
            }
            return 1;
        case kSessionClearPassword:
            if (!s) return 0;
            Wipe(s->password);
            return 1;
        case kSessionIsRunning:
            if (!s) {
                LogRunningStatus(id, address);
                return 0;
            }
            return s->running ? 1 : 0;
        default:
            return 0;
    }
}

std::string SessionFormToken(std::string_view cookie, const std::string& address) {
    SessionTable& t = Table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    const WebSession* s = FindLive(t, SessionIdFromCookie(cookie), address.c_str());
    return s ? std::string(s->formToken) : std::string();
}

FormTokenCheck CheckFormToken(std::string_view cookie, const std::string& address,
                              const std::string* sent) {
    if (!sent) return FormTokenCheck::kMissing;
    if (!WellFormedToken(*sent)) return FormTokenCheck::kMalformed;
    SessionTable& t = Table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    const WebSession* s = FindLive(t, SessionIdFromCookie(cookie), address.c_str());
    if (!s) return FormTokenCheck::kNoSession;
    return SameToken(*sent, s->formToken) ? FormTokenCheck::kMatch : FormTokenCheck::kMismatch;
}

const char* FormTokenProblem(FormTokenCheck check) {
    switch (check) {
        case FormTokenCheck::kMatch: return "";
        case FormTokenCheck::kMissing: return " (no form token)";
        case FormTokenCheck::kMalformed: return " (a malformed form token)";
        case FormTokenCheck::kNoSession: return " (no live session for its form token)";
        case FormTokenCheck::kMismatch: return " (a form token that is not this session's)";
    }
    return "";
}

bool SubmittedByOwnForm(bool posted, std::string_view cookie, const std::string& address,
                        const std::string* sent, const char** problem) {
    const FormTokenCheck check =
        posted ? CheckFormToken(cookie, address, sent) : FormTokenCheck::kMissing;
    if (problem) *problem = posted ? FormTokenProblem(check) : " (not a POST)";
    return check == FormTokenCheck::kMatch;
}

std::string FormTokenInput(std::string_view token) {
    if (token.empty()) return {};
    std::string html = "<input type=\"hidden\" name=\"";
    html += kFormTokenField;
    html += "\" value=\"";
    html += HtmlEscape(token);
    html += "\">";
    return html;
}

int WebLogon(std::string_view params, std::string_view cookie, const std::string& address,
             std::string& setCookie, int grade) {
    std::string id = SessionIdFromCookie(cookie);
    std::string button;
    std::string password;
    const bool hasButton = GetParameterValue(params, "btnLogon", button);
    const bool hasPassword = GetParameterValue(params, "hPassword", password);

    bool loggedOn = false;
    if (!hasButton) {
        if (id.empty() ||
            !ManageWebSessions(kSessionValidate, id, address.c_str(), nullptr, nullptr, grade)) {
            Wipe(password);
            setCookie = kSessionCookiePrefix;
            return 0;
        }
        loggedOn = true;
    } else {
        // The form must be the one this server gave the browser: it carries
        // the token of the session its logon page was served with.
        std::string token;
        const bool hasToken = GetParameterValue(params, kFormTokenField, token);
        const FormTokenCheck form = CheckFormToken(cookie, address, hasToken ? &token : nullptr);
        Wipe(token);
        // A submitted form replaces whatever session the browser held.
        if (!id.empty()) ManageWebSessions(kSessionRemove, id, address.c_str(), nullptr, nullptr, 0);
        id.clear();
        loggedOn = false;
        if (form != FormTokenCheck::kMatch) {
            ClientLog(address, 1, kModule, "WebLogon", "ssss",
                      "Login Error - the logon form sent from browser running on ", address,
                      " is not the one this server gave it", FormTokenProblem(form));
            NoteRefusedLogon(address);
        } else if (hasPassword) {
            // Failed logons from one address slow its further attempts down;
            // a refused attempt is answered as a failed one, unchecked.
            LogonAttempt attempt(address);
            const std::string hash = attempt.Allowed() ? SupervisorPasswordHash() : std::string();
            if (!attempt.Allowed()) {
                if (attempt.WaitSeconds() > 0)
                    ClientLog(address, 1, kModule, "WebLogon", "sssls",
                              "Login Error - too many failed logons from browser running on ",
                              address, "; the attempt is refused for another ",
                              static_cast<long>(attempt.WaitSeconds()), " seconds");
                else
                    ClientLog(address, 1, kModule, "WebLogon", "sss",
                              "Login Error - a logon from browser running on ", address,
                              " is refused while another one from it is being checked");
            } else if (reg::VerifySupervisorPassword(password, hash)) {
                attempt.Succeeded();
                std::string newId;
                if (ManageWebSessions(kSessionCreate, {}, address.c_str(), &newId, nullptr, grade)) {
                    id = newId;
                    loggedOn = true;
                }
            } else {
                if (!hash.empty() && hash[0] != '$')
                    twRVLog_Write(1, 0, nullptr, kModule, "WebLogon", "s",
                                  "The stored supervisor password is not a password hash. Set "
                                  "it again with twrvpasswd");
                ClientLog(address, 1, kModule, "WebLogon", "ss",
                          "Login Error - Tarnwell Supervisor password was not matched from "
                          "browser running on ",
                          address);
            }
        } else {
            ClientLog(address, 1, kModule, "WebLogon", "ss",
                      "Login Error - Tarnwell Supervisor password missing from browser "
                      "running on ",
                      address);
        }
    }
    Wipe(password);
    if (!loggedOn) return 0;
    setCookie = std::string(kSessionCookiePrefix) + id;
    return 1;
}

int AttachWebSession(std::string_view cookie, const std::string& address, std::string& setCookie) {
    std::string id = SessionIdFromCookie(cookie);
    if (id.empty() ||
        !ManageWebSessions(kSessionValidate, id, address.c_str(), nullptr, nullptr, 0)) {
        std::string newId;
        id.clear();
        if (ManageWebSessions(kSessionCreate, {}, address.c_str(), &newId, nullptr, 0)) id = newId;
    }
    setCookie = std::string(kSessionCookiePrefix) + id;
    return 1;
}

void WebLogout(std::string_view cookie, const std::string& address, std::string& setCookie) {
    const std::string id = SessionIdFromCookie(cookie);
    if (!id.empty()) ManageWebSessions(kSessionRemove, id, address.c_str(), nullptr, nullptr, 0);
    setCookie = kSessionCookiePrefix;
}

int BuildLogon(std::ostream& out, const std::string& pageName, const std::string& params,
               std::string_view cookie, std::string_view notice, const std::string& address) {
    const std::string_view* tmpl = FindWebResource(kLogonTemplate);
    if (!out || !tmpl) {
        twRVLog_Write(1, 0, nullptr, kModule, "BuildLogon", "sss", "Unable to write to the file ",
                      pageName, " whilst generating the Web Logon page");
        return 0;
    }
    const PageBuilders& b = Builders();
    const std::string target = LogonTarget(params);
    const bool filled = FillTemplate(*tmpl, out, [&](std::string_view name, std::ostream& o) {
        if (name == "GENERIC-HEADER")
            return b.genericHeader(o, GenericHeader{"RVLOGON", "Ravelin Monitor Web Logon",
                                                    "Please login to Tarnwell.",
                                                    "To continue, please enter your login "
                                                    "information below"});
        if (name == "TargetHTTP") {
            o << HtmlEscape(target);
            return static_cast<bool>(o);
        }
        if (name == "FORM-TOKEN") {
            std::string token = SessionFormToken(cookie, address);
            o << FormTokenInput(token);
            Wipe(token);
            return static_cast<bool>(o);
        }
        if (name == "LOGON-NOTICE") {
            if (!notice.empty())
                o << "<p align=\"center\"><font face=\"Arial\" size=\"2\" color=\"#C00000\"><b>"
                  << HtmlEscape(notice) << "</b></font></p>";
            return static_cast<bool>(o);
        }
        if (name == "HTML-FOOTER") return b.footer(o, "RVLOGON");
        return true;
    });
    if (!filled || !out) {
        twRVLog_Write(1, 0, nullptr, kModule, "BuildLogon", "sss", "Unable to write to the file ",
                      pageName, " whilst generating the Web Logon page");
        return 0;
    }
    return 1;
}

int BuildLogon(const std::string& pageFile, const std::string& params, std::string_view cookie,
               std::string_view notice, const std::string& address) {
    std::ostringstream page;
    if (BuildLogon(page, pageFile, params, cookie, notice, address) != 1) return 0;
    if (WritePageFile(pageFile, page.view())) return 1;
    twRVLog_Write(1, 0, nullptr, kModule, "BuildLogon", "sss", "Unable to write to the file ",
                  pageFile, " whilst generating the Web Logon page");
    return 0;
}

void SetWebSessionTimeoutMinutes(long minutes) {
    SessionTable& t = Table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    t.timeoutMinutes = minutes;
}

long WebSessionTimeoutMinutes() {
    SessionTable& t = Table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    return t.timeoutMinutes;
}

size_t WebSessionCount() {
    SessionTable& t = Table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    return t.sessions.size();
}

void ForgetSupervisorPassword() {
    SupervisorHash& s = Supervisor();
    std::lock_guard<std::mutex> guard(s.lock);
    Wipe(s.hash);
}

}  // namespace twrv::web
