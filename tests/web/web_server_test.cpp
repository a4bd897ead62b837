// The web server end to end over loopback sockets: the answers' byte
// layouts, the request kinds, the logon modes, images, the access list, the
// admission limit and the configuration errors.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "console/console_message.h"
#include "web/client_limits.h"
#include "web_test_env.h"

namespace twrv::web {
namespace {

using testing::Body;
using testing::Client;
using testing::Exchange;
using testing::HeaderValue;
using testing::FetchLogonForm;
using testing::FormTokenOf;
using testing::ReadText;
using testing::ServedForm;
using testing::SessionCookie;
using testing::WebFixture;
using testing::WriteText;

std::string Get(const std::string& target, const std::string& cookie = "") {
    std::string r = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    if (!cookie.empty()) r += "Cookie: " + cookie + "\r\n";
    return r + "\r\n";
}

std::string Post(const std::string& target, const std::string& body,
                 const std::string& cookie = "") {
    std::string r = "POST " + target + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    if (!cookie.empty()) r += "Cookie: " + cookie + "\r\n";
    return r + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string StatusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

// A builder that writes the given text and records what it was asked for.
struct Recorder {
    std::mutex lock;
    std::vector<PageRequest> calls;
    PageBuilder Builder(std::string text) {
        return [this, text](const PageRequest& req) {
            {
                std::lock_guard<std::mutex> g(lock);
                calls.push_back(req);
            }
            *req.out << text;
            return 1;
        };
    }
    PageRequest Last() {
        std::lock_guard<std::mutex> g(lock);
        return calls.empty() ? PageRequest{} : calls.back();
    }
};

class WebServerTest : public WebFixture {
protected:
    void SetUp() override {
        WebFixture::SetUp();
        WriteText(root_ + "/images/Line1.jpg", std::string("JFIF\0\x01\x02", 7));
        WriteText(root_ + "/secret.txt", "top secret");
    }
    size_t PageFilesLeft() {
        size_t n = 0;
        DIR* d = ::opendir((root_ + "/html").c_str());
        if (!d) return 0;
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind("PRF", 0) == 0) ++n;
        ::closedir(d);
        return n;
    }
};

TEST_F(WebServerTest, PageAnswerByteLayout) {
    SetNumber("WebSessionLogon", 3);
    PageBuilders b;
    const std::string longLine(2000, 'x');
    b.status = [&](const PageRequest& req) {
        *req.out << "<html>\n\n" + longLine + "\r\nend";
        return 1;
    };
    InstallPageBuilders(b);
    StartServer();
    ASSERT_TRUE(WebServerListening());

    const std::string r = Exchange(port_, Get("/PerfStatus.htm"));
    const std::string cookie = SessionCookie(r);
    ASSERT_EQ(cookie.rfind("ckTarnwellPrfSession=", 0), 0u) << r;
    ASSERT_GT(cookie.size(), std::string("ckTarnwellPrfSession=").size());
    const std::string body = "<html>\r\n \r\n" + longLine.substr(0, 1998) + "\r\nxx\r\nend\r\n";
    EXPECT_EQ(r,
              "HTTP/1.0 200 0K\r\n"
              "Content-type: text/html\r\n"
              "Server: Tarnwell Ravelin Monitor (testhost)\r\n"
              "Date: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
              "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
              "Content-Length: " +
                  std::to_string(body.size()) +
                  "\r\n"
                  "Set-Cookie: " +
                  cookie + "; HttpOnly; SameSite=Strict\r\n\r\n" + body);
    EXPECT_EQ(PageFilesLeft(), 0u);
    long port = 0;
    twRVREG_ReadNumber(kProductKey, "HTTPListenPortNo", &port, nullptr);
    EXPECT_EQ(port, static_cast<long>(port_));
}

// A page of many lines, longer than the server gathers into one send: every
// piece, line end and blank line arrives in order and the length matches.
TEST_F(WebServerTest, LargePageArrivesWholeWithItsLength) {
    SetNumber("WebSessionLogon", 3);
    std::string file, body;
    for (int i = 0; i < 80; ++i) {
        const std::string line(static_cast<size_t>((i * 397) % 4100), static_cast<char>('a' + i % 26));
        file += line + (i % 3 ? "\n" : "\r\n");
        if (line.empty()) body += " \r\n";
        for (size_t at = 0; at < line.size(); at += 1998) body += line.substr(at, 1998) + "\r\n";
    }
    ASSERT_GT(body.size(), 100000u);
    PageBuilders b;
    b.status = [&](const PageRequest& req) {
        *req.out << file;
        return 1;
    };
    InstallPageBuilders(b);
    StartServer();
    ASSERT_TRUE(WebServerListening());

    const std::string r = Exchange(port_, Get("/PerfStatus.htm"));
    const size_t end = r.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << r.substr(0, 300);
    EXPECT_EQ(HeaderValue(r, "Content-Length"), std::to_string(body.size()));
    EXPECT_TRUE(r.compare(end + 4, std::string::npos, body) == 0) << "body differs";
    EXPECT_EQ(PageFilesLeft(), 0u);
}

TEST_F(WebServerTest, ErrorAnswers) {
    SetNumber("WebSessionLogon", 3);
    PageBuilders b;
    b.configCheck = [](const PageRequest&) { return 0; };
    InstallPageBuilders(b);
    WebServerSeams seams = Quick();
    seams.refusalCloseDelayMs = 300;
    StartServer(seams);

    // HEAD: 501, the end of transmission, and the worker holds the
    // connection for the refusal delay before it closes it.
    {
        Client c(port_);
        ASSERT_TRUE(c.Send("HEAD / HTTP/1.0\r\n\r\n"));
        const std::string r = c.ReadAll();
        EXPECT_TRUE(c.Closed());
        EXPECT_EQ(ActiveWebWorkers(), 1);  // held for the refusal delay
        ASSERT_TRUE(StepLoop(299));
        EXPECT_EQ(ActiveWebWorkers(), 1);  // still held just before its end
        ASSERT_TRUE(StepLoop(1));
        // The graceful close then waits for the client's end at most
        // "WebSessionIPShutdownTimeout" (2 s).
        ASSERT_TRUE(StepLoop(2000));
        EXPECT_TRUE(WaitForWorkers(0));
        EXPECT_EQ(r.rfind("HTTP/1.0 501 Not Implemented\r\n"
                          "Server: Tarnwell Ravelin Monitor (testhost)\r\n"
                          "Date: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
                          "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
                          "Content-type: text/html\r\n\r\n<html>",
                          0),
                  0u)
            << r;
        EXPECT_NE(r.find("Tarnwell Ravelin Monitor Embedded Web Server - Not Implemented"),
                  std::string::npos);
        EXPECT_NE(r.find("Error: HTTP/1.0 501 (Not Implemented)"), std::string::npos);
        EXPECT_NE(r.find("The HTTP HEAD request is not supported on this web server."),
                  std::string::npos);
    }
    const std::string notFound = Exchange(port_, Get("/favicon.ico"));
    EXPECT_EQ(StatusLine(notFound), "HTTP/1.0 404 Page Not Found Error");
    EXPECT_NE(notFound.find("The requested page could not be generated by the Web Server."),
              std::string::npos);
    // Answered under a sub-path, its images still come from the server's root.
    const std::string deep = Exchange(port_, Get("/reports/old/PerfStatus.htm"));
    EXPECT_EQ(StatusLine(deep), "HTTP/1.0 404 Page Not Found Error");
    EXPECT_NE(deep.find("src=\"/images/RavelinMonitor.jpg\""), std::string::npos) << deep;
    EXPECT_EQ(deep.find("src=\"images/"), std::string::npos);

    // A builder that fails is answered 404 and logged.
    EXPECT_EQ(StatusLine(Exchange(port_, Get("/RVConfigCheck.htm"))),
              "HTTP/1.0 404 Page Not Found Error");
    EXPECT_NE(LogText().find("Unable to generate the Config. Settings Page in response to a "
                             "client browser request"),
              std::string::npos);

    // Pages are built in memory: without the HTML directory the logon and
    // home pages are still answered, and no page file is made.
    const std::string html = state::Settings().htmlDir;
    state::Settings().htmlDir = root_ + "/no/such/dir";
    EXPECT_EQ(StatusLine(Exchange(port_, Get("/RVLogon.twp"))), "HTTP/1.0 200 0K");
    EXPECT_EQ(StatusLine(Exchange(port_, Get("/RVHome.htm"))), "HTTP/1.0 200 0K");
    state::Settings().htmlDir = html;
    EXPECT_EQ(PageFilesLeft(), 0u);
}

TEST_F(WebServerTest, RefusedAddressGetsForbiddenButStillImages) {
    SetNumber("WebSessionLogon", 3);
    ASSERT_EQ(twRVREG_WriteText(kWebAccessKey, "Address1", "10."), kRegOk);
    StartServer();
    const std::string r = Exchange(port_, Get("/PerfStatus.htm"));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 403 Access Forbidden");
    EXPECT_NE(r.find("You do not have permission to access the requested page."),
              std::string::npos);
    EXPECT_NE(LogText().find("Access from the client at IP address 127.0.0.1 is forbidden"),
              std::string::npos);
    // Images carry no access check: a short status line, the content type
    // and the file's bytes.
    EXPECT_EQ(Exchange(port_, Get("/images/Line1.jpg")),
              "HTTP/1.0 200 0K\r\nContent-Type: image/jpeg\r\nContent-Length: 7\r\n\r\n" +
                  std::string("JFIF\0\x01\x02", 7));
}

TEST_F(WebServerTest, ImageNamesLeavingTheDirectorySendNothing) {
    SetNumber("WebSessionLogon", 3);
    StartServer();
    for (const char* target : {"/images/../secret.txt", "/images/%2e%2e/secret.txt",
                               "/images/%252e%252e/secret.txt", "/images/..%5csecret.txt",
                               "/images/" "/etc/passwd", "/IMAGES/sub/../../secret.txt"}) {
        Client c(port_);
        ASSERT_TRUE(c.Send(Get(target)));
        EXPECT_EQ(c.ReadAll(), "") << target;
        EXPECT_TRUE(c.Closed()) << target;
    }
}

// Symbolic links count where they lead: out of the directory nothing is
// sent, to a file inside it (also by an absolute link) the file is.
TEST_F(WebServerTest, ImageLinksAreFollowedOnlyInsideTheDirectory) {
    SetNumber("WebSessionLogon", 3);
    ASSERT_EQ(::symlink((root_ + "/secret.txt").c_str(), (root_ + "/images/out.jpg").c_str()), 0);
    ASSERT_EQ(::symlink((root_ + "/images/Line1.jpg").c_str(), (root_ + "/images/abs.jpg").c_str()),
              0);
    ASSERT_EQ(::symlink("Line1.jpg", (root_ + "/images/rel.jpg").c_str()), 0);
    ASSERT_TRUE(platform::MakeDirs(root_ + "/images/dir.jpg"));
    StartServer();
    EXPECT_EQ(Exchange(port_, Get("/images/out.jpg")), "");
    EXPECT_EQ(Exchange(port_, Get("/images/dir.jpg")), "");
    for (const char* name : {"/images/abs.jpg", "/images/rel.jpg"})
        EXPECT_EQ(Body(Exchange(port_, Get(name))), std::string("JFIF\0\x01\x02", 7)) << name;
}

TEST_F(WebServerTest, UnsupportedAndSilentRequestsTimeOutWithoutAnswer) {
    SetNumber("WebSessionLogon", 3);
    WebServerSeams seams = Quick();
    seams.receiveWaitMs = 300;
    StartServer(seams);
    struct Case {
        const char* name;
        std::string sent;
    } cases[] = {
        {"PUT", "PUT / HTTP/1.0\r\n\r\n"},
        {"nothing", ""},
        {"POST shorter than its length", "POST /x HTTP/1.0\r\nContent-Length: 40\r\n\r\nab"},
    };
    for (const Case& c : cases) {
        Client client(port_);
        if (!c.sent.empty()) {
            ASSERT_TRUE(client.Send(c.sent));
        }
        ASSERT_TRUE(StepLoop(299));
        EXPECT_EQ(ActiveWebWorkers(), 1) << c.name;  // still waiting for the rest
        ASSERT_TRUE(StepLoop(1));
        EXPECT_EQ(client.ReadAll(5000), "") << c.name;
        EXPECT_TRUE(client.Closed()) << c.name;  // closed by the receive limit
    }
    EXPECT_TRUE(WaitForWorkers(0));
}

TEST_F(WebServerTest, ConsoleMessagesAreAnsweredUnlessSwitchedOff) {
    SetNumber("WebSessionLogon", 3);
    StartServer();
    EXPECT_EQ(Exchange(port_, "CSL##16##5##5000").rfind("CSL##", 0), 0u);  // registered
    state::Settings().enableConsoleSupport = 0;
    EXPECT_EQ(Exchange(port_, "CSL##16##5##5000"), "");
    EXPECT_NE(LogText().find("The Ravelin Monitor is not accepting console message requests. The "
                             "inbound request from 127.0.0.1 will be ignored"),
              std::string::npos);
    state::Settings().enableWebReports = 0;
    EXPECT_EQ(Exchange(port_, Get("/")), "");
    EXPECT_NE(LogText().find("The Ravelin Monitor is not accepting web server requests. The "
                             "inbound request from 127.0.0.1 will be ignored"),
              std::string::npos);
}

TEST_F(WebServerTest, LogonRoundTripInModeOne) {
    SetPassword("Secret");
    Recorder rec;
    PageBuilders b;
    b.status = rec.Builder("status page\n");
    InstallPageBuilders(b);
    StartServer();

    // 1. Without a session: the redirect carries the URL and the parameters.
    std::string r = Exchange(port_, Get("/PerfStatus.twp?AutoRefresh=On"));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 302 Redirect");
    EXPECT_EQ(HeaderValue(r, "Location"), "RVLogon.twp?/PerfStatus.twp?AutoRefresh=On");
    EXPECT_EQ(HeaderValue(r, "Set-Cookie"), "ckTarnwellPrfSession=; HttpOnly; SameSite=Strict");
    EXPECT_EQ(Body(r), "");

    // 2. The logon page posts to the page asked for; its form carries the
    // token of the session the page comes with, and no frame may show it.
    r = Exchange(port_, Get("/RVLogon.twp?/PerfStatus.twp?AutoRefresh=On"));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 0K");
    EXPECT_NE(r.find("action=\"/PerfStatus.twp?AutoRefresh=On\""), std::string::npos);
    EXPECT_EQ(HeaderValue(r, "X-Frame-Options"), "DENY");
    ServedForm form{SessionCookie(r), "&hFormToken=" + FormTokenOf(r)};
    ASSERT_EQ(form.token.size(), 12 + kFormTokenLength);

    // 3. A wrong password is redirected again, without the password and
    // the token.
    r = Exchange(port_, Post("/PerfStatus.twp?AutoRefresh=On",
                             "hPassword=wrong&btnLogon=Login+to+Tarnwell" + form.token, form.cookie));
    EXPECT_EQ(HeaderValue(r, "Location"),
              "RVLogon.twp?/PerfStatus.twp?AutoRefresh=On?&btnLogon=Login%20to%20Tarnwell");

    // The logon page then says so, once.
    r = Exchange(port_, Get("/RVLogon.twp?/PerfStatus.twp?AutoRefresh=On"));
    EXPECT_NE(r.find("The password was not accepted. Please try again."), std::string::npos);
    r = Exchange(port_, Get("/RVLogon.twp?/PerfStatus.twp?AutoRefresh=On"));
    EXPECT_EQ(r.find("The password was not accepted."), std::string::npos);

    // Until the delay after a failure is over, even the right password is
    // refused from this address, unchecked.
    form = FetchLogonForm(port_, "/PerfStatus.twp?AutoRefresh=On");
    const std::string right = Post("/PerfStatus.twp?AutoRefresh=On",
                                   "hPassword=Secret&btnLogon=Login+to+Tarnwell" + form.token,
                                   form.cookie);
    EXPECT_EQ(StatusLine(Exchange(port_, right)), "HTTP/1.0 302 Redirect");
    EXPECT_NE(LogText().find("Login Error - too many failed logons from browser running on "
                             "127.0.0.1; the attempt is refused for another 2 seconds"),
              std::string::npos);

    // 4. Once the delay is over, the right password in a form that is not
    // the server's own is refused unchecked (and counts no failure) ...
    clock_->SetUptime(clock_->UptimeSeconds() + 2);
    EXPECT_EQ(StatusLine(Exchange(port_, Post("/PerfStatus.twp?AutoRefresh=On",
                                              "hPassword=Secret&btnLogon=Login+to+Tarnwell"))),
              "HTTP/1.0 302 Redirect");
    EXPECT_NE(LogText().find("Login Error - the logon form sent from browser running on 127.0.0.1 "
                             "is not the one this server gave it (no form token)"),
              std::string::npos);
    // ... and in the logon page's own form, with the body in a second
    // packet, it opens a session.
    form = FetchLogonForm(port_, "/PerfStatus.twp?AutoRefresh=On");
    {
        Client c(port_);
        const std::string body = "hPassword=Secret&btnLogon=Login+to+Tarnwell" + form.token;
        const std::string all = Post("/PerfStatus.twp?AutoRefresh=On", body, form.cookie);
        ASSERT_TRUE(c.Send(all.substr(0, all.size() - body.size())));
        ASSERT_TRUE(StepLoop());  // the headers have been read
        ASSERT_TRUE(c.Send(body));
        r = c.ReadAll();
    }
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 0K");
    EXPECT_EQ(Body(r), "status page\r\n");
    const std::string session = SessionCookie(r);
    ASSERT_GT(session.size(), std::string("ckTarnwellPrfSession=").size());
    EXPECT_NE(session, form.cookie);
    EXPECT_EQ(rec.Last().autoRefresh, 1);
    EXPECT_EQ(rec.Last().setCookie, session);

    // 5. The session serves later requests (any case of the URL) ...
    r = Exchange(port_, Get("/perfstatus.HTM", "theme=blue; " + session + "; lang=en"));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 0K");
    EXPECT_EQ(rec.Last().autoRefresh, 0);
    // ... until logout, which answers the home page with an emptied cookie.
    r = Exchange(port_, Get("/RVLogout.htm?" + session, session));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 0K");
    EXPECT_EQ(SessionCookie(r), "ckTarnwellPrfSession=");
    EXPECT_NE(r.find("Home Page"), std::string::npos);
    EXPECT_EQ(StatusLine(Exchange(port_, Get("/PerfStatus.htm", session))),
              "HTTP/1.0 302 Redirect");
    // Logout without a cookie still answers the home page.
    r = Exchange(port_, Get("/RVLogout.htm"));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 0K");
    EXPECT_EQ(SessionCookie(r), "ckTarnwellPrfSession=");
    EXPECT_EQ(LogText().find("Secret"), std::string::npos);
}

TEST_F(WebServerTest, ModeOneGatesOnlyTheTablesPages) {
    SetPassword("Secret");
    StartServer();
    for (const char* target : {"/favicon.ico", "/robots.txt", "/PerfNothing.htm"}) {
        const std::string r = Exchange(port_, Get(target));
        EXPECT_EQ(StatusLine(r), "HTTP/1.0 404 Page Not Found Error") << target;
        EXPECT_EQ(HeaderValue(r, "Location"), "") << target;
    }
    EXPECT_EQ(StatusLine(Exchange(port_, Get("/PerfErrors.htm"))), "HTTP/1.0 302 Redirect");
    EXPECT_EQ(StatusLine(Exchange(port_, Get("/"))), "HTTP/1.0 200 0K");
}

TEST_F(WebServerTest, ConsoleLengthErrorsAreLoggedOncePerRequestAndLimitedPerAddress) {
    SetNumber("WebSessionLogon", 3);
    WebServerSeams seams = Quick();
    seams.receiveWaitMs = 300;
    StartServer(seams);
    const std::string line = "Inbound message length is not numeric";
    auto count = [&](const std::string& text) {
        const std::string log = LogText();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    {
        // A bad length field, then one byte at a time in separate segments.
        Client c(port_);
        ASSERT_TRUE(c.Send("CSL##x##"));
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(c.Send("y"));
        }
    }
    ASSERT_TRUE(WaitForWorkers(0));
    EXPECT_EQ(count(line), 1u);

    // Request after request from one address: the limit holds the rest back
    // with one line, and other lines of that address wait too.
    for (int i = 0; i < kClientLogBurst + 5; ++i) {
        Client c(port_);
        ASSERT_TRUE(c.Send("CSL##x##"));
    }
    const std::string notice = "Too many log lines are caused by the client at IP address 127.0.0.1";
    for (int i = 0; i < 1000 && (count(line) < kClientLogBurst || count(notice) < 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(WaitForWorkers(0));
    EXPECT_EQ(count(line), static_cast<size_t>(kClientLogBurst));
    EXPECT_EQ(count(notice), 1u);
}

TEST_F(WebServerTest, PasswordWithAmpersandNeverMatches) {
    SetPassword("Se&cret");
    StartServer();
    const ServedForm form = FetchLogonForm(port_, "/PerfStatus.htm");
    const std::string r = Exchange(
        port_, Post("/PerfStatus.htm", "hPassword=Se%26cret&btnLogon=Login" + form.token, form.cookie));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 302 Redirect");
    EXPECT_NE(LogText().find("Supervisor password was not matched"), std::string::npos);
}

TEST_F(WebServerTest, ConsoleFilesAreRefusedWhileEveryReportNeedsTheLogon) {
    WriteText(root_ + "/home/AlertLog.txt", "alert log lines");
    SetPassword("Secret");
    std::string request;
    ASSERT_EQ(console::GenerateOutboundConsoleMessage(request, 16, "AlertLog.txt"), 1);
    const std::string denied = "CSL##34##14##Access denied##N/A##0";
    struct Case {
        long logon;
        long allow;  // "ConsoleFileRequestsWithLogon"; -1: not set yet (the default)
        bool served;
    } cases[] = {{1, -1, false}, {1, 0, false}, {1, 1, true}, {2, 0, true}, {3, 0, true}};
    for (const Case& c : cases) {
        SetNumber("WebSessionLogon", c.logon);
        if (c.allow >= 0) SetNumber("ConsoleFileRequestsWithLogon", c.allow);
        StartServer();
        const std::string answer = Exchange(port_, request);
        if (c.served)
            EXPECT_NE(answer.find("alert log lines"), std::string::npos) << c.logon << c.allow;
        else
            EXPECT_EQ(answer, denied) << c.logon << c.allow;
        StopServer();
    }
    EXPECT_NE(LogText().find("Console file requests are refused while every report needs the "
                             "logon. The request for file AlertLog.txt from 127.0.0.1 is refused"),
              std::string::npos);
}

TEST_F(WebServerTest, ModeTwoGuardsOnlyTheRemoteCommandPage) {
    SetNumber("WebSessionLogon", 2);
    SetNumber("EnableRExecSessions", 0);
    SetPassword("Secret");
    StartServer();

    std::string r = Exchange(port_, Get("/PerfErrors.htm"));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 0K");
    const std::string grade0 = SessionCookie(r);
    ASSERT_GT(grade0.size(), std::string("ckTarnwellPrfSession=").size());
    // The same browser keeps its session on the next page.
    EXPECT_EQ(SessionCookie(Exchange(port_, Get("/PerfPerfLog.htm", grade0))), grade0);

    // A session opened without logon does not reach the remote command page.
    r = Exchange(port_, Get("/RVRExec.htm", grade0));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 302 Redirect");
    EXPECT_EQ(HeaderValue(r, "Location"), "RVLogon.twp?/RVRExec.htm?/RVRExec.htm");

    const ServedForm form = FetchLogonForm(port_, "/RVRExec.htm?/RVRExec.htm");
    r = Exchange(port_, Post("/RVRExec.htm", "hPassword=Secret&btnLogon=Login" + form.token,
                             form.cookie));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 0K");
    EXPECT_NE(r.find("Virtual Command Session Not Available"), std::string::npos);
    EXPECT_NE(LogText().find("Attempt to access virtual session forbidden by installation"),
              std::string::npos);
}

TEST_F(WebServerTest, PerformanceLogRecordCount) {
    SetNumber("WebSessionLogon", 3);
    Recorder rec;
    PageBuilders b;
    b.performanceLog = rec.Builder("log\n");
    InstallPageBuilders(b);
    StartServer();
    struct Case {
        const char* target;
        long records;
    } cases[] = {
        {"/PerfPerfLog.htm", 0},
        {"/PerfPerfLog.twp?Redisplay=Go&NoLines=25", 25},
        {"/PerfPerfLog.twp?Redisplay=Go", 100},
        {"/PerfPerfLog.twp?NoLines=25", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusLine(Exchange(port_, Get(c.target))), "HTTP/1.0 200 0K") << c.target;
        EXPECT_EQ(rec.Last().records, c.records) << c.target;
    }
}

// A builder that holds its worker until the test opens the gate.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    void Open() {
        {
            std::lock_guard<std::mutex> g(lock);
            open = true;
        }
        cv.notify_all();
    }
    PageBuilder Builder() {
        return [this](const PageRequest& req) {
            std::unique_lock<std::mutex> g(lock);
            cv.wait_for(g, std::chrono::seconds(20), [this] { return open; });
            *req.out << "held page\n";
            return 1;
        };
    }
};

// "MaxWebServerThreads" + 1 bounds the requests in the workers' hands, not
// the connections: idle ones hold nothing, and a fourth page request with
// two threads is answered "Server too busy" while the three are served.
TEST_F(WebServerTest, BusyBeyondTheRequestsInProgressNotTheConnections) {
    SetNumber("WebSessionLogon", 3);
    SetNumber("MaxWebServerThreads", 2);
    Gate gate;
    PageBuilders b;
    b.status = gate.Builder();
    InstallPageBuilders(b);
    WebServerSeams seams = Quick();
    seams.receiveWaitMs = 5000;
    StartServer(seams);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(WaitForWorkers(20));
    EXPECT_EQ(StatusLine(Exchange(port_, Get("/"))), "HTTP/1.0 200 0K");

    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Client>(port_));
        ASSERT_TRUE(held.back()->Send(Get("/PerfStatus.htm")));
    }
    for (int i = 0; i < 1000 && WebRequestsInProgress() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(WebRequestsInProgress(), 3);
    const std::string busy = Exchange(port_, Get("/PerfStatus.htm"));
    EXPECT_EQ(StatusLine(busy), "HTTP/1.0 500 Server too busy");
    EXPECT_NE(busy.find("The amount of traffic exceeds the Web server's maximum capacity"),
              std::string::npos);
    // Images need no worker and are still answered.
    EXPECT_EQ(StatusLine(Exchange(port_, Get("/images/Line1.jpg"))), "HTTP/1.0 200 0K");
    gate.Open();
    for (auto& c : held) EXPECT_EQ(Body(c->ReadAll()), "held page\r\n");
    idle.clear();
    held.clear();
    EXPECT_TRUE(WaitForWorkers(0));
    EXPECT_EQ(WebRequestsInProgress(), 0);
}

// A stop while a page is being built: the answer still goes out, a
// connection that never sent its request is closed when the shut-down
// wait ends, and the thread then ends.
TEST_F(WebServerTest, StopServesWhatIsInProgressThenEnds) {
    SetNumber("WebSessionLogon", 3);
    Gate gate;
    PageBuilders b;
    b.status = gate.Builder();
    InstallPageBuilders(b);
    WebServerSeams seams = Quick();
    seams.receiveWaitMs = 20000;
    seams.workerWaitMs = 1500;
    StartServer(seams);
    Client silent(port_);
    Client building(port_);
    ASSERT_TRUE(building.Send(Get("/PerfStatus.htm")));
    for (int i = 0; i < 1000 && WebRequestsInProgress() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread stopper([this] {
        ShutDownWebListener();
        server_.join();
    });
    for (int i = 0; i < 1000 && WebServerListening(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(WebServerListening());
    gate.Open();
    EXPECT_EQ(Body(building.ReadAll()), "held page\r\n");
    ASSERT_TRUE(StepLoop(1499));
    // The silent one and the answered one's graceful close, until the wait ends.
    EXPECT_EQ(ActiveWebWorkers(), 2);
    ASSERT_TRUE(StepLoop(1));
    EXPECT_EQ(silent.ReadAll(5000), "");
    EXPECT_TRUE(silent.Closed());
    stopper.join();
    EXPECT_TRUE(ServerEnded());
    EXPECT_EQ(ActiveWebWorkers(), 0);
}

// A page still being built when the stop's wait ends: its connection is
// closed then, without an answer, and the builder ending later sends
// nothing to anyone. A client that ends its sending side while its page is
// built still gets the whole page.
TEST_F(WebServerTest, ConnectionsWhosePageIsBeingBuiltEndAsTheyShould) {
    SetNumber("WebSessionLogon", 3);
    Gate gate;
    PageBuilders b;
    b.status = gate.Builder();
    InstallPageBuilders(b);
    WebServerSeams seams = Quick();
    seams.workerWaitMs = 300;
    StartServer(seams);

    Client halfClosed(port_);
    ASSERT_TRUE(halfClosed.Send(Get("/PerfStatus.htm")));
    halfClosed.ShutWrite();
    for (int i = 0; i < 1000 && WebRequestsInProgress() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(StepLoop());  // the loop sees the end of file
    gate.Open();
    EXPECT_EQ(Body(halfClosed.ReadAll()), "held page\r\n");
    EXPECT_TRUE(halfClosed.Closed());
    EXPECT_TRUE(WaitForWorkers(0));

    {
        std::lock_guard<std::mutex> g(gate.lock);
        gate.open = false;
    }
    Client abandoned(port_);
    ASSERT_TRUE(abandoned.Send(Get("/PerfStatus.htm")));
    for (int i = 0; i < 1000 && WebRequestsInProgress() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    StopServer();
    EXPECT_TRUE(ServerEnded());
    EXPECT_EQ(abandoned.ReadAll(2000), "");
    EXPECT_TRUE(abandoned.Closed());
    gate.Open();  // the builder ends; its answer goes nowhere
    EXPECT_EQ(abandoned.ReadAll(500), "");
}

// A client that reads its answer slowly, but steadily, is cut off at the
// request's limit: the limit covers the whole answer, not each stall.
TEST_F(WebServerTest, SlowReaderIsCutOffAtTheAnswerDeadline) {
    SetNumber("WebSessionLogon", 3);
    PageBuilders b;
    b.status = [](const PageRequest& req) {
        *req.out << std::string(4u << 20, 'p') + "\n";
        return 1;
    };
    InstallPageBuilders(b);
    WebServerSeams seams = Quick();
    seams.requestLimitMs = 600;
    StartServer(seams);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string request = Get("/PerfStatus.htm");
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    // 1 KiB every 10 ms: the whole page would take more than a minute.
    size_t got = 0;
    bool closed = false;
    auto readSlowly = [&](int rounds) {
        for (int i = 0; i < rounds && !closed; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            char buf[1024];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) closed = true;
            if (n > 0) got += static_cast<size_t>(n);
        }
    };
    // Until the answer is on its way and the loop writes the rest of it.
    for (int i = 0; i < 800 && !closed && (got == 0 || WebRequestsInProgress() > 0); ++i)
        readSlowly(1);
    ASSERT_TRUE(StepLoop(599));
    readSlowly(10);
    EXPECT_FALSE(closed);  // within the limit the answer goes on
    ASSERT_TRUE(StepLoop(1));
    readSlowly(800);
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_LT(got, size_t{4} << 20);
    EXPECT_TRUE(WaitForWorkers(0));
    EXPECT_NE(LogText().find("Unable to send the HTML file"), std::string::npos);
}

// Requests larger than a form are refused without being buffered, and a
// refused client's form is answered 403 on its headers, its body unread.
TEST_F(WebServerTest, OversizedRequestsAndRefusedFormsAreNotRead) {
    SetNumber("WebSessionLogon", 3);
    StartServer();
    struct Case {
        const char* name;
        std::string sent;
        std::string status;  // "" no answer
    } cases[] = {
        {"headers too long", "GET / HTTP/1.0\r\nX-Pad: " + std::string(40000, 'h') + "\r\n\r\n",
         "HTTP/1.0 413 Request Entity Too Large"},
        {"body too long, said in advance",
         "POST /PerfStatus.htm HTTP/1.0\r\nContent-Length: 1000000\r\n\r\n",
         "HTTP/1.0 413 Request Entity Too Large"},
        {"no HTTP at all", std::string(70000, 'z'), ""},
    };
    for (const Case& c : cases) {
        Client client(port_);
        client.Send(c.sent);
        const std::string r = client.ReadAll(5000);
        EXPECT_TRUE(client.Closed()) << c.name;
        EXPECT_EQ(StatusLine(r), c.status) << c.name;
    }
    EXPECT_NE(LogText().find("The request is larger than the server accepts"), std::string::npos);
    StopServer();

    ASSERT_EQ(twRVREG_WriteText(kWebAccessKey, "Address1", "10."), kRegOk);
    CheckWebAccessFromClient(1, nullptr);
    StartServer();
    Client refused(port_);
    ASSERT_TRUE(refused.Send("POST /PerfStatus.htm HTTP/1.0\r\nContent-Length: 30000\r\n\r\n"));
    EXPECT_EQ(StatusLine(refused.ReadAll(5000)), "HTTP/1.0 403 Access Forbidden");
}

// After an invalid inbound connection the listener is re-opened; while the
// port cannot be had, the open is retried with one log line, not a spin.
TEST_F(WebServerTest, FailedReopenIsRetriedWithOneLogLine) {
    SetNumber("WebSessionLogon", 3);
    auto faults = std::make_shared<std::atomic<int>>(1);
    WebServerSeams seams = Quick();
    seams.reinitPauseMs = 100;
    seams.acceptFault = [faults] { return faults->fetch_sub(1) > 0 ? -25 : 0; };
    StartServer(seams);
    Client trigger(port_);
    for (int i = 0; i < 2000 && WebServerListening(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(WebServerListening());
    // Take the port while the server waits to re-open it.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(StepLoop(100));  // several retries
    ::close(taken);
    ASSERT_TRUE(StepLoop(100));
    for (int i = 0; i < 1000 && !WebServerListening(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(WebServerListening());
    EXPECT_EQ(StatusLine(Exchange(port_, Get("/"))), "HTTP/1.0 200 0K");
    const std::string log = LogText();
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Invalid inbound connection detected"), 1u);
    EXPECT_EQ(count("The web server cannot re-open its port. Error -12"), 1u);
    EXPECT_EQ(count("An error occurred whilst waiting for a Client connection"), 0u);
    EXPECT_EQ(count("The web server is listening again on port"), 1u);
}

// Many idle and slow connections from one address: past the bound its
// oldest ones are closed, and a new client is still served at once.
TEST_F(WebServerTest, IdleAndSlowClientsCannotCrowdOutANewOne) {
    SetNumber("WebSessionLogon", 3);
    WebServerSeams seams = Quick();
    seams.receiveWaitMs = 20000;
    seams.maxConnections = 40;
    StartServer(seams);
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 60; ++i) {
        crowd.push_back(std::make_unique<Client>(port_));
        if (i % 2) crowd.back()->Send("GET / HTTP/1.0\r\nX-Slow: ");  // never finished
    }
    const std::string r = Exchange(port_, Get("/"), 2000);
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 0K");
    EXPECT_LE(ActiveWebWorkers(), 40);
    // The first ones were closed to make room.
    EXPECT_EQ(crowd.front()->ReadAll(2000), "");
    EXPECT_TRUE(crowd.front()->Closed());
    crowd.clear();
    EXPECT_TRUE(WaitForWorkers(0));
}

TEST_F(WebServerTest, ConfigurationErrorsRaiseOneAlertPerRun) {
    // Mode 1 without a password: no server.
    StartServer();
    EXPECT_TRUE(ServerEnded());
    StopServer();
    EXPECT_NE(LogText().find("No Administrators password was found on the local server, but the "
                             "login type requires authentication. The web server is suspended"),
              std::string::npos);
    const std::string first = ReadText(root_ + "/data/PRF1.err");
    EXPECT_NE(first.find("Web Server Configuration Error"), std::string::npos);
    EXPECT_NE(first.find("no Administrators password was found"), std::string::npos);

    // The port taken by another program: logged, but no second alert.
    SetNumber("WebSessionLogon", 3);
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
    const unsigned port = ntohs(a.sin_port);
    WebServerSeams seams = Quick();
    seams.bindAddress = "127.0.0.1";
    SetSeams(seams);
    ASSERT_TRUE(platform::ini::WriteString(root_ + "/home/twRVWebServer.ini", "RavelinPerformance",
                                           "Port", std::to_string(port)));
    EmbeddedWebServer();
    ::close(taken);
    EXPECT_NE(LogText().find("Unable to launch the embedded web server. Error -12 occurred whilst "
                             "connecting to port " +
                             std::to_string(port)),
              std::string::npos);
    EXPECT_FALSE(testing::ReadText(root_ + "/data/PRF2.err").size() > 0);
}

class AccessListTest : public WebFixture {};

TEST_F(AccessListTest, EntriesAdmitByPlainPrefix) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> values;
        std::vector<std::pair<const char*, int>> addresses;
    } cases[] = {
        {{}, {{"192.168.0.1", 1}, {"10.0.0.1", 1}}},
        {{{"Address1", "10.1"}, {"Address3", "192.168.0.1"}},  // 2 missing: 3 is never read
         {{"10.1.2.3", 1}, {"10.100.0.1", 1}, {"192.168.0.1", 0}}},
        {{{"Address1", "192.168.1"}},
         {{"192.168.1.7", 1}, {"192.168.10.7", 1}, {"192.168.100.7", 1}, {"192.168.2.1", 0}}},
        {{{"Address1", "10."}, {"Address2", "172.16.0.5"}},
         {{"10.9.9.9", 1}, {"100.0.0.1", 0}, {"172.16.0.5", 1}, {"172.16.0.55", 1},
          {"172.16.0.6", 0}, {"172.16.0", 0}}},
        {{{"Address1", " 127.0.0.1,,10.2\r\n 10.3 "}},
         {{"127.0.0.1", 1}, {"10.2.0.1", 1}, {"10.3.0.1", 1}, {"10.4.0.1", 0}}},
    };
    for (const Case& c : cases) {
        RegKeyHandle h = 0;
        if (twRVREG_OpenKey(kWebAccessKey, kRegWrite, &h) == kRegOk) {
            for (const char* n : {"Address1", "Address2", "Address3"}) twRVREG_DeleteValue(h, n);
            twRVREG_CloseKey(h);
        }
        for (const auto& [name, value] : c.values)
            ASSERT_EQ(twRVREG_WriteText(kWebAccessKey, name, value), kRegOk);
        CheckWebAccessFromClient(1, nullptr);
        for (const auto& [address, admitted] : c.addresses)
            EXPECT_EQ(CheckWebAccessFromClient(0, address), admitted) << address;
    }
    // The list is read once per run: a change shows only after the release.
    ASSERT_EQ(twRVREG_WriteText(kWebAccessKey, "Address1", "8.8."), kRegOk);
    EXPECT_EQ(CheckWebAccessFromClient(0, "127.0.0.1"), 1);
    CheckWebAccessFromClient(1, nullptr);
    EXPECT_EQ(CheckWebAccessFromClient(0, "127.0.0.1"), 0);
}

TEST_F(AccessListTest, OnlyAMissingFirstValueAdmitsEveryone) {
    const std::string tooLong(70000, '1');
    struct Case {
        const char* name;
        std::function<void()> set;
        const char* logged;
    } cases[] = {
        {"a number", [] { twRVREG_WriteNumber(kWebAccessKey, "Address1", 127); },
         "The web access list cannot be read: the value Address1 gives error 13"},
        {"too long", [&] { twRVREG_WriteText(kWebAccessKey, "Address1", tooLong.c_str()); },
         "The web access list cannot be read: the value Address1 gives error 234"},
        {"a later value of another type",
         [] {
             twRVREG_WriteText(kWebAccessKey, "Address1", "127.");
             twRVREG_WriteNumber(kWebAccessKey, "Address2", 10);
         },
         "The web access list cannot be read: the value Address2 gives error 13"},
        {"empty", [] { twRVREG_WriteText(kWebAccessKey, "Address1", ""); },
         "The web access list holds no address. Access is denied to every client"},
        {"separators only", [] { twRVREG_WriteText(kWebAccessKey, "Address1", " ,\r\n "); },
         "The web access list holds no address. Access is denied to every client"},
    };
    for (const Case& c : cases) {
        twRVREG_DeleteSubKey(kProductKey, "WebAccess", 0);
        c.set();
        CheckWebAccessFromClient(1, nullptr);
        EXPECT_EQ(CheckWebAccessFromClient(0, "127.0.0.1"), 0) << c.name;
        EXPECT_EQ(CheckWebAccessFromClient(0, "10.0.0.1"), 0) << c.name;
        EXPECT_NE(LogText().find(c.logged), std::string::npos) << c.name;
    }
    // An unreadable list is read again at the next check, and logged only
    // while its failure changes.
    ASSERT_EQ(twRVREG_WriteNumber(kWebAccessKey, "Address1", 127), kRegOk);
    CheckWebAccessFromClient(1, nullptr);
    const std::string line = "the value Address1 gives error 13";
    const size_t before = LogText().size();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CheckWebAccessFromClient(0, "127.0.0.1"), 0);
    EXPECT_EQ(LogText().find(line, before), LogText().rfind(line));
    ASSERT_EQ(twRVREG_WriteText(kWebAccessKey, "Address1", "127."), kRegOk);
    EXPECT_EQ(CheckWebAccessFromClient(0, "127.0.0.1"), 1);
    EXPECT_EQ(CheckWebAccessFromClient(0, "10.0.0.1"), 0);
}

}  // namespace
}  // namespace twrv::web
