// The remote command page with a real local account and real PAM, through
// the real web server.
//
// As root (CI), each test creates a throw-away account with a random
// password (useradd, chpasswd) and removes it afterwards (userdel -r); the
// logon goes through the system's PAM stack. Without root the test is run
// by account_test.sh under pam_wrapper, which names the account (the user
// running the tests) and its password in TWRV_TEST_ACCOUNT and
// TWRV_TEST_PASSWORD; without them the tests fail, they are never skipped.
#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

#include "web/remote_exec.h"
#include "remote_exec_forms.h"
#include "web_test_env.h"

namespace twrv::web {
namespace {

using testing::Contains;
using testing::Enc;
using testing::Exchange;
using testing::FetchLogonForm;
using testing::FormTokenOf;
using testing::HeaderValue;
using testing::PageText;
using testing::ReadText;
using testing::RemoteExecPost;
using testing::ServedForm;
using testing::SessionCookie;
using testing::WebFixture;

std::string RandomText(size_t n) {
    static const char* chars = "abcdefghijkmnopqrstuvwxyz23456789";
    std::string out;
    unsigned char buf[64];
    if (getrandom(buf, n, 0) != static_cast<ssize_t>(n)) return {};
    for (size_t i = 0; i < n; ++i) out += chars[buf[i] % 33];
    return out;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::string Link(const std::string& path) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

class RemoteExecAccountTest : public WebFixture {
protected:
    void SetUp() override {
        WebFixture::SetUp();
        if (::geteuid() == 0) {
            user_ = "twrvt" + RandomText(8);
            password_ = "Pw&" + RandomText(14);
            ASSERT_EQ(Shell("useradd -m -s /bin/sh " + user_ + " >/dev/null 2>&1"), 0);
            created_ = true;
            ASSERT_EQ(Shell("echo '" + user_ + ":" + password_ + "' | chpasswd"), 0);
            // The account reaches its batch file through the instance.
            ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
        } else {
            const char* account = std::getenv("TWRV_TEST_ACCOUNT");
            const char* password = std::getenv("TWRV_TEST_PASSWORD");
            ASSERT_TRUE(account && password)
                << "without root these tests run under pam_wrapper: use account_test.sh";
            user_ = account;
            password_ = password;
        }
        const passwd* pw = ::getpwnam(user_.c_str());
        ASSERT_NE(pw, nullptr);
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        home_ = pw->pw_dir;

        ResetRemoteExecState();
        RemoteExecSeams seams;
        seams.pause = [](uint32_t) {};
        seams.resultRetryMs = 1;
        SetRemoteExecSeams(seams);
        SetNumber("EnableRExecSessions", 1);
        SetNumber("WebSessionLogon", 2);
        SetPassword("Supervisor1");
        InstallPageBuilders({});
        InstallRemoteExecPages();
        StartServer();
        // The supervisor logon, in the logon page's form, opens the session
        // of these tests; its page gives the remote command form's token.
        const ServedForm form = FetchLogonForm(port_, "/RVRExec.htm?/RVRExec.htm");
        const std::string r = Exchange(
            port_, RemoteExecPost("hPassword=Supervisor1&btnLogon=Login" + form.token, form.cookie));
        cookie_ = SessionCookie(r);
        token_ = FormTokenOf(r);
        ASSERT_TRUE(Contains(r, "Please enter your User and Password")) << r.substr(0, 300);
        ASSERT_EQ(token_.size(), kFormTokenLength);
    }
    void TearDown() override {
        StopServer();
        ResetRemoteExecState();
        if (created_) Shell("userdel -r -f " + user_ + " >/dev/null 2>&1");
        WebFixture::TearDown();
    }

    // A post of the page's own form.
    std::string Post(const std::string& body) const {
        return RemoteExecPost(body + "&hFormToken=" + token_, cookie_);
    }
    std::string RunAs(const std::string& user, const std::string& password,
                      const std::string& commands, const std::string& timeout = "30") {
        return PageText(
            Exchange(port_,
                     Post("hUserID=" + Enc(user) + "&hPassword=" + Enc(password) +
                          "&hCommands=" + Enc(commands) + "&hTimeout=" + timeout + "&RunBtn=Run"),
                     40000));
    }
    // The results box of a page.
    static std::string Results(const std::string& page) {
        const std::string open = "readonly style=\"font-family: monospace\">";
        const size_t at = page.find(open);
        if (at == std::string::npos) return {};
        const size_t start = at + open.size();
        return page.substr(start, page.find("</textarea>", start) - start);
    }

    std::string user_, password_, home_, cookie_, token_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool created_ = false;
};

TEST_F(RemoteExecAccountTest, CommandsRunAsTheAccountInItsHome) {
    std::string page = RunAs(user_, password_, "id -un; pwd; echo out; echo err >&2; exit 3");
    EXPECT_TRUE(Contains(page, "The command returned the code 3. Any results are shown below."))
        << page;
    EXPECT_EQ(Results(page).rfind(user_ + "\n" + home_ +
                                      "\nout\n\n\n-------------- The Following "
                                      "Errors Occurred --------------\n\nerr\n",
                                  0),
              0u)
        << page;
    EXPECT_TRUE(Contains(page, "(user " + user_ + ")"));
    EXPECT_FALSE(Contains(page, password_));
    EXPECT_FALSE(Contains(LogText(), password_));

    // Identity and environment: the account's ids and groups, and only the
    // variables of a clean logon.
    page = RunAs(user_, "", "id -u; id -g; id -G; env | sort", "30");
    int count = 64;
    std::vector<gid_t> groups(64);
    ASSERT_GE(getgrouplist(user_.c_str(), gid_, groups.data(), &count), 0);
    groups.resize(static_cast<size_t>(count));
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    const std::string results = Results(page);
    std::istringstream lines(results);
    std::string uidLine, gidLine, groupsLine;
    std::getline(lines, uidLine);
    std::getline(lines, gidLine);
    std::getline(lines, groupsLine);
    EXPECT_EQ(uidLine, std::to_string(uid_)) << page;
    EXPECT_EQ(gidLine, std::to_string(gid_));
    std::istringstream g(groupsLine);
    std::set<gid_t> shown;
    for (long v; g >> v;) shown.insert(static_cast<gid_t>(v));
    EXPECT_EQ(shown, std::set<gid_t>(groups.begin(), groups.end()));
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line) && !line.empty();)
        names.insert(line.substr(0, line.find('=')));
    EXPECT_EQ(names, (std::set<std::string>{"HOME", "LOGNAME", "PATH", "PWD", "SHELL", "USER"}))
        << results;
    EXPECT_TRUE(Contains(results, "\nHOME=" + home_ + "\n"));
    EXPECT_TRUE(Contains(results, "\nUSER=" + user_ + "\n"));
}

TEST_F(RemoteExecAccountTest, RefusedLogonsRunNothing) {
    const std::string marker = root_ + "/ran.txt";
    struct Case {
        const char* name;
        std::string user, password;
        const char* logLine;
    } cases[] = {
        {"wrong password", user_, password_ + "x",
         "Cannot impersonate user as the logon for user "},
        {"empty password", user_, "", "Cannot impersonate user as the logon for user "},
        {"unknown user", "twrvnosuchuser", password_,
         "Cannot impersonate user as the logon for user "},
        {"root", "root", password_,
         ::geteuid() == 0 ? "is not allowed by the setting RExecAllowRootLogon"
                          : "insufficient permissions available for the local user #1"},
    };
    for (const Case& c : cases) {
        const std::string page = RunAs(c.user, c.password, "touch " + marker);
        EXPECT_TRUE(Contains(page, "Unable to logon using the above logon details")) << c.name;
        EXPECT_TRUE(Contains(page, "[You are not logged on]")) << c.name;
        EXPECT_TRUE(Contains(LogText(), c.logLine)) << c.name;
        EXPECT_TRUE(Contains(LogText(), "An error occurred logging on as user " + c.user))
            << c.name;
    }
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
    // An account without a password does not log on with an empty one,
    // although the system's stack allows it locally ("nullok").
    if (created_) {
        ASSERT_EQ(Shell("passwd -d " + user_ + " >/dev/null"), 0);
        const std::string page = RunAs(user_, "", "touch " + marker);
        EXPECT_TRUE(Contains(page, "Unable to logon using the above logon details")) << page;
        EXPECT_NE(::access(marker.c_str(), F_OK), 0);
    }
}

// The account's real password in a request the page's form did not send (a
// link, a form of another site): the account is never logged on, and
// nothing runs.
TEST_F(RemoteExecAccountTest, RequestsNotFromThePageNeverLogTheAccountOn) {
    const std::string marker = home_ + "/twrv_forged_" + std::to_string(::getpid());
    const std::string run = "hUserID=" + Enc(user_) + "&hPassword=" + Enc(password_) +
                            "&hCommands=" + Enc("touch " + marker) + "&hTimeout=30&RunBtn=Run";
    for (const std::string& request :
         {"GET /RVRExec.twp?" + run + " HTTP/1.0\r\nCookie: " + cookie_ + "\r\n\r\n",
          RemoteExecPost(run, cookie_)}) {
        const std::string page = PageText(Exchange(port_, request, 40000));
        EXPECT_TRUE(Contains(page, "The request was not sent by this page's own form")) << page;
        EXPECT_TRUE(Contains(page, "[You are not logged on]"));
    }
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
    EXPECT_FALSE(Contains(LogText(), "logging on as user"));
    EXPECT_FALSE(Contains(LogText(), "Cannot impersonate user"));
    // The same in the page's own form runs.
    EXPECT_TRUE(Contains(RunAs(user_, password_, "touch " + marker),
                         "The command executed successfully."));
    EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
    ::unlink(marker.c_str());
}

// A command that sleeps: its descriptors, its identity and the files of the
// run, then Cancel ends it.
TEST_F(RemoteExecAccountTest, RunningCommandHoldsOnlyItsOwnFilesAndCancelEndsIt) {
    const std::string pidFile = home_ + "/twrv_pid_" + std::to_string(::getpid());
    std::string first;
    std::thread runner(
        [&] { first = RunAs(user_, password_, "echo $$ > " + pidFile + "; exec sleep 30", "0"); });
    pid_t pid = 0;
    for (int i = 0; i < 500 && pid == 0; ++i) {
        const std::string text = ReadText(pidFile);
        if (!text.empty() && text.back() == '\n')
            pid = std::atoi(text.c_str());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(pid, 1);
    // The sleep replaced the shell once its name says so.
    for (int i = 0; i < 500 && ReadText("/proc/" + std::to_string(pid) + "/comm") != "sleep\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const std::string proc = "/proc/" + std::to_string(pid);
    auto listFds = [&proc] {
        std::set<std::string> fds;
        if (DIR* d = ::opendir((proc + "/fd").c_str())) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') fds.insert(e->d_name);
            ::closedir(d);
        }
        return fds;
    };
    // The kernel renames the process before it closes the shell's
    // close-on-exec descriptors: look again until the exec has ended.
    const std::set<std::string> own{"0", "1", "2"};
    std::set<std::string> fds = listFds();
    for (int i = 0; i < 200 && fds != own; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fds = listFds();
    }
    EXPECT_EQ(fds, own);
    EXPECT_EQ(Link(proc + "/fd/0"), "/dev/null");
    const std::string out = Link(proc + "/fd/1");
    const std::string err = Link(proc + "/fd/2");
    EXPECT_EQ(out.rfind(root_ + "/html/TempTWL/", 0), 0u) << out;
    EXPECT_EQ(err.rfind(root_ + "/html/TempTWL/", 0), 0u) << err;
    EXPECT_TRUE(out.size() > 4 && out.compare(out.size() - 4, 4, ".out") == 0) << out;
    for (const std::string& f : {out, err}) {
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_uid, uid_) << f;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
    }
    struct stat dir {};
    ASSERT_EQ(::stat((root_ + "/html/RemoteExec").c_str(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 07777, 0711u);
    const std::string status = ReadText(proc + "/status");
    const std::string id = std::to_string(uid_);
    EXPECT_TRUE(Contains(status, "Uid:\t" + id + "\t" + id + "\t" + id + "\t" + id + "\n"));

    const std::string cancel =
        PageText(Exchange(port_, Post("hUserID=" + Enc(user_) + "&CancelBtn=Cancel")));
    runner.join();
    EXPECT_TRUE(Contains(cancel, "The job was successfully cancelled ...<br>")) << cancel;
    EXPECT_TRUE(Contains(first, "The command returned the code 1. Any results are shown below."))
        << first;
    // The monitor reaped it: the process is gone.
    for (int i = 0; i < 500 && ::access(proc.c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::access(proc.c_str(), F_OK), 0);
    ::unlink(pidFile.c_str());
}

TEST_F(RemoteExecAccountTest, AccountHelpers) {
    AccountToken token;
    EXPECT_EQ(LogonToUserAndLoadProfile(1, 0, ".", user_, password_, nullptr, token, 1), 1);
    EXPECT_TRUE(token.valid);
    EXPECT_EQ(token.uid, uid_);
    EXPECT_EQ(token.home, home_);
    EXPECT_EQ(LogonToUserAndLoadProfile(0, 0, ".", user_, {}, nullptr, token, 0), 1);
    EXPECT_FALSE(token.valid);
    // Another domain than this computer is not a local account.
    EXPECT_EQ(LogonToUserAndLoadProfile(1, 0, "CORP", user_, password_, nullptr, token, 0), 0);

    EXPECT_EQ(MakeAccountServiceable(1, user_), 1);
    EXPECT_EQ(MakeAccountServiceable(0, user_), 1);
    EXPECT_EQ(MakeAccountServiceable(1, "twrvnosuchuser"), 0);
    EXPECT_TRUE(Contains(LogText(), "Unable to retrieve account SID for user twrvnosuchuser"));

    // A service without its file under /etc/pam.d falls back to "login".
    ASSERT_EQ(twRVREG_WriteText(kProductKey, "RExecPAMService", "twrv-no-such-service"), kRegOk);
    EXPECT_EQ(RemoteExecPamService(), "login");
    ASSERT_EQ(twRVREG_WriteText(kProductKey, "RExecPAMService", "../passwd"), kRegOk);
    EXPECT_EQ(RemoteExecPamService(), "login");
    EXPECT_EQ(LogonToUserAndLoadProfile(1, 0, ".", user_, password_, nullptr, token, 0), 1);
    LogonToUserAndLoadProfile(0, 0, ".", user_, {}, nullptr, token, 0);
}

}  // namespace
}  // namespace twrv::web
