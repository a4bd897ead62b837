// The remote command page through the real web server, with the account
// logon replaced: "alice" with the password "S3c&ret" is the account of the
// user running the tests, with a home of its own. The commands run for real
// in a child of their own process group (remote_exec_run.cpp); only the
// PAM logon is the seam's (remote_exec_account_test.cpp has the real one).
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cctype>
#include <mutex>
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

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "S3c&ret";

std::string RunBody(const std::string& commands, const std::string& timeout = "10",
                    const std::string& extra = "") {
    return "hUserID=" + std::string(kUser) + "&hPassword=" + Enc(kPassword) +
           "&hCommands=" + Enc(commands) + "&hTimeout=" + Enc(timeout) + extra + "&RunBtn=Logon";
}

size_t FilesIn(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

// Processes of the group that are still alive (zombies waiting for their
// new parent to reap them are dead already).
int LiveMembers(pid_t pgid) {
    int n = 0;
    DIR* d = ::opendir("/proc");
    if (!d) return -1;
    while (dirent* e = ::readdir(d)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        const std::string stat = ReadText(std::string("/proc/") + e->d_name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
            pgrp == pgid && state != 'Z')
            ++n;
    }
    ::closedir(d);
    return n;
}

bool GroupGone(pid_t pgid) {
    if (pgid <= 1) return false;
    for (int i = 0; i < 200; ++i) {
        if (LiveMembers(pgid) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class RemoteExecTest : public WebFixture {
protected:
    void SetUp() override {
        WebFixture::SetUp();
        home_ = root_ + "/home_alice";
        ASSERT_EQ(::mkdir(home_.c_str(), 0700), 0);
        ResetRemoteExecState();
        RemoteExecSeams seams;
        seams.logon = [this](const std::string& user, const std::string& password,
                             AccountToken& token) {
            ++logons_;
            if (user != kUser || password != kPassword) return 0;
            token = AccountToken{};
            token.valid = true;
            token.user = user;
            token.uid = ::geteuid();
            token.gid = ::getegid();
            token.groups = {token.gid};
            token.home = home_;
            token.shell = "/bin/sh";
            return 1;
        };
        seams.pause = [this](uint32_t ms) {
            std::lock_guard<std::mutex> g(lock_);
            pauses_.push_back(ms);
        };
        seams.msPerSecond = 10;
        seams.resultRetryMs = 1;
        seams.failedLogonDelayMs = 100;
        SetRemoteExecSeams(seams);
        SetNumber("EnableRExecSessions", 1);
        SetNumber("WebSessionLogon", 3);
        PageBuilders b;
        InstallPageBuilders(b);
        InstallRemoteExecPages();
    }
    void TearDown() override {
        ResetRemoteExecState();
        WebFixture::TearDown();
    }

    // One request of the session, posted by the page's form as a browser
    // would: the session's cookie and the form's token are taken from the
    // first answer.
    std::string Send(const std::string& body) {
        const std::string token = token_.empty() ? "" : "&hFormToken=" + token_;
        const std::string r = Exchange(port_, RemoteExecPost(body + token, cookie_), 20000);
        if (cookie_.empty()) cookie_ = SessionCookie(r);
        if (token_.empty()) token_ = FormTokenOf(r);
        return r;
    }
    bool WaitRunning(bool running) {
        for (int i = 0; i < 500; ++i) {
            if ((ManageWebSessions(kSessionIsRunning, cookie_, "127.0.0.1", nullptr, nullptr, 0) ==
                 1) == running)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The process number a command wrote to pid.txt in its home (0 when it
    // did not within a few seconds).
    pid_t WaitPidFile() {
        for (int i = 0; i < 500; ++i) {
            const std::string text = ReadText(home_ + "/pid.txt");
            if (!text.empty() && text.back() == '\n') return std::atoi(text.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    void ExpectNoRunFiles() {
        EXPECT_EQ(FilesIn(root_ + "/html/RemoteExec"), 0u);
        EXPECT_EQ(FilesIn(root_ + "/html/TempTWL"), 0u);
    }
    // Opens the session with a first page (no logon yet).
    void OpenSession() {
        const std::string r = Send("hTimeout=10");
        ASSERT_TRUE(Contains(r, "HTTP/1.0 200 0K")) << r.substr(0, 200);
        ASSERT_FALSE(cookie_.empty());
    }

    std::string home_;
    std::string cookie_;
    std::string token_;
    std::atomic<int> logons_{0};
    std::mutex lock_;
    std::vector<uint32_t> pauses_;
};

TEST_F(RemoteExecTest, RunShowsOutputErrorsCodeAndKeepsTheLogon) {
    StartServer();
    OpenSession();
    std::string page = PageText(Send(RunBody("pwd; echo out; echo err >&2; echo \"a&b\"; exit 3")));
    EXPECT_TRUE(Contains(page, "The command returned the code 3. Any results are shown below."))
        << page;
    EXPECT_TRUE(Contains(page, home_ + "\nout\na&amp;b\n\n\n-------------- The Following Errors "
                                       "Occurred --------------\n\nerr\n"))
        << page;
    EXPECT_TRUE(Contains(page,
                         "--------------- Original Command(s) Follows ---------------\n\n"
                         "pwd; echo out; echo err &gt;&amp;2; echo &quot;a&amp;b&quot;; "
                         "exit 3\n\n---"))
        << page;
    EXPECT_TRUE(
        Contains(page, "value=\"Logoff the Remote Session (user alice)\" name=\"LogoffBtn\""));
    EXPECT_TRUE(Contains(page, "<input type=\"hidden\" name=\"hUserID\" value=\"alice\">"));
    EXPECT_TRUE(Contains(page, "<font face=\"Arial\" size=\"2\">N/A</font>"));
    EXPECT_FALSE(Contains(page, "name=\"hPassword\""));
    EXPECT_FALSE(Contains(page, kPassword));
    EXPECT_FALSE(Contains(LogText(), kPassword));
    ExpectNoRunFiles();

    // The stored logon serves the next request of the session: the hidden
    // user ID and no password. Windows line ends reach the shell as lines.
    page = PageText(Send("hUserID=alice&hCommands=" + Enc("echo one\r\necho two\r\n") +
                         "&hTimeout=0&hDontWait=ON&RunBtn=Run"));
    EXPECT_TRUE(Contains(page, "The command executed successfully.")) << page;
    EXPECT_TRUE(Contains(page, "CHECKED"));
    page = PageText(Send("hUserID=alice&hCommands=" + Enc("echo one\r\necho two\r\n") +
                         "&hTimeout=0&RunBtn=Run"));
    EXPECT_TRUE(Contains(page, "The command executed successfully. The results are shown below."));
    EXPECT_TRUE(Contains(page, ">one\ntwo\n")) << page;
    // A stored password never logs on another account.
    page = PageText(Send("hUserID=bob&hCommands=id&hTimeout=5&RunBtn=Run"));
    EXPECT_TRUE(Contains(page, "Unable to logon using the above logon details"));
}

TEST_F(RemoteExecTest, WaitLimitsEndTheWholeGroup) {
    StartServer();
    OpenSession();
    // One second of "hTimeout" is 10 ms here: "abc" waits 30 (300 ms), "2"
    // 20 ms, "0" until the commands end (longer than 30 would allow).
    struct Case {
        const char* timeout;
        const char* commands;
        const char* shown;
        bool timesOut;
    } cases[] = {
        {"abc", "sleep 30 & echo $$; echo started; wait", "30", true},
        {"2", "echo $$; sleep 30", "2", true},
        {"0", "echo $$; sleep 0.6; echo done", "0", false},
    };
    for (const Case& c : cases) {
        const std::string page = PageText(Send(RunBody(c.commands, c.timeout)));
        EXPECT_TRUE(
            Contains(page, std::string("name=\"hTimeout\" size=\"6\" value=\"") + c.shown + "\""))
            << c.timeout;
        EXPECT_EQ(Contains(page, "<b>The command timed out before completing</b>"), c.timesOut)
            << c.timeout << page;
        // The output so far, then the group is gone (the background sleep too).
        const size_t at = page.find("readonly style=\"font-family: monospace\">");
        ASSERT_NE(at, std::string::npos);
        const pid_t pgid = static_cast<pid_t>(std::atol(page.c_str() + page.find('>', at) + 1));
        ASSERT_GT(pgid, 1) << page;
        EXPECT_TRUE(GroupGone(pgid)) << c.timeout;
        if (!c.timesOut) {
            EXPECT_TRUE(Contains(page, "done\n")) << page;
        }
    }
    EXPECT_TRUE(Contains(LogText(), " timed out. The process will be cancelled"));
    ExpectNoRunFiles();
}

TEST_F(RemoteExecTest, SecondRequestAndCancelEndARunningCommand) {
    StartServer();
    OpenSession();
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> shown;
    } cases[] = {
        {"new commands",
         RunBody("echo second > second.txt"),
         {"The active command, which was already running has now been cancelled.<br>\n"
          "Please click the Back button to repeat the original request or re-submit new "
          "commands now ...<br>\n",
          "[Press your Browser Back Button to retrieve previous commands]"}},
        {"cancel",
         "hUserID=alice&CancelBtn=Cancel",
         {"The job was successfully cancelled ...<br>\n"}},
    };
    for (const Case& c : cases) {
        std::string first;
        std::thread runner(
            [&] { first = PageText(Send(RunBody("echo $$ > pid.txt; sleep 30", "0"))); });
        // No fatal assertion while the runner lives: the request below ends
        // its command in every case, so the thread is always joined.
        EXPECT_TRUE(WaitRunning(true)) << c.name;
        const pid_t pid = WaitPidFile();
        EXPECT_GT(pid, 1);
        const std::string page = PageText(Send(c.body));
        runner.join();
        for (const std::string& s : c.shown) EXPECT_TRUE(Contains(page, s)) << c.name << page;
        EXPECT_TRUE(
            Contains(first, "The command returned the code 1. Any results are shown below."))
            << c.name << first;
        EXPECT_TRUE(GroupGone(pid));
        ::unlink((home_ + "/pid.txt").c_str());
        EXPECT_TRUE(Contains(LogText(), "is being cancelled & will be terminated <<<"));
    }
    EXPECT_NE(::access((home_ + "/second.txt").c_str(), F_OK), 0);  // nothing new ran
    const std::string page = PageText(Send("hUserID=alice&CancelBtn=Cancel"));
    EXPECT_TRUE(Contains(page,
                         "The current job could not be cancelled. It may not/no longer be "
                         "running<br>or may no longer be associated with this session"));
    EXPECT_TRUE(Contains(page, "(user alice)"));  // still logged on
    ExpectNoRunFiles();
}

TEST_F(RemoteExecTest, StoppingTheMonitorAnswersMinusThreeAndLeavesNoProcess) {
    StartServer();
    OpenSession();
    std::string page;
    std::thread runner([&] { page = PageText(Send(RunBody("echo $$ > pid.txt; sleep 30", "0"))); });
    EXPECT_TRUE(WaitRunning(true));  // not fatal: the stop below ends the runner
    const pid_t pid = WaitPidFile();
    StopRemoteCommands();
    runner.join();
    ASSERT_GT(pid, 1);
    EXPECT_TRUE(Contains(page, "The command returned the code -3. Any results are shown below."))
        << page;
    EXPECT_TRUE(GroupGone(pid));
    EXPECT_TRUE(Contains(LogText(), "The Ravelin Monitor is being shutdown"));
    ExpectNoRunFiles();
}

TEST_F(RemoteExecTest, LogoffAndFailedLogonsRunNothing) {
    StartServer();
    OpenSession();
    ASSERT_TRUE(Contains(PageText(Send(RunBody("true"))), "The command executed successfully."));

    std::string page = PageText(Send("hUserID=alice&LogoffBtn=Logoff"));
    EXPECT_TRUE(Contains(page, "<input type=\"text\" name=\"hUserID\" size=\"24\">"));
    EXPECT_TRUE(Contains(page, "<input type=\"password\" name=\"hPassword\" size=\"24\">"));
    EXPECT_TRUE(Contains(page, "[You are not logged on]</font>"));
    EXPECT_TRUE(Contains(page, "href=\"RVLogout.htm?\""));  // SESSION empty

    const std::string marker = "touch ran.txt";
    struct Case {
        const char* name;
        std::string body;
        const char* message;
    } cases[] = {
        {"no user", "hCommands=" + Enc(marker) + "&hTimeout=5&RunBtn=Run",
         "Please enter your User and Password (for security, the ID must reside on this server) "
         "...<br>\n"},
        {"stored logon gone", "hUserID=alice&hCommands=" + Enc(marker) + "&hTimeout=5&RunBtn=Run",
         "Unable to logon using the above logon details (or your prev. logon has timed out). "
         "Please re-enter your logon<br>details and ensure that your user is defined on this "
         "server ...<br>\n"},
        {"wrong password",
         "hUserID=alice&hPassword=S3c&hCommands=" + Enc(marker) + "&hTimeout=5&RunBtn=Run",
         "Unable to logon using the above logon details"},
        {"empty password", "hUserID=alice&hPassword=&hCommands=" + Enc(marker) + "&hTimeout=5",
         "Unable to logon using the above logon details"},
        {"unknown user", "hUserID=nobody2&hPassword=x&hCommands=" + Enc(marker) + "&hTimeout=5",
         "Unable to logon using the above logon details"},
        {"line end in the name", "hUserID=a%0A2026-01-01+forged&hPassword=x&hTimeout=5",
         "Unable to logon using the above logon details"},
        {"name in other case",
         "hUserID=ALICE&hPassword=" + Enc(kPassword) + "&hCommands=" + Enc(marker) + "&hTimeout=5",
         "Unable to logon using the above logon details"},
    };
    for (const Case& c : cases) {
        page = PageText(Send(c.body));
        EXPECT_TRUE(Contains(page, c.message)) << c.name << page;
        EXPECT_TRUE(Contains(page, "[You are not logged on]")) << c.name;
    }
    EXPECT_NE(::access((home_ + "/ran.txt").c_str(), F_OK), 0);
    EXPECT_TRUE(Contains(LogText(), "An error occurred logging on as user alice"));
    EXPECT_TRUE(Contains(LogText(), "logging on as user a?2026-01-01 forged\n"));
    // Each failure from the address waited longer than the one before, up
    // to eight times the delay.
    {
        std::lock_guard<std::mutex> g(lock_);
        EXPECT_EQ(pauses_, (std::vector<uint32_t>{100, 200, 400, 800, 800, 800}));
    }
    // A success clears the count.
    ASSERT_TRUE(Contains(PageText(Send(RunBody("true"))), "The command executed successfully."));
    Send("hUserID=alice&LogoffBtn=Logoff");
    Send("hUserID=alice&hPassword=bad&hTimeout=5");
    std::lock_guard<std::mutex> g(lock_);
    EXPECT_EQ(pauses_.back(), 100u);
}

TEST_F(RemoteExecTest, BadCommandTextsAreRefused) {
    StartServer();
    OpenSession();
    // A megabyte of commands is beyond what the server reads of a request.
    EXPECT_TRUE(Contains(Send(RunBody("touch ran.txt\n" + std::string(1024 * 1024, '#'))),
                         "413 Request Entity Too Large"));
    struct Case {
        const char* name;
        std::string commands;
    } cases[] = {
        {"zero byte", std::string("touch ran.txt\n\0echo x", 21)},
    };
    for (const Case& c : cases) {
        const std::string page = PageText(Send(RunBody(c.commands)));
        EXPECT_TRUE(Contains(page, "An internal error has prevented the commands from being run."))
            << c.name;
        EXPECT_TRUE(
            Contains(page, "[Press your Browser Back Button to retrieve previous commands]"))
            << c.name;
    }
    EXPECT_NE(::access((home_ + "/ran.txt").c_str(), F_OK), 0);
    ExpectNoRunFiles();
    // Without "hTimeout" nothing runs either.
    const std::string page = PageText(
        Send("hUserID=alice&hPassword=" + Enc(kPassword) + "&hCommands=" + Enc("touch ran.txt")));
    EXPECT_TRUE(Contains(page, "[Press your Browser Back Button to retrieve previous commands]"));
    EXPECT_TRUE(Contains(page, ">N/A</textarea>"));
    EXPECT_NE(::access((home_ + "/ran.txt").c_str(), F_OK), 0);
}

TEST_F(RemoteExecTest, RowCounts) {
    StartServer();
    struct Case {
        const char* params;
        int outputRows, commandRows;
    } cases[] = {
        {"hOutputLines=0&hCommandLines=600", 15, 10},
        {"hOutputLines=501&hCommandLines=abc", 15, 10},
        {"hOutputLines=40&hCommandLines=5", 40, 5},
        {"", 15, 10},
    };
    for (const Case& c : cases) {
        const std::string page = PageText(Send(c.params));
        EXPECT_TRUE(
            Contains(page, "id=\"Results\" rows=\"" + std::to_string(c.outputRows) + "\""))
            << c.params;
        EXPECT_TRUE(
            Contains(page, "name=\"hCommands\" rows=\"" + std::to_string(c.commandRows) + "\""))
            << c.params;
        EXPECT_TRUE(Contains(page, "name=\"hOutputLines\" size=\"4\" value=\"" +
                                       std::to_string(c.outputRows) + "\""))
            << c.params;
    }
}

TEST_F(RemoteExecTest, LogonGateAndTheDisabledPage) {
    SetNumber("WebSessionLogon", 2);
    SetPassword("Supervisor1");
    StartServer();
    // A session of another address does not reach the page: the logon
    // page is asked for, and nothing runs.
    std::string other;
    ASSERT_EQ(ManageWebSessions(kSessionCreate, {}, "10.1.2.3", &other, nullptr, 1), 1);
    std::string r =
        Exchange(port_, RemoteExecPost(RunBody("touch ran.txt"), "ckTarnwellPrfSession=" + other));
    EXPECT_EQ(r.substr(0, r.find("\r\n")), "HTTP/1.0 302 Redirect");
    EXPECT_NE(::access((home_ + "/ran.txt").c_str(), F_OK), 0);

    // The supervisor logon opens the page, which asks for the account.
    const ServedForm form = FetchLogonForm(port_, "/RVRExec.htm?/RVRExec.htm");
    r = Exchange(port_,
                 RemoteExecPost("hPassword=Supervisor1&btnLogon=Login" + form.token, form.cookie));
    EXPECT_TRUE(Contains(r, "Please enter your User and Password")) << r;
    EXPECT_TRUE(Contains(r,
                         "<title>testhost - Tarnwell Ravelin Performance Monitor - Virtual "
                         "Command Session</title>"));
}

// Requests the page's own form did not send: a link, or a form of another
// page, that the browser of a logged-on user is made to follow. None runs,
// logs off or puts its commands into the page; each logs one line, and the
// session stays as it was.
TEST_F(RemoteExecTest, RequestsNotSentByThePageFormRunNothing) {
    StartServer();
    OpenSession();
    ASSERT_FALSE(token_.empty());
    ASSERT_TRUE(Contains(PageText(Send(RunBody("true"))), "The command executed successfully."));

    std::string other, ended;
    ASSERT_EQ(ManageWebSessions(kSessionCreate, {}, "127.0.0.1", &other, nullptr, 0), 1);
    ASSERT_EQ(ManageWebSessions(kSessionCreate, {}, "127.0.0.1", &ended, nullptr, 0), 1);
    const std::string otherToken = SessionFormToken(kSessionCookiePrefix + other, "127.0.0.1");
    const std::string endedToken = SessionFormToken(kSessionCookiePrefix + ended, "127.0.0.1");
    ManageWebSessions(kSessionRemove, ended, "127.0.0.1", nullptr, nullptr, 0);

    const std::string run = "hUserID=alice&hCommands=" + Enc("touch forged.txt") +
                            "&hTimeout=5&RunBtn=Run";
    const std::string get = "GET /RVRExec.twp?" + run + "&hFormToken=" + token_ + " HTTP/1.0\r\n";
    struct Case {
        const char* name;
        std::string request;
        const char* logged;
    } cases[] = {
        {"a link (GET), even with the token", get + "Cookie: " + cookie_ + "\r\n\r\n",
         "(not a POST)"},
        {"no token", RemoteExecPost(run, cookie_), "(no form token)"},
        {"overlong token", RemoteExecPost(run + "&hFormToken=" + token_ + "0", cookie_),
         "(a malformed form token)"},
        {"another session's token", RemoteExecPost(run + "&hFormToken=" + otherToken, cookie_),
         "(a form token that is not this session's)"},
        {"an ended session's token", RemoteExecPost(run + "&hFormToken=" + endedToken, cookie_),
         "(a form token that is not this session's)"},
        {"log off without the token", RemoteExecPost("hUserID=alice&LogoffBtn=Logoff", cookie_),
         "(no form token)"},
        {"cancel without the token", RemoteExecPost("hUserID=alice&CancelBtn=Cancel", cookie_),
         "(no form token)"},
    };
    for (const Case& c : cases) {
        const std::string r = Exchange(port_, c.request, 20000);
        EXPECT_EQ(r.substr(0, r.find("\r\n")), "HTTP/1.0 200 0K") << c.name;
        EXPECT_EQ(HeaderValue(r, "X-Frame-Options"), "DENY") << c.name;
        EXPECT_EQ(HeaderValue(r, "Content-Security-Policy"), "frame-ancestors 'none'") << c.name;
        const std::string page = PageText(r);
        EXPECT_TRUE(Contains(page, "The request was not sent by this page's own form; nothing was "
                                   "run."))
            << c.name << page;
        EXPECT_TRUE(Contains(page, "(user alice)")) << c.name;  // still logged on
        EXPECT_FALSE(Contains(page, "forged.txt")) << c.name;   // not offered to run either
        EXPECT_TRUE(Contains(LogText(), std::string("A request for the remote command page from "
                                                    "127.0.0.1 was not sent by the page's own "
                                                    "form ") +
                                            c.logged + "; nothing was run"))
            << c.name;
    }
    EXPECT_NE(::access((home_ + "/forged.txt").c_str(), F_OK), 0);
    EXPECT_EQ(LogText().find(token_), std::string::npos);
    // The page's own form still runs, on the logon the session kept.
    EXPECT_TRUE(Contains(PageText(Send("hUserID=alice&hCommands=" + Enc("touch own.txt") +
                                       "&hTimeout=5&RunBtn=Run")),
                         "The command executed successfully."));
    EXPECT_EQ(::access((home_ + "/own.txt").c_str(), F_OK), 0);
}

TEST_F(RemoteExecTest, BuilderFailuresAndTheBatchFile) {
    // A page file that cannot be written, and a session that is not in the
    // table, make the builder fail (the routing answers 404).
    std::string id;
    ASSERT_EQ(ManageWebSessions(kSessionCreate, {}, "127.0.0.1", &id, nullptr, 0), 1);
    const std::string cookie = std::string("ckTarnwellPrfSession=") + id;
    const std::string page = root_ + "/html/page.htm";
    EXPECT_EQ(BuildHTMLRemoteExecFile(root_ + "/no/such/dir/page.htm", "", "127.0.0.1", cookie), 0);
    EXPECT_TRUE(Contains(LogText(), " whilst generating the Remote SQL Execution page"));
    EXPECT_EQ(BuildHTMLRemoteExecFile(page, "", "127.0.0.1", "ckTarnwellPrfSession=123"), 0);
    EXPECT_TRUE(Contains(LogText(),
                         "Internal Error - session details missing for session "
                         "ckTarnwellPrfSession=123. The user is not be logged on."));
    EXPECT_EQ(BuildHTMLRemoteExecFile(page, "", "10.0.0.1", cookie), 0);  // another address
    EXPECT_EQ(BuildHTMLRemoteExecFile(page, "", "127.0.0.1", cookie), 1);
    EXPECT_EQ(BuildHTMLRExecDisabledFile(root_ + "/no/such/dir/page.htm", cookie), 0);
    EXPECT_TRUE(Contains(LogText(), " whilst generating the Remote Execution Not Available page"));

    // The batch file: no zero bytes, LF line ends, mode 0600, never over an
    // existing file.
    const std::string batch = root_ + "/html/b.bat";
    const std::string text("echo a\r\necho\0 b\r\n\recho c", 24);
    ASSERT_EQ(CreateOutputFile(batch, text.data(), text.size()), 1);
    EXPECT_EQ(ReadText(batch), "echo a\necho b\n\recho c");
    struct stat st {};
    ASSERT_EQ(::stat(batch.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(CreateOutputFile(batch, "x", 1), 0);
    EXPECT_EQ(ReadText(batch), "echo a\necho b\n\recho c");
    EXPECT_TRUE(Contains(LogText(), "Unable to open the file " + batch));
}

TEST_F(RemoteExecTest, DisabledPageOnEveryRemoteCommandUrl) {
    SetNumber("EnableRExecSessions", 0);
    StartServer();
    for (const char* url : {"/RVRExec.htm", "/RVRExec.twp?hUserID=alice", "/rvrexec.HTM"}) {
        const std::string r = Exchange(port_, "GET " + std::string(url) + " HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(Contains(r, "HTTP/1.0 200 0K")) << url;
        EXPECT_TRUE(Contains(r, "Virtual Command Session Not Available")) << url;
        EXPECT_TRUE(Contains(r, "images/RavelinMonitor.jpg")) << url;  // banner
        EXPECT_TRUE(Contains(r, "<a href=\"RVHome.htm\">Home</a>")) << url;
        EXPECT_TRUE(Contains(r, "has been disabled on this server")) << url;
    }
    EXPECT_TRUE(Contains(LogText(), "Attempt to access virtual session forbidden by installation"));
    EXPECT_EQ(logons_.load(), 0);
}

}  // namespace
}  // namespace twrv::web
