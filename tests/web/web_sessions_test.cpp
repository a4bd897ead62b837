// The session table, the logon check, the attach without logon and the
// logon page, with a manual clock for expiry.
#include <gtest/gtest.h>

#include <set>

#include "web/client_limits.h"
#include "web_test_env.h"

namespace twrv::web {
namespace {

using testing::ReadText;
using testing::ServedForm;
using testing::ServeLogonForm;
using testing::WebFixture;
using reg::HashSupervisorPassword;
using reg::VerifySupervisorPassword;
using reg::kSupervisorHashBufferSize;

constexpr const char* kAddr = "127.0.0.1";
constexpr const char* kOther = "10.0.0.9";

class SessionsTest : public WebFixture {
protected:
    std::string Create(const char* address, int grade) {
        std::string id;
        EXPECT_EQ(ManageWebSessions(kSessionCreate, {}, address, &id, nullptr, grade), 1);
        return id;
    }
    static std::string Cookie(const std::string& id) { return kSessionCookiePrefix + id; }
};

class FakeProcess : public SessionProcess {
public:
    bool Terminate(int exitCode) override {
        lastExitCode = exitCode;
        return ++calls > 0;
    }
    int calls = 0;
    int lastExitCode = -1;
};

TEST_F(SessionsTest, SessionsAreBoundToTheirAddressAndGrade) {
    const std::string id = Create(kAddr, 0);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, id, kAddr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, id, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, id, kOther, nullptr, nullptr, 0), 0);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, id, kAddr, nullptr, nullptr, 1), 0);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, "", kAddr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(ManageWebSessions(kSessionRemove, id, kOther, nullptr, nullptr, 0), 0);
    EXPECT_EQ(ManageWebSessions(kSessionRemove, id, kAddr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, id, kAddr, nullptr, nullptr, 0), 0);
}

TEST_F(SessionsTest, ExpiryFollowsTheClockAndIsRenewedByUse) {
    SetWebSessionTimeoutMinutes(1);
    const std::string a = Create(kAddr, 0);
    const std::string b = Create(kOther, 0);
    clock_->SetUptime(1000 + 50);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, a, kAddr, nullptr, nullptr, 0), 1);  // renews a
    clock_->SetUptime(1000 + 60);  // b's last second
    EXPECT_EQ(ManageWebSessions(kSessionTouch, Cookie(b), kOther, nullptr, nullptr, 0), 1);
    clock_->SetUptime(1000 + 60 + 61);  // one second past b's renewed life
    EXPECT_EQ(ManageWebSessions(kSessionTouch, Cookie(b), kOther, nullptr, nullptr, 0), 0);
    // The next validation by any browser sweeps every dead session.
    EXPECT_EQ(WebSessionCount(), 2u);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, "1", kAddr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(WebSessionCount(), 0u);
    EXPECT_NE(LogText().find("Session " + b + " at IP Address 10.0.0.9 has timed out and will "
                             "be removed"),
              std::string::npos);
    // The emptied table gave its storage back; a new session starts afresh.
    const std::string c = Create(kAddr, 0);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, c, kAddr, nullptr, nullptr, 0), 1);
    EXPECT_FALSE(SessionFormToken(Cookie(c), kAddr).empty());
}

TEST_F(SessionsTest, AttachesInTheSameSecondGetDifferentIds) {
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        std::string cookie;
        EXPECT_EQ(AttachWebSession("", kAddr, cookie), 1);
        ids.insert(cookie);
    }
    EXPECT_EQ(ids.size(), 50u);
    // A valid cookie keeps its session; one of another address does not.
    const std::string kept = *ids.begin();
    std::string cookie;
    AttachWebSession(kept, kAddr, cookie);
    EXPECT_EQ(cookie, kept);
    AttachWebSession(kept, kOther, cookie);
    EXPECT_NE(cookie, kept);
}

