// The delayed e-mail path end to end in the monitor program (trace mode):
// alerts delivered while nothing answers on the SMTP port are marked; the
// next monitor, with aiosmtpd listening, sends each of them once at its first
// scan and clears the marks; stopping it during the scan interval's wait
// ends the delayed e-mail thread at once. The summary thread runs only in
// the monitor that has a summary recipient.
#include <filesystem>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/child_process.h"
#include "alerts/alert_records.h"
#include "alerts/recipients.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "smtp_servers.h"
#include "state/monitor_state.h"
#include "twRVREG/twRVREG.h"
#include "test_root.h"

namespace {

using namespace twrv;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Polls cond every 10 ms for at most limitMs (the monitor runs in real time).
bool Eventually(const std::function<bool()>& cond, int limitMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The monitor in trace mode, output discarded; killed if the test leaves it.
class TraceMonitor {
public:
    TraceMonitor() {
        monitor_.Start({TWRV_PERF_BIN, "/TRACE"}, {.in = testsupport::kNullStream,
                                                   .out = testsupport::kNullStream,
                                                   .err = testsupport::kNullStream,
                                                   .endSignal = SIGKILL});
    }
    // CTRL-C, then the exit status once it has ended (-1 past the limit).
    int Stop(int limitMs = 30000) {
        monitor_.Signal(SIGINT);
        return monitor_.Wait(limitMs);
    }

private:
    testsupport::ChildProcess monitor_;
};

class DelayedEMailProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/twrv-delayed-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TWRV_ROOT", root_.c_str(), 1);
        setenv("TWRV_SCM_BACKEND", "builtin", 1);
        const std::string home = root_ + "/var/lib/twrv";
        data_ = home + "/data";
        ASSERT_TRUE(platform::MakeDirs(data_));
        Text(kProductKey, "Home", home);
        Text(kProductKey, "DataDirectory", data_);
        Text(kProductKey, "HTMLTargetDirectory", home + "/html");
        Text(kProductKey, "ImagesDirectory", home + "/images");
        Text(kProductKey, "LogFile", "monitor.log");
        Number(kProductKey, "EnableWebReports", 0);
        Number(kProductKey, "EnableConsoleSupport", 0);
        log_ = root_ + "/var/log/twrv/monitor.log";
        contacts_ = alerts::ContactsKeyPath();
        Text(contacts_, "E-Mail Server", "127.0.0.1");
        Text(contacts_, "Sender", "twrv@localhost");
        Text(contacts_, "EMail1", "ops@x.test");
        Number(contacts_, "EMailLevel1", 1);
        Number(contacts_, "DelayedSMTPCheckInterval", 1);
    }
    void TearDown() override {
        state::ResetMonitorState();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        ::twrv::testing::RestoreBinaryRoot();
        unsetenv("TWRV_SCM_BACKEND");
    }
    static void Text(const std::string& key, const char* name, const std::string& v) {
        ASSERT_EQ(twRVREG_WriteText(key.c_str(), name, v.c_str()), kRegOk);
    }
    static void Number(const std::string& key, const char* name, long v) {
        ASSERT_EQ(twRVREG_WriteNumber(key.c_str(), name, v), kRegOk);
    }
    bool AllMarked(const std::vector<std::string>& records, const char* value) const {
        for (const auto& r : records) {
            if (platform::ini::GetString(r, "Default", "SMTPDelayed", "") != value) return false;
        }
        return true;
    }

    std::string root_, data_, log_, contacts_;
};

TEST_F(DelayedEMailProgramTest, MailsOfAnOutageArriveOnceWhenTheServerIsBack) {
    // Nothing answers: a bound port that never listens.
    platform::UniqueFd refusing(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(refusing.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(getsockname(refusing.Get(), reinterpret_cast<sockaddr*>(&sa), &len), 0);
    Number(contacts_, "E-Mail Server Port", ntohs(sa.sin_port));

    // Three alerts queued for the monitor's notification thread.
    state::Settings().dataDir = data_;
    std::vector<std::string> records;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(alerts::NotifyError(alerts::kErrorTypePerformance, 1, 0,
                                      "Queued check " + std::to_string(i), "Queued check",
                                      std::string_view("Measured too high")),
                  1);
        records.push_back(alerts::RecordPath(i));
    }
    {
        TraceMonitor first;
        ASSERT_TRUE(Eventually([&] { return AllMarked(records, "TRUE"); })) << ReadFile(log_);
        EXPECT_TRUE(WIFEXITED(first.Stop()));
    }

    char tmpl[] = "/tmp/twrv_mail_sink_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    twrv::testing::SmtpSink sink;
    std::string why;
    ASSERT_TRUE(sink.Start(tmpl, &why)) << why;
    Number(contacts_, "E-Mail Server Port", static_cast<long>(sink.Port()));
    Number(contacts_, "DailyReport1", 1);  // the second monitor runs the summary thread too
    auto queuedMails = [&sink](int i) {
        int n = 0;
        for (const auto& m : sink.Messages())
            n += m.data.find("(Queued check " + std::to_string(i) + ")") != std::string::npos;
        return n;
    };
    {
        TraceMonitor second;
        ASSERT_TRUE(Eventually([&] { return AllMarked(records, "FALSE"); })) << ReadFile(log_);
        ASSERT_TRUE(Eventually([&] {
            return ReadFile(log_).find("Ravelin Monitor Startup Complete") != std::string::npos;
        }));
        // Stopped while the delayed e-mail thread waits for its next scan.
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(WIFEXITED(second.Stop()));
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(15));
    }
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(queuedMails(i), 1) << i;
    const std::string log = ReadFile(log_);
    EXPECT_EQ(log.find("Timed out waiting for thread"), std::string::npos) << log;
    EXPECT_NE(log.find("The Ravelin Monitor is being shutdown"), std::string::npos);
    const std::string summaryEnd = "twRVSummary CheckForSummary: The Server is being shutdown";
    const size_t summaryAt = log.find(summaryEnd);
    ASSERT_NE(summaryAt, std::string::npos) << log;
    EXPECT_GT(summaryAt, log.find("Ravelin Monitor Shutdown Complete"));  // not in the first
    EXPECT_EQ(log.find(summaryEnd, summaryAt + 1), std::string::npos);
    sink.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(std::string(tmpl), ignored);
}

}  // namespace
