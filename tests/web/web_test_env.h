// Shared fixture of the web tests: a fresh instance root (mkdtemp) with its
// settings store, scramble key, home, data, HTML and image directories and a
// log file, a manual clock that the web server's event loop also takes its
// time from, and a loopback client. Everything is removed
// after each test.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "../support/loopback.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/scramble_key.h"
#include "twRVREG/supervisor_password.h"
#include "twRVREG/twRVREG.h"
#include "web/page_builders.h"
#include "web/web_loop.h"
#include "web/web_request.h"
#include "web/web_server.h"
#include "web/web_sessions.h"
#include "test_root.h"

namespace twrv::web::testing {

using testsupport::FreeLoopbackPort;

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline void DeleteSetting(const char* key, const char* name) {
    RegKeyHandle h = 0;
    if (twRVREG_OpenKey(key, kRegWrite, &h) == kRegOk) {
        twRVREG_DeleteValue(h, name);
        twRVREG_CloseKey(h);
    }
}

// A loopback client connection with bounded reads.
class Client {
public:
    explicit Client(unsigned port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }
    bool Send(const std::string& text) {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
    // Ends the sending side: the server sees the end of file.
    void ShutWrite() { ::shutdown(fd_, SHUT_WR); }
    // Everything until the server closes, or until limitMs passes (then
    // closed() is false).
    std::string ReadAll(int limitMs = 10000) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        closed_ = false;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return out;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) return out;
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                return out;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }
    bool Closed() const { return closed_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

// One request on a fresh connection; the whole answer.
inline std::string Exchange(unsigned port, const std::string& request, int limitMs = 10000) {
    Client c(port);
    if (!c.Connected() || !c.Send(request)) return {};
    return c.ReadAll(limitMs);
}

// The value of a header in a response ("" when absent).
inline std::string HeaderValue(const std::string& response, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = response.find(key);
    if (at == std::string::npos) return {};
    const size_t start = at + key.size();
    return response.substr(start, response.find("\r\n", start) - start);
}

// The session cookie a response sets, without its attributes ("" when none).
inline std::string SessionCookie(const std::string& response) {
    const std::string value = HeaderValue(response, "Set-Cookie");
    return value.substr(0, value.find(';'));
}

// The form token a page's form carries in its hidden field ("" when none).
inline std::string FormTokenOf(const std::string& page) {
    const std::string key = std::string("name=\"") + kFormTokenField + "\" value=\"";
    const size_t at = page.find(key);
    if (at == std::string::npos) return {};
    const size_t start = at + key.size();
    return page.substr(start, page.find('"', start) - start);
}

// A logon form as the logon page hands it to a browser at address: the
// cookie of the page's session, and the form's token as it is posted.
struct ServedForm {
    std::string cookie;
    std::string token;  // "&hFormToken=..."
};
inline ServedForm ServeLogonForm(const std::string& address) {
    ServedForm f;
    AttachWebSession("", address, f.cookie);
    f.token = std::string("&") + kFormTokenField + "=" + SessionFormToken(f.cookie, address);
    return f;
}

// The same through the server: the logon page of target fetched as a
// browser does.
inline ServedForm FetchLogonForm(unsigned port, const std::string& target) {
    const std::string r = Exchange(port, "GET /RVLogon.twp?" + target + " HTTP/1.0\r\n\r\n");
    return {SessionCookie(r), std::string("&") + kFormTokenField + "=" + FormTokenOf(r)};
}

inline std::string Body(const std::string& response) {
    const size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr(at + 4);
}

class WebFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/twrv_web_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TWRV_ROOT", root_.c_str(), 1);
        for (const char* d : {"/etc/twrv", "/home", "/data", "/html", "/images"})
            ASSERT_TRUE(platform::MakeDirs(root_ + d));
        ASSERT_EQ(reg::WriteScrambleKey(platform::ScrambleKeyPath(), reg::GenerateScrambleKey(),
                                        true),
                  0);
        log::SetSyslogEnabled(false);
        twRVLog_SetLevel(5);
        twRVLog_SetFile((root_ + "/test.log").c_str());
        state::ResetMonitorState();
        state::MonitorSettings& st = state::Settings();
        st.home = root_ + "/home";
        st.dataDir = root_ + "/data";
        st.htmlDir = root_ + "/html";
        st.imagesDir = root_ + "/images";
        st.computerName = "testhost";
        st.enableWebReports = 1;
        st.enableConsoleSupport = 1;
        clock_ = std::make_shared<platform::ManualClock>();
        clock_->SetNow(1700000000);  // Tue, 14 Nov 2023 22:13:20 GMT
        clock_->SetUptime(1000);
        platform::SetClock(clock_);
        ResetWebServerState();
        InstallPageBuilders({});
        SetWebSessionTimeoutMinutes(5);
    }
    void TearDown() override {
        StopServer();
        SetSeams(WebServerSeams{});
        InstallPageBuilders({});
        ResetWebServerState();
        platform::SetClock(nullptr);
        state::ResetMonitorState();
        const std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ::twrv::testing::RestoreBinaryRoot();
    }