TEST_F(SessionsTest, RemoteCommandOperations) {
    const std::string c = Cookie(Create(kAddr, 1));
    auto process = std::make_shared<FakeProcess>();
    std::string text;

    EXPECT_EQ(ManageWebSessions(kSessionGetPassword, c, kAddr, &text, nullptr, 0), 0);
    text = "";
    EXPECT_EQ(ManageWebSessions(kSessionStorePassword, c, kAddr, &text, nullptr, 0), 1);
    EXPECT_EQ(ManageWebSessions(kSessionGetPassword, c, kAddr, &text, nullptr, 0), 1);
    EXPECT_EQ(text, "");  // stored as the no-password marker
    text = "acc0unt";
    EXPECT_EQ(ManageWebSessions(kSessionStorePassword, c, kAddr, &text, nullptr, 0), 1);
    EXPECT_EQ(ManageWebSessions(kSessionGetPassword, c, kAddr, &text, nullptr, 0), 1);
    EXPECT_EQ(text, "acc0unt");
    EXPECT_EQ(ManageWebSessions(kSessionClearPassword, c, kAddr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(ManageWebSessions(kSessionGetPassword, c, kAddr, &text, nullptr, 0), 0);

    EXPECT_EQ(ManageWebSessions(kSessionCancel, c, kAddr, nullptr, nullptr, 0), 0);  // no process
    EXPECT_EQ(ManageWebSessions(kSessionMarkRunning, c, kAddr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(ManageWebSessions(kSessionIsRunning, c, kAddr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(ManageWebSessions(kSessionAttachProcess, c, kAddr, nullptr, process, 0), 1);
    EXPECT_EQ(ManageWebSessions(kSessionCancel, c, kAddr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(process->calls, 1);
    EXPECT_EQ(process->lastExitCode, 1);
    EXPECT_EQ(ManageWebSessions(kSessionMarkStopped, c, kAddr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(ManageWebSessions(kSessionIsRunning, c, kAddr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(ManageWebSessions(kSessionCancel, c, kAddr, nullptr, nullptr, 0), 0);  // detached

    // A cancel between the mark and the attach (the child may already run)
    // is not lost: the process ends the moment it is attached, once.
    auto late = std::make_shared<FakeProcess>();
    EXPECT_EQ(ManageWebSessions(kSessionMarkRunning, c, kAddr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(ManageWebSessions(kSessionCancel, c, kAddr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(ManageWebSessions(kSessionAttachProcess, c, kAddr, nullptr, late, 0), 1);
    EXPECT_EQ(late->calls, 1);
    EXPECT_EQ(ManageWebSessions(kSessionMarkStopped, c, kAddr, nullptr, nullptr, 0), 1);
    auto next = std::make_shared<FakeProcess>();
    EXPECT_EQ(ManageWebSessions(kSessionMarkRunning, c, kAddr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(ManageWebSessions(kSessionAttachProcess, c, kAddr, nullptr, next, 0), 1);
    EXPECT_EQ(next->calls, 0);
    EXPECT_EQ(ManageWebSessions(kSessionMarkStopped, c, kAddr, nullptr, nullptr, 0), 1);

    // Without a session: 0 and, for the running status, a log line.
    const std::string gone = Cookie("424242");
    for (int op : {kSessionTouch, kSessionStorePassword, kSessionMarkRunning, kSessionMarkStopped,
                   kSessionAttachProcess, kSessionClearPassword, kSessionIsRunning})
        EXPECT_EQ(ManageWebSessions(op, gone, kAddr, &text, nullptr, 0), 0) << op;
    EXPECT_NE(LogText().find("Unable to update the running status of session 424242 at IP "
                             "Address 127.0.0.1"),
              std::string::npos);
    // An empty cookie text: nothing is done; only cancel and get-password answer 0.
    for (int op : {kSessionStorePassword, kSessionMarkRunning, kSessionIsRunning})
        EXPECT_EQ(ManageWebSessions(op, "", kAddr, &text, nullptr, 0), 1) << op;
    EXPECT_EQ(ManageWebSessions(kSessionCancel, "", kAddr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(ManageWebSessions(kSessionGetPassword, "", kAddr, &text, nullptr, 0), 0);
}

TEST_F(SessionsTest, WebLogonChecksTheSupervisorPassword) {
    SetPassword("Secret");
    std::string setCookie;

    // No cookie and no form: not logged on, cookie emptied, nothing logged.
    EXPECT_EQ(WebLogon("", "", kAddr, setCookie, 1), 0);
    EXPECT_EQ(setCookie, kSessionCookiePrefix);
    EXPECT_EQ(WebLogon("hPassword=Secret", "", kAddr, setCookie, 1), 0);  // no button

    setCookie.clear();
    ServedForm form = ServeLogonForm(kAddr);
    EXPECT_EQ(WebLogon("hPassword=secret&btnLogon=Login" + form.token, form.cookie, kAddr,
                       setCookie, 1),
              0);
    EXPECT_EQ(setCookie, "");  // left as it was
    EXPECT_NE(LogText().find("Login Error - Tarnwell Supervisor password was not matched from "
                             "browser running on 127.0.0.1"),
              std::string::npos);
    // The form's session ended with the failed logon.
    EXPECT_EQ(SessionFormToken(form.cookie, kAddr), "");

    clock_->SetUptime(clock_->UptimeSeconds() + 2);  // the delay after one failure
    form = ServeLogonForm(kAddr);
    EXPECT_EQ(WebLogon("AutoRefresh=On?&hPassword=Secret&btnLogon=Login" + form.token,
                       form.cookie, kAddr, setCookie, 1),
              1);
    ASSERT_EQ(setCookie.rfind(kSessionCookiePrefix, 0), 0u);
    EXPECT_NE(setCookie, form.cookie);  // a new session, with a token of its own
    EXPECT_NE(SessionFormToken(setCookie, kAddr), SessionFormToken(form.cookie, kAddr));
    const std::string session = setCookie;

    // The session carries later requests, from its own address only.
    std::string again;
    EXPECT_EQ(WebLogon("", session, kAddr, again, 1), 1);
    EXPECT_EQ(again, session);
    EXPECT_EQ(WebLogon("", session, kOther, again, 1), 0);

    // A form posted over the session without a password ends it.
    EXPECT_EQ(WebLogon("btnLogon=Login&hFormToken=" + SessionFormToken(session, kAddr), session,
                       kAddr, again, 1),
              0);
    EXPECT_NE(LogText().find("Login Error - Tarnwell Supervisor password missing from browser "
                             "running on 127.0.0.1"),
              std::string::npos);
    EXPECT_EQ(WebLogon("", session, kAddr, again, 1), 0);
    EXPECT_EQ(LogText().find("Secret"), std::string::npos);  // never logged
}

TEST_F(SessionsTest, WrongPasswordOverAValidSessionLogsTheBrowserOff) {
    SetPassword("Secret");
    std::string s;
    const ServedForm form = ServeLogonForm(kAddr);
    ASSERT_EQ(WebLogon("hPassword=Secret&btnLogon=x" + form.token, form.cookie, kAddr, s, 1), 1);
    std::string out;
    EXPECT_EQ(WebLogon("hPassword=wrong&btnLogon=x&hFormToken=" + SessionFormToken(s, kAddr), s,
                       kAddr, out, 1),
              0);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, SessionIdFromCookie(s), nullptr, nullptr,
                                nullptr, 0),
              0);
}

// A logon form is only checked when it carries the token of the session its
// logon page was served with. Anything else is refused with the right
// password, unchecked: no failure is counted (the next logon needs no
// wait), the logon page says it failed, and one line names the fault.
TEST_F(SessionsTest, LogonFormWithoutItsOwnTokenIsRefusedUnchecked) {
    SetPassword("Secret");
    const ServedForm other = ServeLogonForm(kAddr);
    ServedForm ended = ServeLogonForm(kAddr);
    ManageWebSessions(kSessionRemove, SessionIdFromCookie(ended.cookie), kAddr, nullptr, nullptr,
                      0);
    const ServedForm elsewhere = ServeLogonForm(kOther);
    const std::string token = ServeLogonForm(kAddr).token.substr(12);  // only its digits
    ASSERT_EQ(token.size(), kFormTokenLength);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string own = "own";  // the cookie of a form served for this case
    struct Case {
        const char* name;
        std::string extra;   // after the password and the button
        std::string cookie;
        const char* logged;
    } cases[] = {
        {"no token", "", own, "(no form token)"},
        {"overlong", "&hFormToken=" + token + "0", own, "(a malformed form token)"},
        {"not hexadecimal", "&hFormToken=" + std::string(kFormTokenLength, 'z'), own,
         "(a malformed form token)"},
        {"another session's", other.token, own, "(a form token that is not this session's)"},
        {"of an ended session", ended.token, ended.cookie, "(no live session for its form token)"},
        {"of another address", elsewhere.token, elsewhere.cookie,
         "(no live session for its form token)"},
        {"without a cookie", other.token, "", "(no live session for its form token)"},
    };
    for (const Case& c : cases) {
        const std::string cookie = c.cookie == own ? ServeLogonForm(kAddr).cookie : c.cookie;
        std::string setCookie;
        EXPECT_EQ(WebLogon("hPassword=Secret&btnLogon=Login" + c.extra, cookie, kAddr, setCookie, 1),
                  0)
            << c.name;
        EXPECT_NE(LogText().find(std::string("Login Error - the logon form sent from browser "
                                             "running on 127.0.0.1 is not the one this server "
                                             "gave it ") +
                                 c.logged),
                  std::string::npos)
            << c.name;
        EXPECT_EQ(TakeLogonNotice(kAddr), "The password was not accepted. Please try again.")
            << c.name;
    }
    // No failure was counted: the right form is checked at once.
    const ServedForm form = ServeLogonForm(kAddr);
    std::string setCookie;
    EXPECT_EQ(WebLogon("hPassword=Secret&btnLogon=Login" + form.token, form.cookie, kAddr,
                       setCookie, 1),
              1);
    EXPECT_EQ(LogText().find(token), std::string::npos);  // tokens are never logged
}

TEST_F(SessionsTest, GradeZeroSessionsNeverSatisfyTheLogon) {
    SetPassword("Secret");
    std::string cookie;
    AttachWebSession("", kAddr, cookie);
    std::string out;
    EXPECT_EQ(WebLogon("", cookie, kAddr, out, 1), 0);
    EXPECT_EQ(out, kSessionCookiePrefix);
}

TEST_F(SessionsTest, PasswordsOnlyMatchTheirHash) {
    const std::string hash = HashSupervisorPassword("pa55 word");
    ASSERT_FALSE(hash.empty());
    EXPECT_EQ(hash[0], '$');
    EXPECT_LT(hash.size(), kSupervisorHashBufferSize);
    EXPECT_NE(hash, HashSupervisorPassword("pa55 word"));  // salted
    EXPECT_TRUE(VerifySupervisorPassword("pa55 word", hash));
    EXPECT_FALSE(VerifySupervisorPassword("pa55 Word", hash));
    EXPECT_FALSE(VerifySupervisorPassword("", hash));
    EXPECT_FALSE(VerifySupervisorPassword("pa55 word", "pa55 word"));  // a plain text is no hash
    EXPECT_FALSE(VerifySupervisorPassword("", ""));
}

TEST_F(SessionsTest, LogonPageFormPostsOnlyToThisServer) {
    const std::string page = root_ + "/html/logon.htm";
    struct Case {
        std::string target;
        std::string action;
    } cases[] = {
        {"/PerfStatus.twp?AutoRefresh=On", "action=\"/PerfStatus.twp?AutoRefresh=On\""},
        {"", "action=\"\""},
        {"/x\"><script>", "action=\"/x&quot;&gt;&lt;script&gt;\""},
        {"//evil.example/steal", "action=\"/RVHome.htm\""},
        {"http://evil.example/", "action=\"/RVHome.htm\""},
    };
    const ServedForm form = ServeLogonForm(kAddr);
    for (const Case& c : cases) {
        ASSERT_EQ(BuildLogon(page, c.target, form.cookie, {}, kAddr), 1);
        const std::string html = ReadText(page);
        EXPECT_NE(html.find("<input type=\"hidden\" name=\"hFormToken\" value=\"" +
                            form.token.substr(12) + "\">"),
                  std::string::npos);
        EXPECT_NE(html.find(c.action), std::string::npos) << c.target;
        EXPECT_NE(html.find("name=\"hPassword\" size=\"45\""), std::string::npos);
        EXPECT_NE(html.find("value=\"Login to Tarnwell\" name=\"btnLogon\""), std::string::npos);
        EXPECT_NE(html.find("Please login to Tarnwell."), std::string::npos);
        EXPECT_EQ(html.find("##"), std::string::npos);
    }
    EXPECT_EQ(BuildLogon(root_ + "/missing/dir/page.htm", "", ""), 0);
}

// Every browser without a cookie gets a session: the table stays bounded,
// giving up sessions without logon first and keeping logged-on ones.
TEST_F(SessionsTest, TableIsBoundedAndKeepsLoggedOnSessions) {
    ASSERT_EQ(ManageWebSessions(kSessionFreeAll, {}, nullptr, nullptr, nullptr, 0), 1);
    std::string loggedOn, first, id;
    ASSERT_EQ(ManageWebSessions(kSessionCreate, {}, "10.0.0.1", &loggedOn, nullptr, 1), 1);
    ASSERT_EQ(ManageWebSessions(kSessionCreate, {}, "10.0.0.2", &first, nullptr, 0), 1);
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(ManageWebSessions(kSessionCreate, {}, "10.0.0.3", &id, nullptr, 0), 1);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, loggedOn, "10.0.0.1", nullptr, nullptr, 1), 1);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, first, "10.0.0.2", nullptr, nullptr, 0), 0);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, id, "10.0.0.3", nullptr, nullptr, 0), 1);
}

// A full table gives up the session used longest ago: one that was just
// used survives even when it was created first.
TEST_F(SessionsTest, FullTableGivesUpTheLeastRecentlyUsed) {
    ASSERT_EQ(ManageWebSessions(kSessionFreeAll, {}, nullptr, nullptr, nullptr, 0), 1);
    const std::string used = Create("10.0.0.1", 0);
    const std::string idle = Create("10.0.0.2", 0);
    std::string id;
    while (WebSessionCount() < 1000) id = Create("10.0.0.3", 0);
    EXPECT_EQ(ManageWebSessions(kSessionTouch, Cookie(used), "10.0.0.1", nullptr, nullptr, 0), 1);
    Create("10.0.0.4", 0);
    EXPECT_EQ(WebSessionCount(), 1000u);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, idle, "10.0.0.2", nullptr, nullptr, 0), 0);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, used, "10.0.0.1", nullptr, nullptr, 0), 1);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, id, "10.0.0.3", nullptr, nullptr, 0), 1);
}

}  // namespace
}  // namespace twrv::web
