// The data-source dialog's logic with PostgreSQL: a throw-away server (the
// database tests' helper), a system data source through psqlODBC tested,
// created, listed and connected to by name; and a server that takes the
// connection but never answers, given up within the test's time limit.
#include "config/data_source.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "../twRVDB/db_test_env.h"
#include "config/logging_page.h"
#include "config_test_env.h"
#include "twRVDB/twRVDB.h"

namespace twrv::config {
namespace {

using testing::ConfigFixture;

class DataSourcePgTest : public ConfigFixture {};

TEST_F(DataSourcePgTest, APostgresSourceIsTestedCreatedListedAndUsed) {
    if (!dbtest::PgServer::Available()) GTEST_SKIP() << "PostgreSQL server programs not installed";
    dbtest::OdbcConfig odbc(root_);
    ASSERT_TRUE(odbc.Ok());
    dbtest::PgServer pg;
    ASSERT_TRUE(pg.Start(root_ + "/pg"));
    std::string driver;
    for (const std::string& d : InstalledDrivers())
        if (d.find("PostgreSQL") != std::string::npos) driver = d;
    ASSERT_FALSE(driver.empty());

    DataSourceForm f{driver, "pgAlerts", "alerts", "127.0.0.1", std::to_string(pg.Port()),
                     "twrv", pg.Password()};
    EXPECT_EQ(TestDataSource(f), "");
    DataSourceForm wrong = f;
    wrong.password = "not the password";
    const std::string refused = TestDataSource(wrong);  // the driver's message
    EXPECT_NE(refused, "");
    EXPECT_EQ(refused.find("not the password"), std::string::npos);
    EXPECT_EQ(CreateDataSource(f), "");
    EXPECT_EQ(LoggingPage::SystemDataSources(), std::vector<std::string>{"pgAlerts"});
    twRVDB_Connection conn;
    std::string error;
    EXPECT_EQ(twRVDB_Connect(&conn, "pgAlerts", "twrv", pg.Password(), 1, nullptr, &error), 0)
        << error;
    twRVDB_Disconnect(&conn, 0, 0, 0);
}

// A loopback socket that listens and never reads: the kernel completes the
// connection, and the logon then waits for an answer that never comes.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() {
        if (fd_ >= 0) close(fd_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(DataSourcePgTest, AServerThatNeverAnswersIsGivenUpWithinTheLimit) {
    dbtest::OdbcConfig odbc(root_);
    ASSERT_TRUE(odbc.Ok());
    std::string driver;
    for (const std::string& d : InstalledDrivers())
        if (d.find("PostgreSQL") != std::string::npos) driver = d;
    if (driver.empty()) GTEST_SKIP() << "psqlODBC is not installed";
    SilentServer silent;
    ASSERT_GT(silent.Port(), 0);

    DataSourceForm f{driver, "pgSilent", "alerts", "127.0.0.1", std::to_string(silent.Port()),
                     "twrv", "pw"};
    const auto start = std::chrono::steady_clock::now();
    const std::string message = TestDataSource(f);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(message, "");  // the driver's message
    // Without the limit the logon waits the library's default of 30 s.
    EXPECT_LT(took, std::chrono::seconds(kTestConnectionSeconds + 5)) << message;
}

}  // namespace
}  // namespace twrv::config
