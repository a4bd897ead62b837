// Local account logon through PAM; see permissions.h.
#include "web/permissions.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "platform/system_library.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"
#include "web/web_params.h"

namespace twrv::web {
namespace {

// PAM's calls, from libpam opened on the first logon (platform/system_library.h).
struct PamCalls {
    decltype(&::pam_start) start = nullptr;
    decltype(&::pam_end) end = nullptr;
    decltype(&::pam_set_item) set_item = nullptr;
    decltype(&::pam_get_item) get_item = nullptr;
    decltype(&::pam_authenticate) authenticate = nullptr;
    decltype(&::pam_acct_mgmt) acct_mgmt = nullptr;
    decltype(&::pam_setcred) setcred = nullptr;
    decltype(&::pam_open_session) open_session = nullptr;
    decltype(&::pam_close_session) close_session = nullptr;
    decltype(&::pam_getenvlist) getenvlist = nullptr;
};

// The calls, or null (and one log line for the process) when PAM cannot be
// loaded: every account logon then fails as a refused one.
const PamCalls* Pam() {
    return platform::BindOnce<PamCalls>(
        TWRV_PAM_SONAME,
        [](platform::SystemLibrary& lib, PamCalls& c, std::string& why) {
            return lib.Bind("pam_start", c.start, &why) && lib.Bind("pam_end", c.end, &why) &&
                   lib.Bind("pam_set_item", c.set_item, &why) &&
                   lib.Bind("pam_get_item", c.get_item, &why) &&
                   lib.Bind("pam_authenticate", c.authenticate, &why) &&
                   lib.Bind("pam_acct_mgmt", c.acct_mgmt, &why) &&
                   lib.Bind("pam_setcred", c.setcred, &why) &&
                   lib.Bind("pam_open_session", c.open_session, &why) &&
                   lib.Bind("pam_close_session", c.close_session, &why) &&
                   lib.Bind("pam_getenvlist", c.getenvlist, &why);
        },
        [](const std::string& why) {
            twRVLog_Write(1, 0, nullptr, kPermissionsModule, "LogonToUserAndLoadProfile", "sss",
                          "PAM is not available: the system library " TWRV_PAM_SONAME
                          " could not be loaded (",
                          why, "). Account logons fail until it is installed");
        });
}

}  // namespace

// One PAM transaction, ended with the token.
struct PamSession {
    pam_handle_t* handle = nullptr;
    bool sessionOpen = false;
    ~PamSession() {
        if (!handle) return;
        if (sessionOpen) Pam()->close_session(handle, PAM_SILENT);
        Pam()->end(handle, PAM_SUCCESS);
    }
};

namespace {

constexpr const char* kModule = kPermissionsModule;
constexpr const char* kFn = "LogonToUserAndLoadProfile";
constexpr const char* kPamDir = "/etc/pam.d/";

// ---- Texts -------------------------------------------------------------------
constexpr const char* kNoPermission1 =
    "Cannot impersonate user - insufficient permissions available for the local user #1";
constexpr const char* kLogonFailed1 = "Cannot impersonate user as the logon for user ";
constexpr const char* kLogonFailed2 =
    " failed. Please check configured values for domain, user and password";
constexpr const char* kProfileFailed1 = "Cannot impersonate user as the target profile for user ";
constexpr const char* kProfileFailed2 = " could not be loaded";
constexpr const char* kRootRefused =
    "Logging on as a user with the identity of root is not allowed by the setting "
    "RExecAllowRootLogon. Refused logon of user ";

// The answer of the conversation: the password for every hidden prompt,
// nothing for the others. PAM frees the answers with free(), so they are
// allocated with malloc.
struct ConvData {
    const std::string* password = nullptr;
};

int Converse(int count, const struct pam_message** messages, struct pam_response** responses,
             void* appData) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    const ConvData* data = static_cast<const ConvData*>(appData);
    auto* replies =
        static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!replies) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->msg_style;
        if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) {
            const std::string empty;
            const std::string& answer = data && data->password ? *data->password : empty;
            replies[i].resp = strndup(answer.c_str(), answer.size());
            if (!replies[i].resp) {
                for (int j = 0; j < i; ++j) {
                    if (replies[j].resp) {
                        explicit_bzero(replies[j].resp, strlen(replies[j].resp));
                        free(replies[j].resp);
                    }
                }
                free(replies);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

// The monitor answers failed logons after its own fixed delay
// (remote_exec.cpp), so the delay a PAM module asks for is not slept here.
void NoFailDelay(int, unsigned, void*) {}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The passwd entry of user; false when there is none.
bool LookUpAccount(const std::string& user, AccountToken& token) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    for (;;) {
        const int rc = getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found) return false;
        break;
    }
    token.user = pw.pw_name;
    token.uid = pw.pw_uid;
    token.gid = pw.pw_gid;
    token.home = pw.pw_dir ? pw.pw_dir : "";
    token.shell = pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh";
    // The supplementary groups, as initgroups would set them; looked up here
    // so that the child (after fork) needs no name service.
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size()) || count > 65536) return false;
        groups.resize(static_cast<size_t>(count));
    }
    groups.resize(static_cast<size_t>(count));
    token.groups = std::move(groups);
    return true;
}

bool LocalDomain(const std::string& domain) {
    return domain.empty() || domain == "." || EqualsNoCase(domain, state::Settings().computerName);
}

long ProductNumber(const char* name, long def) {
    long v = def;
    twRVREG_ReadNumber(kProductKey, name, &v, &def);
    return v;
}

