// The SysLog sender: the RFC 3164 datagram byte for byte, its length limit,
// refused priorities and unknown hosts, and delivery to a real rsyslogd and
// to an IPv6 loopback socket.
#include "net/syslog_sender.h"

#include <filesystem>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "log_lines.h"
#include "peer_servers.h"
#include "platform/clock.h"
#include "twRVLog/twRVLog.h"

namespace {

using twrv::net::BuildSysLogDatagram;

// A file that cannot be opened yields an empty string, so a missing log shows up as a failed
// search rather than an exception.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A clock standing at the given local time.
std::shared_ptr<twrv::platform::ManualClock> ClockAt(int year, int month, int day, int h, int m,
                                                      int s) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // -1 lets mktime work out whether daylight saving applies; 0 could move the result by an hour
    // in zones where it does.
    t.tm_isdst = -1;
    auto clock = std::make_shared<twrv::platform::ManualClock>();
    clock->SetNow(std::mktime(&t));
    return clock;
}

// Gives each test its own directory and log file, and a stopped clock, so that the time stamps in
// expected datagrams can be written out as constants.
class SysLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/twrv-syslog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("TWRV_ROOT", dir_.c_str(), 1);
        twrv::log::SetSyslogEnabled(false);
        twRVLog_SetLevel(5);
        log_ = dir_ + "/syslog.log";
        ASSERT_NE(twRVLog_SetFile(log_.c_str()), 0);
        // Day, hour, minute and second are all single digits here, so the expected "Mar 05
        // 09:07:03" also proves the zero padding.
        twrv::platform::SetClock(ClockAt(2026, 3, 5, 9, 7, 3));
    }
    void TearDown() override {
        twrv::platform::SetClock(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // The sink captures the fixture and must not be called after the test ends. Messages from
    // successive sends pile up in progress_.
    twrv::net::ProgressSink Collect() {
        return [this](const std::string& t) { progress_.push_back(t); };
    }
    std::string Log() const { return ReadFile(log_); }

    std::string dir_, log_;
    std::vector<std::string> progress_;
};

TEST_F(SysLogTest, DatagramLayout) {
    // The number in brackets is facility * 8 + severity: 14 * 8 + 1 = 113.
    EXPECT_EQ(BuildSysLogDatagram(14, 1, "SRV1", "Disk full"), "<113> Mar 05 09:07:03 SRV1 Disk full");
    EXPECT_EQ(BuildSysLogDatagram(0, 0, "h", "m").substr(0, 4), "<0> ");
    // The highest accepted pair: 23 * 8 + 7 = 191.
    EXPECT_EQ(BuildSysLogDatagram(23, 7, "h", "m").substr(0, 6), "<191> ");
    twrv::platform::SetClock(ClockAt(2026, 12, 1, 23, 0, 9));
    EXPECT_EQ(BuildSysLogDatagram(1, 2, "h", "m"), "<10> Dec 01 23:00:09 h m");

    const std::string long2000(2000, 'x');
    const std::string d = BuildSysLogDatagram(14, 1, "SRV1", long2000);
    // The heading takes 27 of the 1023 bytes, so 996 of the 2000 x's remain; the text is cut, not
    // the heading.
    EXPECT_EQ(d.size(), 1023u);
    EXPECT_EQ(d.substr(0, 27), "<113> Dec 01 23:00:09 SRV1 ");
}

TEST_F(SysLogTest, RefusedPrioritiesAndUnknownHostsSendNothing) {
    EXPECT_EQ(twRVSysLog_Send(Collect(), "127.0.0.1", 514, 24, 0, "h", "m"), 0);
    // Severity 8 is one past the range; this call produces the log line searched for below.
    EXPECT_EQ(twRVSysLog_Send(Collect(), "127.0.0.1", 514, 1, 8, "h", "m"), 0);
    EXPECT_EQ(twRVSysLog_Send(Collect(), "127.0.0.1", 514, -1, 0, "h", "m"), 0);
    EXPECT_NE(Log().find("The facility must be 0 to 23 and the severity 0 to 7; the file gives "
                         "facility 1 and severity 8"),
              std::string::npos)
        << Log();
    // Drops whatever the refused calls reported, because the comparison below covers the whole
    // list.
    progress_.clear();
    // The top-level domain "invalid" is reserved and never resolves, so no real host can answer.
    EXPECT_EQ(twRVSysLog_Send(Collect(), "no-such-host.invalid", 514, 14, 1, "h", "m"), 0);
    EXPECT_NE(Log().find("Unable to resolve the host name no-such-host.invalid"), std::string::npos);
    const std::vector<std::string> expected = {
        "Error: Cannot resolve the host name ...",
        "Please check the server name and that any configured DNS server is running",
        "& accessible over the network."};
    EXPECT_EQ(progress_, expected);
}

// The kernel refuses a datagram to port 0: the send really fails, and the
// line names the server, the port and the error number.
TEST_F(SysLogTest, FailedSendIsOneWholeLineWithItsErrorNumber) {
    EXPECT_EQ(twRVSysLog_Send(Collect(), "127.0.0.1", 0, 14, 1, "SRV1", "Disk full"), 0);
    // Comparing with a one-element list also fails if the error is logged twice or split.
    EXPECT_EQ(twrv::testing::LogMessages(Log(), 1, "twRVSysLog", "twRVSysLog_Send"),
              std::vector<std::string>{
                  "Unable to send SysLog message to server 127.0.0.1 on port 0. Error: " +
                  std::to_string(EINVAL)});
    const std::vector<std::string> expected = {
        "Transmitting data ...", "Error: Cannot send data to the remote host ...",
        "Please check the Tarnwell log file for more information on this error."};
    EXPECT_EQ(progress_, expected);
}

TEST_F(SysLogTest, RsyslogReceivesTheExactLine) {
    twrv::testing::SysLogServer server;
    std::string why;
    ASSERT_TRUE(server.Start(dir_ + "/", &why)) << why;
    ASSERT_EQ(twRVSysLog_Send(Collect(), "127.0.0.1", server.Port(), 14, 1, "SRV1", "Disk full"), 1);
    ASSERT_EQ(twRVSysLog_Send(Collect(), "localhost", server.Port(), 23, 7, "SRV1", "second"), 1);
    // A successful UDP send does not prove delivery, so wait for both lines before indexing them.
    ASSERT_TRUE(server.WaitLines(2, 10000));
    const std::vector<std::string> lines = server.Lines();
    EXPECT_EQ(lines[0], "<113> Mar 05 09:07:03 SRV1 Disk full");
    EXPECT_EQ(lines[1], "<191> Mar 05 09:07:03 SRV1 second");
    // progress_ holds both sends: the front comes from the first, the back from the second.
    EXPECT_EQ(progress_.front(), "Transmitting data ...");
    EXPECT_EQ(progress_.back(), "The SysLog message was sent successfully ...");
}

TEST_F(SysLogTest, IPv6AddressesAreUsedDirectly) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // The zeroed port makes bind pick a free one, which getsockname then reads back.
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    // The empty sink checks that a send needs no progress listener. The port is converted because
    // the socket address keeps it in network byte order.
    EXPECT_EQ(twRVSysLog_Send({}, "::1", ntohs(a.sin6_port), 14, 1, "SRV1", "v6"), 1);
    pollfd p{fd, POLLIN, 0};
    // The five-second limit keeps recv from blocking forever when nothing arrives.
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char buf[2048];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    // recv returns -1 on failure, which as a size would be huge; an empty string fails the
    // comparison cleanly instead.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
              "<113> Mar 05 09:07:03 SRV1 v6");
}

}  // namespace