    void SetNumber(const char* name, long v) {
        ASSERT_EQ(twRVREG_WriteNumber(kProductKey, name, v), kRegOk);
    }
    void SetPassword(const std::string& password) {
        ASSERT_TRUE(reg::StoreSupervisorPasswordHash(reg::HashSupervisorPassword(password)));
        ForgetSupervisorPassword();
    }
    std::string LogText() const { return ReadText(root_ + "/test.log"); }

    // Starts the web server thread on a free loopback port and waits until
    // it listens (or has ended, for the configuration-error tests).
    void StartServer(WebServerSeams seams = Quick()) {
        seams.bindAddress = "127.0.0.1";
        SetSeams(seams);
        port_ = FreeLoopbackPort();
        ASSERT_TRUE(platform::ini::WriteString(root_ + "/home/twRVWebServer.ini",
                                               "RavelinPerformance", "Port",
                                               std::to_string(port_)));
        ended_ = std::make_shared<std::atomic<bool>>(false);
        state::ResumeComponents();
        auto ended = ended_;
        server_ = std::thread([ended] {
            EmbeddedWebServer();
            ended->store(true);
        });
        for (int i = 0; i < 1000 && !WebServerListening() && !ended_->load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Stops the server: the stop request, then the clock moved through the
    // shut-down wait until the thread has ended.
    void StopServer() {
        if (!server_.joinable()) return;
        ShutDownWebListener();
        for (int i = 0; i < 2000 && !ServerEnded(); ++i) {
            clock_->SetTick(clock_->TickMs() + Seams().workerWaitMs);
            WakeEventLoop();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        server_.join();
    }
    bool ServerEnded() const { return ended_ && ended_->load(); }

    // Lets the event loop act on everything that is ready (what the clients
    // sent, the connections they opened, the answers the workers finished),
    // then moves its clock by ms and lets it act on the deadlines that
    // passed. False when the loop did not turn within 2 s.
    bool StepLoop(uint32_t ms = 0) {
        if (!RunLoopTurns()) return false;
        if (ms == 0) return true;
        clock_->SetTick(clock_->TickMs() + ms);
        return RunLoopTurns();
    }
    // Wakes the loop until it has finished two more turns (the second began
    // after a wake-up, so it saw all that was ready before it), or the
    // server has ended.
    bool RunLoopTurns() {
        const uint64_t start = EventLoopTurns();
        for (int i = 0; i < 2000; ++i) {
            if (EventLoopTurns() >= start + 2 || ServerEnded()) return true;
            WakeEventLoop();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    static WebServerSeams Quick() {
        WebServerSeams s;
        s.receiveWaitMs = 2000;
        s.requestLimitMs = 20000;
        s.refusalCloseDelayMs = 300;
        s.reinitPauseMs = 50;
        s.workerWaitMs = 10000;
        s.consoleStopPauseMs = 0;
        return s;
    }

    // Waits until the active worker count reaches n (bounded).
    bool WaitForWorkers(int n) {
        for (int i = 0; i < 1000; ++i) {
            if (ActiveWebWorkers() == n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::string root_;
    unsigned port_ = 0;
    std::shared_ptr<platform::ManualClock> clock_;
    std::thread server_;
    std::shared_ptr<std::atomic<bool>> ended_;
};

}  // namespace twrv::web::testing
