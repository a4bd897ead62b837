// Alerts across crashes of the real monitor: a trace-mode monitor raises
// alerts (a check that always fails) while the SMTP server takes connections
// and never answers, and is killed with SIGKILL at random moments, again and
// again. Then the checks pass, a real SMTP server (aiosmtpd) comes up and the
// monitor, killed a few more times while it drains, delivers the queue.
//
// Every queued alert must arrive. An alert may arrive twice only when its
// delivery was under way at a kill of the draining monitor; an alert may be
// missing only when it was the newest record at a kill (killed between the
// record and its queueing, before NotifyError returned). No temporary file
// may be left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "monitor_process.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "smtp_servers.h"
#include "twRVREG/twRVREG.h"

namespace {

using twrv::testing::Monitor;

// TWRV_CRASH_TRIALS may ask for another number of trials.
const int kTrials =
    std::getenv("TWRV_CRASH_TRIALS") ? std::atoi(std::getenv("TWRV_CRASH_TRIALS")) : 50;
constexpr int kDrainKills = 5;
constexpr int kCustomChecks = 4;
constexpr const char* kCheck = "High no. Running processes";

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

// The last lines of a file.
std::string Tail(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

// Record number of "PRF<n>.err", or 0.
long RecordNumberOf(const std::string& name) {
    if (name.size() < 8 || name.compare(0, 3, "PRF") != 0 ||
        name.compare(name.size() - 4, 4, ".err") != 0)
        return 0;
    const std::string digits = name.substr(3, name.size() - 7);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::atol(digits.c_str());
}

// A port where connections are taken (into the listen queue) and never
// answered: an SMTP server that hangs.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            listen(fd_, 256) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return;
        port_ = ntohs(sa.sin_port);
    }
    ~SilentServer() {
        if (fd_ >= 0) close(fd_);
    }
    unsigned Port() const { return port_; }

private:
    int fd_ = -1;
    unsigned port_ = 0;
};

class AlertCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/twrv-crash-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TWRV_ROOT", root_.c_str(), 1);
        home_ = root_ + "/var/lib/twrv";
        Text(kProductKey, "Home", home_);
        Text(kProductKey, "DataDirectory", home_ + "/data");
        Text(kProductKey, "HTMLTargetDirectory", home_ + "/html");
        Text(kProductKey, "ImagesDirectory", home_ + "/images");
        Text(kProductKey, "LogFile", "monitor.log");
        Number(kProductKey, "MaxStoredMsgs", 1000);  // more than the alerts raised
        Number(kProductKey, "PerfInterval", 1);
        // The built-in check and kCustomChecks copies of it: each fails at
        // every sample (more than one process runs), so each second of a
        // trial raises 1 + kCustomChecks alerts.
        for (int i = 0; i <= kCustomChecks; ++i) {
            const std::string check = CheckKey(i);
            Number(check, "Enabled", 1);
            Number(check, "Threshold", 1);
            Number(check, "ResultComparison", 2);
            Number(check, "AlertLevel", 1);
            Number(check, "ActionToTake", 0);
            Number(check, "CountBeforeAction", 0);
            Number(check, "NonNotificationPeriod", 0);
            if (i == 0) continue;
            const std::string name = "Processes " + std::to_string(i);
            Text(check, "Name", name);
            Text(check, "DisplayName", name);
            Text(check, "ObjectName", "Objects");
            Text(check, "CounterName", "Processes");
        }
        const std::string contacts = std::string(kProductKey) + "\\Contacts";
        Text(contacts, "E-Mail Server", "127.0.0.1");
        Text(contacts, "Sender", "twrv@localhost");
        Text(contacts, "EMail1", "admin@x.test");
        Number(contacts, "EMailLevel1", 1);
        // The body names the record: its title, time and measured value.
        Text(contacts, "MessageText", "ALERT <$$TITLE>|<$$TIMELOGGED>|<$$PERFVALUE>");
    }
    void TearDown() override {
        if (HasFailure()) {
            std::printf("end of the monitor log:\n%s\n",
                        Tail(root_ + "/var/log/twrv/monitor.log").c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    static void Text(const std::string& key, const char* name, const std::string& v) {
        ASSERT_EQ(twRVREG_WriteText(key.c_str(), name, v.c_str()), kRegOk) << name;
    }
    static void Number(const std::string& key, const char* name, long v) {
        ASSERT_EQ(twRVREG_WriteNumber(key.c_str(), name, v), kRegOk) << name;
    }
    static std::string CheckKey(int i) {
        return i == 0 ? std::string(kProductKey) + "\\Performance\\" + kCheck
                      : std::string(kProductKey) + "\\CustomPerformance\\Counter" +
                            std::to_string(i);
    }
    static void UsePort(unsigned port) {
        Number(std::string(kProductKey) + "\\Contacts", "E-Mail Server Port", port);
    }
    std::string Data() const { return home_ + "/data"; }

    long NewestRecord() const {
        long newest = 0;
        for (const std::string& n : Names(Data())) newest = std::max(newest, RecordNumberOf(n));
        return newest;
    }

    std::string root_, home_;
};

TEST_F(AlertCrashTest, KilledMonitorLosesNoQueuedAlertAndRepeatsOnlyOneInFlight) {
    std::random_device seeder;
    const unsigned seed = seeder();
    std::mt19937 random(seed);
    std::printf("seed %u\n", seed);

    // Newest record at each kill: the one alert a kill may leave unqueued.
    std::set<long> newestAtKill;
    {
        SilentServer silent;
        ASSERT_NE(silent.Port(), 0u);
        UsePort(silent.Port());
        std::uniform_int_distribution<int> moment(0, 2000);
        for (int trial = 0; trial < kTrials; ++trial) {
            Monitor m({"/trace"});
            m.Pump(moment(random));
            m.Kill();
            newestAtKill.insert(NewestRecord());
        }
    }

    // The records raised, each named by what its e-mail shows.
    std::map<long, std::string> raised;
    for (const std::string& n : Names(Data())) {
        const long number = RecordNumberOf(n);
        if (number == 0) continue;
        twrv::platform::ini::Document r;
        ASSERT_TRUE(twrv::platform::ini::Load(Data() + "/" + n, r));
        auto key = [&r](const char* k) {
            const std::string* v = r.Find("Default", k);
            return v ? *v : std::string("N/A");
        };
        if (key("ErrorType") == "16") continue;  // internal errors are never mailed
        raised[number] = key("ErrorTitle") + "|" + key("Time") + "|" + key("AdditionalInfo3");
    }
    ASSERT_GT(raised.size(), 10u) << "too few alerts raised to show anything";

    // The checks pass from now on; the SMTP server is up.
    for (int i = 0; i <= kCustomChecks; ++i) Number(CheckKey(i), "Threshold", 1000000000);
    twrv::testing::SmtpSink sink;
    std::string why;
    ASSERT_EQ(mkdir((root_ + "/mail").c_str(), 0700), 0);
    ASSERT_TRUE(sink.Start(root_ + "/mail", &why)) << why;
    UsePort(sink.Port());
    std::uniform_int_distribution<int> drainMoment(100, 1500);
    for (int k = 0; k < kDrainKills; ++k) {
        Monitor m({"/trace"});
        m.Pump(drainMoment(random));
        m.Kill();
    }
    {
        Monitor m({"/trace"});
        ASSERT_TRUE(m.WaitFor("is now running")) << m.Output();
        for (int i = 0; i < 600 && access((Data() + "/Unsent.prf").c_str(), F_OK) == 0; ++i)
            m.Pump(100);
        m.Signal(SIGINT);
        m.Finish();
    }

    std::map<std::string, int> mailed;
    for (const auto& msg : sink.Messages()) {
        const size_t at = msg.data.find("ALERT ");
        if (at == std::string::npos) continue;
        const size_t end = msg.data.find_first_of("\r\n", at);
        ++mailed[msg.data.substr(at + 6, end == std::string::npos ? end : end - at - 6)];
    }
    std::map<std::string, int> expected;
    for (const auto& [number, name] : raised) ++expected[name];

    int delivered = 0, repeated = 0, missing = 0, allowedMissing = 0;
    for (const auto& [name, count] : expected) {
        const int got = mailed.count(name) ? mailed[name] : 0;
        delivered += std::min(got, count);
        repeated += std::max(0, got - count);
        missing += std::max(0, count - got);
    }
    for (const auto& [number, name] : raised) {
        if (newestAtKill.count(number) && mailed.count(name) == 0) ++allowedMissing;
    }
    std::printf("trials %d, drain kills %d, alerts raised %zu, delivered %d, second copies %d, "
                "missing %d (newest record at a kill, never queued: %d)\n",
                kTrials, kDrainKills, raised.size(), delivered, repeated, missing,
                allowedMissing);
    EXPECT_EQ(missing, allowedMissing);
    EXPECT_LE(repeated, kDrainKills);  // at most the one in flight at each kill
    for (const auto& [name, count] : mailed) {
        EXPECT_TRUE(expected.count(name)) << "a mail for no record: " << name;
    }

    // Nothing half-done is left: no temporary file, no marker, no list.
    for (const std::string& n : Names(Data())) {
        EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
        EXPECT_NE(n, "Unsent.prf.delivered");
        EXPECT_NE(n, "Unsent.prf");
    }
    for (const std::string& n : Names(home_ + "/html")) {
        EXPECT_EQ(n.find(".new"), std::string::npos) << n;
    }
    const std::string store = twrv::platform::RegistryFilePath();
    const std::string storeName = store.substr(store.rfind('/') + 1);
    for (const std::string& n : Names(store.substr(0, store.rfind('/')))) {
        EXPECT_NE(n.rfind("." + storeName + ".", 0), 0u) << n;
    }
}

// The monitor killed again and again while alerts are raised and delivered
// at once (no e-mail, so nothing stays queued): "StoredMsgNo" in the store
// lags by up to a second at each kill, yet every restart continues after the
// newest record, so no record is ever overwritten (the ring is larger than
// the alerts raised).
TEST_F(AlertCrashTest, KilledMonitorNeverReusesTheNumberOfARecentRecord) {
    Number(std::string(kProductKey) + "\\Contacts", "EMailLevel1", 0);
    std::random_device seeder;
    const unsigned seed = seeder();
    std::mt19937 random(seed);
    std::printf("seed %u\n", seed);
    std::uniform_int_distribution<int> moment(0, 2000);

    std::map<long, std::string> seen;  // number -> its record's text
    auto records = [this] {
        std::map<long, std::string> now;
        for (const std::string& n : Names(Data())) {
            if (const long number = RecordNumberOf(n)) {
                std::ifstream in(Data() + "/" + n, std::ios::binary);
                std::stringstream text;
                text << in.rdbuf();
                now[number] = text.str();
            }
        }
        return now;
    };
    const int trials = std::max(10, kTrials / 3);
    for (int trial = 0; trial < trials; ++trial) {
        {
            Monitor m({"/trace"});
            m.Pump(moment(random));
            m.Kill();
        }
        const auto now = records();
        for (const auto& [number, text] : seen) {
            const auto it = now.find(number);
            ASSERT_TRUE(it != now.end()) << "PRF" << number << ".err is gone";
            ASSERT_EQ(it->second, text) << "PRF" << number << ".err was overwritten (trial "
                                        << trial << ")";
        }
        seen = now;
    }
    ASSERT_GT(seen.size(), 10u) << "too few alerts raised to show anything";
    std::printf("trials %d, records %zu, none overwritten\n", trials, seen.size());
}

}  // namespace
