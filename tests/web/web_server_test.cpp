// The web server end to end over loopback sockets: the answers' byte
// layouts, the request kinds, the logon modes, images, the access list, the
// admission limit and the configuration errors.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "web/client_limits.h"
#include "web_test_env.h"

namespace twrv::web {
namespace {

using testing::Body;
using testing::Client;
using testing::Exchange;
using testing::HeaderValue;
using testing::ReadText;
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
            WriteText(req.pageFile, text);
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
        WriteText(req.pageFile, "<html>\n\n" + longLine + "\r\nend");
        return 1;
    };
    InstallPageBuilders(b);
    StartServer();
    ASSERT_TRUE(WebServerListening());

    const std::string r = Exchange(port_, Get("/PerfStatus.htm"));
    const std::string cookie = HeaderValue(r, "Set-Cookie");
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
                  cookie + "\r\n\r\n" + body);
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
        WriteText(req.pageFile, file);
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
    WebServerSeams seams = Quick();
    seams.refusalCloseDelayMs = 300;
    StartServer(seams);

    // HEAD: 501, the end of transmission, and the worker holds the
    // connection for the refusal delay before it closes it.
    {
        Client c(port_);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(c.Send("HEAD / HTTP/1.0\r\n\r\n"));
        const std::string r = c.ReadAll();
        EXPECT_TRUE(c.Closed());
        EXPECT_EQ(ActiveWebWorkers(), 1);
        EXPECT_TRUE(WaitForWorkers(0));
        const auto waited = std::chrono::steady_clock::now() - start;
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
        EXPECT_GE(waited, std::chrono::milliseconds(300));
    }
    const std::string notFound = Exchange(port_, Get("/favicon.ico"));
    EXPECT_EQ(StatusLine(notFound), "HTTP/1.0 404 Page Not Found Error");
    EXPECT_NE(notFound.find("The requested page could not be generated by the Web Server."),
              std::string::npos);

    // A page file that cannot be created: the logon page answers 500, the
    // others 404, and nothing is left behind.
    const std::string html = state::Settings().htmlDir;
    state::Settings().htmlDir = root_ + "/no/such/dir";
    const std::string logon = Exchange(port_, Get("/RVLogon.twp"));
    EXPECT_EQ(StatusLine(logon), "HTTP/1.0 500 Internal Server Error");
    EXPECT_NE(logon.find("the login page could not not be created"), std::string::npos);
    EXPECT_EQ(StatusLine(Exchange(port_, Get("/RVHome.htm"))), "HTTP/1.0 404 Page Not Found Error");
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
        EXPECT_EQ(client.ReadAll(5000), "") << c.name;
        EXPECT_TRUE(client.Closed()) << c.name;  // closed by the receive limit, well within 5 s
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
    EXPECT_EQ(HeaderValue(r, "Set-Cookie"), "ckTarnwellPrfSession=");
    EXPECT_EQ(Body(r), "");

    // 2. The logon page posts to the page asked for.
    r = Exchange(port_, Get("/RVLogon.twp?/PerfStatus.twp?AutoRefresh=On"));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 0K");
    EXPECT_NE(r.find("action=\"/PerfStatus.twp?AutoRefresh=On\""), std::string::npos);

    // 3. A wrong password is redirected again, without the password.
    r = Exchange(port_, Post("/PerfStatus.twp?AutoRefresh=On",
                             "hPassword=wrong&btnLogon=Login+to+Tarnwell"));
    EXPECT_EQ(HeaderValue(r, "Location"),
              "RVLogon.twp?/PerfStatus.twp?AutoRefresh=On?&btnLogon=Login%20to%20Tarnwell");

    // The logon page then says so, once.
    r = Exchange(port_, Get("/RVLogon.twp?/PerfStatus.twp?AutoRefresh=On"));
    EXPECT_NE(r.find("The password was not accepted. Please try again."), std::string::npos);
    r = Exchange(port_, Get("/RVLogon.twp?/PerfStatus.twp?AutoRefresh=On"));
    EXPECT_EQ(r.find("The password was not accepted."), std::string::npos);

    // Until the delay after a failure is over, even the right password is
    // refused from this address, unchecked.
    const std::string right = Post("/PerfStatus.twp?AutoRefresh=On",
                                   "hPassword=Secret&btnLogon=Login+to+Tarnwell");
    EXPECT_EQ(StatusLine(Exchange(port_, right)), "HTTP/1.0 302 Redirect");
    EXPECT_NE(LogText().find("Login Error - too many failed logons from browser running on "
                             "127.0.0.1; the attempt is refused for another 2 seconds"),
              std::string::npos);

    // 4. The right one, once the delay is over, with the body in a second
    // packet, opens a session.
    clock_->SetUptime(clock_->UptimeSeconds() + 2);
    {
        Client c(port_);
        const std::string body = "hPassword=Secret&btnLogon=Login+to+Tarnwell";
        const std::string all = Post("/PerfStatus.twp?AutoRefresh=On", body);
        ASSERT_TRUE(c.Send(all.substr(0, all.size() - body.size())));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(c.Send(body));
        r = c.ReadAll();
    }
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 0K");
    EXPECT_EQ(Body(r), "status page\r\n");
    const std::string session = HeaderValue(r, "Set-Cookie");
    ASSERT_GT(session.size(), std::string("ckTarnwellPrfSession=").size());
    EXPECT_EQ(rec.Last().autoRefresh, 1);
    EXPECT_EQ(rec.Last().setCookie, session);

    // 5. The session serves later requests (any case of the URL) ...
    r = Exchange(port_, Get("/perfstatus.HTM", "theme=blue; " + session + "; lang=en"));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 0K");
    EXPECT_EQ(rec.Last().autoRefresh, 0);
    // ... until logout, which answers the home page with an emptied cookie.
    r = Exchange(port_, Get("/RVLogout.htm?" + session, session));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 0K");
    EXPECT_EQ(HeaderValue(r, "Set-Cookie"), "ckTarnwellPrfSession=");
    EXPECT_NE(r.find("Home Page"), std::string::npos);
    EXPECT_EQ(StatusLine(Exchange(port_, Get("/PerfStatus.htm", session))),
              "HTTP/1.0 302 Redirect");
    // Logout without a cookie still answers the home page.
    r = Exchange(port_, Get("/RVLogout.htm"));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 0K");
    EXPECT_EQ(HeaderValue(r, "Set-Cookie"), "ckTarnwellPrfSession=");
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
    const std::string r =
        Exchange(port_, Post("/PerfStatus.htm", "hPassword=Se%26cret&btnLogon=Login"));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 302 Redirect");
}

