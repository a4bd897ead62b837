// The data-source dialog's logic with PostgreSQL: a throw-away server (the
// database tests' helper), a system data source through psqlODBC tested,
// created, listed and connected to by name.
#include "config/data_source.h"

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

}  // namespace
}  // namespace twrv::config
