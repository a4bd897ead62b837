// Local account logon for the remote command page: the password and the
// account checked through PAM, and what is needed afterwards to run a
// program as that account (uid, gid, supplementary groups, home, shell).
//
// The monitor itself never changes identity: an account token only
// describes the account, and the child that runs the commands drops to it
// (remote_exec.cpp). A token lives for one request: logon at the start of
// the page, logoff at its end.
//
// PAM service: the name of "RExecPAMService" (default "twrv-rexec", whose
// file under /etc/pam.d the set-up writes); when that file is missing the
// system's "login" stack is used. Logging on as root is refused unless
// "RExecAllowRootLogon" is 1. See docs/remote-commands.md.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace twrv::web {

inline constexpr const char* kPermissionsModule = "twRVPermissions";
inline constexpr const char* kDefaultPamService = "twrv-rexec";
inline constexpr const char* kFallbackPamService = "login";

struct PamSession;  // an open PAM transaction (permissions.cpp)

// A logged-on account. valid is false until a logon succeeded and again
// after the logoff.
struct AccountToken {
    bool valid = false;
    std::string user;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, as initgroups would set them
    std::string home;
    std::string shell;
    std::shared_ptr<PamSession> pam;
    bool profileLoaded = false;
};

// What a loaded profile gives: the PAM environment of the session.
struct AccountProfile {
    std::vector<std::string> environment;
};

// logon 1: authenticates user with password and checks the account (PAM),
// then fills token; grantRight 1 first runs MakeAccountServiceable(1, user).
// loadProfile 1 also opens a PAM session (its environment goes to profile).
// logon 0: closes a held token (the session when one was opened). domain
// "", "." or this computer's name means a local account; any other domain
// fails the logon. 1 on success, 0 on failure (logged at level 1; the
// password is never logged).
int LogonToUserAndLoadProfile(int logon, int loadProfile, const std::string& domain,
                              const std::string& user, const std::string& password,
                              AccountProfile* profile, AccountToken& token, int grantRight);

// grant 1: the account exists and passes the PAM account check (the
// nearest thing Linux has to "may log on as a service"); revoke 0: the
// account exists (there is no right to remove). 1/0, failures at level 1.
int MakeAccountServiceable(int grant, const std::string& user);

// An account name as the log shows it: control characters as "?", at most
// 256 characters, so a name typed into a form cannot forge log lines.
std::string LoggedAccountName(const std::string& user);

// The PAM service in use: the setting's name when /etc/pam.d holds its
// file, else "login".
std::string RemoteExecPamService();

}  // namespace twrv::web