TEST_F(WebServerTest, ModeTwoGuardsOnlyTheRemoteCommandPage) {
    SetNumber("WebSessionLogon", 2);
    SetNumber("EnableRExecSessions", 0);
    SetPassword("Secret");
    StartServer();

    std::string r = Exchange(port_, Get("/PerfErrors.htm"));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 0K");
    const std::string grade0 = HeaderValue(r, "Set-Cookie");
    ASSERT_GT(grade0.size(), std::string("ckTarnwellPrfSession=").size());
    // The same browser keeps its session on the next page.
    EXPECT_EQ(HeaderValue(Exchange(port_, Get("/PerfPerfLog.htm", grade0)), "Set-Cookie"), grade0);

    // A session opened without logon does not reach the remote command page.
    r = Exchange(port_, Get("/RVRExec.htm", grade0));
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 302 Redirect");
    EXPECT_EQ(HeaderValue(r, "Location"), "RVLogon.twp?/RVRExec.htm?/RVRExec.htm");

    r = Exchange(port_, Post("/RVRExec.htm", "hPassword=Secret&btnLogon=Login"));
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

TEST_F(WebServerTest, FourthClientIsTooBusyWithTwoThreads) {
    SetNumber("WebSessionLogon", 3);
    SetNumber("MaxWebServerThreads", 2);
    WebServerSeams seams = Quick();
    seams.receiveWaitMs = 5000;
    StartServer(seams);
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 3; ++i) {
        slow.push_back(std::make_unique<Client>(port_));
        ASSERT_TRUE(slow.back()->Connected());
        ASSERT_TRUE(WaitForWorkers(i + 1));
    }
    const std::string busy = Exchange(port_, "");
    EXPECT_EQ(StatusLine(busy), "HTTP/1.0 500 Server too busy");
    EXPECT_NE(busy.find("The amount of traffic exceeds the Web server's maximum capacity"),
              std::string::npos);
    // The third admitted client is still served.
    ASSERT_TRUE(slow[2]->Send(Get("/")));
    EXPECT_EQ(StatusLine(slow[2]->ReadAll()), "HTTP/1.0 200 0K");
    slow.clear();
    EXPECT_TRUE(WaitForWorkers(0));
}

TEST_F(WebServerTest, WorkerOutlivingTheShutDownWaitStillFinishes) {
    SetNumber("WebSessionLogon", 3);
    WebServerSeams seams = Quick();
    seams.receiveWaitMs = 5000;
    seams.workerWaitMs = 200;
    StartServer(seams);
    Client late(port_);
    ASSERT_TRUE(WaitForWorkers(1));
    StopServer();  // gives up on the worker after 200 ms
    EXPECT_FALSE(WebServerListening());
    ASSERT_TRUE(late.Send(Get("/")));
    EXPECT_EQ(StatusLine(late.ReadAll()), "HTTP/1.0 200 0K");
    EXPECT_TRUE(late.Closed());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its last steps after the close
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