// Starts a PAM transaction for user; null when PAM cannot be started.
std::shared_ptr<PamSession> StartPam(const std::string& user, ConvData* data) {
    if (!Pam()) return nullptr;
    auto session = std::make_shared<PamSession>();
    const struct pam_conv conv { Converse, data };
    const std::string service = RemoteExecPamService();
    if (Pam()->start(service.c_str(), user.c_str(), &conv, &session->handle) != PAM_SUCCESS) {
        session->handle = nullptr;
        return nullptr;
    }
    Pam()->set_item(session->handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&NoFailDelay));
    return session;
}

void Logoff(AccountToken& token) {
    if (token.pam && token.profileLoaded && token.pam->sessionOpen) {
        if (Pam()->close_session(token.pam->handle, PAM_SILENT) != PAM_SUCCESS)
            twRVLog_Write(2, 0, nullptr, kModule, kFn, "s",
                          "Unable to unload user profile for the logged on user");
        token.pam->sessionOpen = false;
    }
    token = AccountToken{};
}

}  // namespace

std::string LoggedAccountName(const std::string& user) {
    std::string name = user.substr(0, 256);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return name;
}

std::string RemoteExecPamService() {
    std::string name;
    if (twRVREG_ReadText(kProductKey, "RExecPAMService", name, 260, nullptr) != kRegOk ||
        name.empty())
        name = kDefaultPamService;
    // A service name is a file name under /etc/pam.d, nothing more.
    const bool plain = name.find('/') == std::string::npos && name != "." && name != "..";
    if (plain && FileExists(kPamDir + name)) return name;
    return kFallbackPamService;
}

int MakeAccountServiceable(int grant, const std::string& user) {
    static constexpr const char* kFnServiceable = "MakeAccountServiceable";
    AccountToken account;
    if (!LookUpAccount(user, account)) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnServiceable, "ss",
                      "Unable to retrieve account SID for user ", LoggedAccountName(user));
        return 0;
    }
    if (grant != 1) return 1;  // there is no right to take away
    ConvData data;
    const auto pam = StartPam(user, &data);
    if (!pam) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnServiceable, "s",
                      "Unable to open the requested policy (Grant)");
        return 0;
    }
    if (Pam()->acct_mgmt(pam->handle, PAM_SILENT) != PAM_SUCCESS) {
        twRVLog_Write(1, 0, nullptr, kModule, kFnServiceable, "ss",
                      "Unable to assign requested privilege to user ", LoggedAccountName(user));
        return 0;
    }
    return 1;
}

int LogonToUserAndLoadProfile(int logon, int loadProfile, const std::string& domain,
                              const std::string& user, const std::string& password,
                              AccountProfile* profile, AccountToken& token, int grantRight) {
    try {
        if (logon != 1) {
            if (token.valid || token.pam) Logoff(token);
            return 1;
        }
        token = AccountToken{};
        if (grantRight == 1) MakeAccountServiceable(1, user);

        AccountToken account;
        const bool known = !user.empty() && LocalDomain(domain) && LookUpAccount(user, account);
        // Running a program as another account needs root; the monitor's own
        // account needs nothing.
        if (known && ::geteuid() != 0 && account.uid != ::geteuid()) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "s", kNoPermission1);
            return 0;
        }
        if (known && account.uid == 0 && ProductNumber("RExecAllowRootLogon", 0) != 1) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "ss", kRootRefused, LoggedAccountName(user));
            return 0;
        }
        ConvData data{&password};
        std::shared_ptr<PamSession> pam = known ? StartPam(user, &data) : nullptr;
        // An unknown account still costs PAM's work, so a reply does not tell
        // whether a name exists.
        if (!known) {
            ConvData none;
            if (auto probe = StartPam(user.empty() ? "nobody" : user, &none))
                Pam()->authenticate(probe->handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        }
        // An account without a password never logs on from the network,
        // whatever the local stack allows on a console ("nullok").
        const bool ok =
            pam &&
            Pam()->authenticate(pam->handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK) == PAM_SUCCESS &&
            Pam()->acct_mgmt(pam->handle, PAM_SILENT) == PAM_SUCCESS;
        if (!ok) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "sss", kLogonFailed1,
                          LoggedAccountName(user), kLogonFailed2);
            return 0;
        }
        // PAM may map the name (a different case, an alias): the account is
        // the one PAM authenticated.
        const void* pamUser = nullptr;
        if (Pam()->get_item(pam->handle, PAM_USER, &pamUser) == PAM_SUCCESS && pamUser &&
            user != static_cast<const char*>(pamUser)) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "sss", kLogonFailed1,
                          LoggedAccountName(user), kLogonFailed2);
            return 0;
        }
        account.pam = std::move(pam);
        if (loadProfile == 1) {
            if (Pam()->setcred(account.pam->handle, PAM_ESTABLISH_CRED | PAM_SILENT) != PAM_SUCCESS ||
                Pam()->open_session(account.pam->handle, PAM_SILENT) != PAM_SUCCESS) {
                twRVLog_Write(1, 0, nullptr, kModule, kFn, "sss", kProfileFailed1,
                              LoggedAccountName(user), kProfileFailed2);
                return 0;
            }
            account.pam->sessionOpen = true;
            account.profileLoaded = true;
            if (profile) {
                profile->environment.clear();
                if (char** env = Pam()->getenvlist(account.pam->handle)) {
                    for (char** e = env; *e; ++e) {
                        profile->environment.emplace_back(*e);
                        free(*e);
                    }
                    free(env);
                }
            }
        }
        account.valid = true;
        token = std::move(account);
        return 1;
    } catch (const std::bad_alloc&) {
        twRVLog_Write(1, 0, nullptr, kModule, kFn, "sss", kLogonFailed1, LoggedAccountName(user),
                      kLogonFailed2);
        token = AccountToken{};
        return 0;
    }
}

}  // namespace twrv::web
