// End to end: a data source made through the data-source dialog's logic and
// chosen on the Logging page is the one a monitor in trace mode writes its
// alert rows through. A check that always fails raises the alert; the row
// is then read back from the database.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>

#include "../twRVDB/db_test_env.h"
#include "alerts/alert_database.h"
#include "config/data_source.h"
#include "config/logging_page.h"
#include "config_test_env.h"
#include "platform/process.h"
#include "twRVDB/twRVDB.h"

namespace twrv::config {
namespace {

struct Backend {
    const char* name;
    bool postgres;
};
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

class DataSourceAlertTest : public testing::ConfigFixture,
                            public ::testing::WithParamInterface<Backend> {
protected:
    void TearDown() override {
        pg_.reset();
        testing::ConfigFixture::TearDown();
    }
    // Runs a statement of the test on the new source; its rows as text.
    std::vector<std::vector<std::string>> Sql(const std::string& sql) {
        twRVDB_Connection conn;
        std::string error;
        twRVDB_Rows rows;
        long count = 0;
        if (twRVDB_Connect(&conn, form_.name, form_.userId, form_.password, 1, nullptr,
                           &error) != 0 ||
            twRVDB_Execute(&conn, sql, 1, 1, &count, &rows, nullptr, &error, 10) != 0) {
            lastError_ = error;
            return {};
        }
        return rows.rows;
    }
    DataSourceForm form_;
    std::unique_ptr<dbtest::PgServer> pg_;
    std::string lastError_;
};

TEST_P(DataSourceAlertTest, TheMonitorWritesTheAlertRowThroughTheNewSource) {
    const Backend b = GetParam();
    if (b.postgres && !dbtest::PgServer::Available())
        GTEST_SKIP() << "PostgreSQL server programs not installed";
    setenv("TWRV_SCM_BACKEND", "builtin", 1);
    dbtest::OdbcConfig odbc(root_);  // drivers only; the monitor inherits the variables
    ASSERT_TRUE(odbc.Ok());

    // The dialog, as the administrator fills it in.
    form_.name = "utilityAlerts";
    if (b.postgres) {
        pg_ = std::make_unique<dbtest::PgServer>();
        ASSERT_TRUE(pg_->Start(root_ + "/pg"));
        for (const std::string& d : InstalledDrivers())
            if (d.find("PostgreSQL") != std::string::npos) form_.driver = d;
        form_.database = "alerts";
        form_.server = "127.0.0.1";
        form_.port = std::to_string(pg_->Port());
        form_.userId = "twrv";
        form_.password = pg_->Password();
    } else {
        form_.driver = "SQLite3";
        form_.database = root_ + "/alerts.db";
    }
    testing::ScriptPrompter ui;
    ASSERT_TRUE(ValidateDataSource(form_, ui)) << ui.Texts();
    ASSERT_EQ(TestDataSource(form_), "");
    ASSERT_EQ(CreateDataSource(form_), "");
    Sql("CREATE TABLE Tarnwell_Alerts (TimeLogged VARCHAR(30), AlertLevel INTEGER, Server "
        "VARCHAR(255), CheckName VARCHAR(255), AlertText VARCHAR(1000))");
    ASSERT_EQ(lastError_, "");

    // The Logging page: the database options with the source from its list.
    LoggingPage logging;
    logging.Load();
    ASSERT_EQ(logging.values.dataSources, std::vector<std::string>{form_.name});
    logging.values.dbLogging = true;
    logging.values.database = logging.values.dataSources.front();
    logging.values.sql = alerts::kDefaultAlertSQL;
    logging.values.userId = form_.userId;
    logging.values.password = form_.password;
    logging.modified = true;
    ASSERT_TRUE(logging.OnKillActive(ui)) << ui.Texts();
    ApplySheet sheet;
    sheet.applyEnabled = false;
    sheet.createdPages = {LoggingPage::kIndex};
    ASSERT_TRUE(logging.OnApply(ui, sheet));

    ASSERT_NO_FATAL_FAILURE(WriteFailingCheckMonitor());
    ASSERT_EQ(twRVREG_WriteFlag(kProductKey, "EnableWebReports", 0), 0);

    pid_t pid = -1;
    ASSERT_EQ(platform::StartProcess({TWRV_PERF_BIN, "/TRACE"}, {}, pid), 0);
    std::vector<std::vector<std::string>> rows;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        rows = Sql("SELECT AlertLevel, CheckName FROM Tarnwell_Alerts");
        if (!rows.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGINT);
    if (platform::WaitProcess(pid, 30000, nullptr) != platform::WaitResult::Exited) {
        ::kill(pid, SIGKILL);
        platform::WaitProcess(pid, 5000, nullptr);
    }
    unsetenv("TWRV_SCM_BACKEND");
    ASSERT_FALSE(rows.empty()) << lastError_
                               << MonitorLog();
    EXPECT_EQ(rows[0], (std::vector<std::string>{"2", kFailingCheck}));
}

INSTANTIATE_TEST_SUITE_P(Databases, DataSourceAlertTest,
                         ::testing::Values(Backend{"SQLite", false}, Backend{"PostgreSQL", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace twrv::config
