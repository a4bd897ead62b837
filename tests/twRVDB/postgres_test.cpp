// Connections and statements against a real PostgreSQL server through
// psqlODBC. The suite starts one server on a free loopback port and stops it
// at the end (a guardian stops it should this process die first).
#include <gtest/gtest.h>

#include <chrono>

#include "db_test_env.h"
#include "platform/clock.h"
#include "twRVDB/twRVDB.h"
#include "twRVLog/twRVLog.h"

namespace {

using twrv::dbtest::OdbcConfig;
using twrv::dbtest::PgServer;
using twrv::dbtest::TempRoot;

class PostgresTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        twrv::log::SetSyslogEnabled(false);
        if (!PgServer::Available()) return;
        root_ = std::make_unique<TempRoot>();
        odbc_ = std::make_unique<OdbcConfig>(root_->Path());
        server_ = std::make_unique<PgServer>();
        if (!odbc_->Ok() || !server_->Start(root_->Path() + "/pg")) return;
        const std::string port = "Port=" + std::to_string(server_->Port());
        closedPort_ = twrv::dbtest::FreeLoopbackPort();
        ready_ =
            odbc_->AddDsn("AlertPG", "PostgreSQL ANSI",
                          {"Servername=127.0.0.1", port, "Database=alerts"}) &&
            odbc_->AddDsn("ClosedPG", "PostgreSQL ANSI",
                          {"Servername=127.0.0.1", "Port=" + std::to_string(closedPort_),
                           "Database=alerts"});
    }
    static void TearDownTestSuite() {
        server_.reset();  // stops the server before its folder goes
        odbc_.reset();
        root_.reset();
    }
    void SetUp() override {
        if (!PgServer::Available()) GTEST_SKIP() << "PostgreSQL server programs not installed";
        ASSERT_TRUE(ready_) << "the test server did not start";
    }
    void TearDown() override {
        twrv::db::SetTimeLimitOverride(std::nullopt);
        twRVDB_SetKeepSeconds(0);
        twrv::platform::SetClock(nullptr);
    }

    void Connect(twRVDB_Connection* conn) {
        std::string err;
        ASSERT_EQ(twRVDB_Connect(conn, "AlertPG", "twrv", server_->Password(), 1, &info_, &err),
                  0)
            << err;
    }
    int Exec(twRVDB_Connection* conn, const std::string& sql, twRVDB_Rows* rows = nullptr) {
        long count = 0;
        err_.clear();
        return twRVDB_Execute(conn, sql, rows ? 1 : 0, 1, &count, rows, &info_, &err_, 60);
    }

    // Keeps connections for 30 s by a manual clock.
    std::shared_ptr<twrv::platform::ManualClock> KeepConnections() {
        auto clock = std::make_shared<twrv::platform::ManualClock>();
        clock->SetTick(1000);
        twrv::platform::SetClock(clock);
        twRVDB_SetKeepSeconds(30);
        return clock;
    }
    // The backend process id of a fresh connect.
    std::string BackendPid() {
        twRVDB_Connection c;
        std::string err;
        if (twRVDB_Connect(&c, "AlertPG", "twrv", server_->Password(), 1, &info_, &err) != 0)
            return "connect failed: " + err;
        twRVDB_Rows rows;
        if (Exec(&c, "SELECT pg_backend_pid()", &rows) != 0) return "select failed: " + err_;
        twRVDB_Disconnect(&c, 0, 0, 0);
        return rows.rows.at(0).at(0);
    }

    static inline std::unique_ptr<TempRoot> root_;
    static inline std::unique_ptr<OdbcConfig> odbc_;
    static inline std::unique_ptr<PgServer> server_;
    static inline int closedPort_ = 0;
    static inline bool ready_ = false;
    twRVDB_Info info_;
    std::string err_;
};

TEST_F(PostgresTest, InsertsAlertRowsAndReadsThemBack) {
    twRVDB_Connection conn;
    Connect(&conn);
    EXPECT_EQ(info_.dbmsName, "PostgreSQL");
    ASSERT_EQ(Exec(&conn, "CREATE TABLE Tarnwell_Alerts (TimeLogged VARCHAR(30), AlertLevel "
                          "INTEGER, Server VARCHAR(255), CheckName VARCHAR(255), AlertText "
                          "VARCHAR(1000))"),
              0)
        << err_;
    twRVDB_Disconnect(&conn, 0, 0, 0);

    // One connection per row, as the alert channel does.
    for (int i = 1; i <= 3; ++i) {
        twRVDB_Connection c;
        Connect(&c);
        long count = 0;
        ASSERT_EQ(twRVDB_Execute(&c,
                                 "INSERT INTO Tarnwell_Alerts (TimeLogged, AlertLevel, Server, "
                                 "CheckName, AlertText) VALUES ('18/12/2026 09:47:1" +
                                     std::to_string(i) + "', " + std::to_string(i) +
                                     ", 'web1', 'Processor Time', 'it is over 90')",
                                 1, 1, &count, nullptr, &info_, &err_, 60),
                  0)
            << err_;
        EXPECT_EQ(count, 1);
        EXPECT_EQ(twRVDB_Disconnect(&c, 0, 0, 0), 0);
    }
    Connect(&conn);
    twRVDB_Rows rows;
    ASSERT_EQ(Exec(&conn, "SELECT AlertLevel, TimeLogged FROM Tarnwell_Alerts ORDER BY 1", &rows),
              0)
        << err_;
    ASSERT_EQ(rows.rows.size(), 3u);
    EXPECT_EQ(rows.rows[2], (std::vector<std::string>{"3", "18/12/2026 09:47:13"}));

    // A bound value with quotes and a trailing backslash arrives verbatim.
    const std::string hostile = "O'Brien said \"no\" \\";
    long count = 0;
    ASSERT_EQ(twRVDB_ExecuteWithParameters(
                  &conn, "INSERT INTO Tarnwell_Alerts (AlertLevel, AlertText) VALUES (9, ?)",
                  {hostile}, 0, 1, &count, nullptr, &info_, &err_, 60),
              0)
        << err_;
    rows = {};
    ASSERT_EQ(Exec(&conn, "SELECT AlertText FROM Tarnwell_Alerts WHERE AlertLevel = 9", &rows),
              0)
        << err_;
    EXPECT_EQ(rows.rows.at(0).at(0), hostile);

    EXPECT_EQ(Exec(&conn, "INSERT INTO Tarnwell_Alerts (Nope) VALUES (1)"),
              TWRVDB_EXECUTE_FAILED);
    EXPECT_EQ(info_.sqlState, "42703") << err_;  // undefined column
}

TEST_F(PostgresTest, RefusedLogonsGiveTheServersReason) {
    struct Case {
        const char* dsn;
        std::string user, password;
        const char* expected;
    };
    const Case cases[] = {
        {"AlertPG", "twrv", "not-the-password", "password authentication failed"},
        {"AlertPG", "twrv", "", "no password supplied"},
        {"ClosedPG", "twrv", "whatever-secret", "Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        twRVDB_Connection conn;
        std::string err;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(twRVDB_Connect(&conn, c.dsn, c.user, c.password, 1, &info_, &err),
                  TWRVDB_CONNECT_FAILED);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_FALSE(conn.IsOpen());
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("Data source \"") + c.dsn), std::string::npos) << err;
        if (!c.password.empty()) {
            EXPECT_EQ(err.find(c.password), std::string::npos) << err;
        }
        EXPECT_EQ(info_.sqlState, "08001");
    }
}

// psqlODBC keeps the query timeout itself (the server cancels the statement);
// the statement is given up after the shortened limit, long before pg_sleep
// would end, and the connection stays usable.
TEST_F(PostgresTest, HangingStatementIsGivenUpAfterTheLimit) {
    twrv::db::SetTimeLimitOverride(std::chrono::seconds(1), std::chrono::milliseconds(500));
    twRVDB_Connection conn;
    Connect(&conn);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Exec(&conn, "SELECT pg_sleep(30)"), TWRVDB_TIMED_OUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(info_.timedOut);
    EXPECT_NE(err_.find("did not complete within 1 second and was cancelled"), std::string::npos)
        << err_;
    EXPECT_NE(err_.find("SQLSTATE"), std::string::npos) << err_;

    twRVDB_Rows rows;
    ASSERT_EQ(Exec(&conn, "SELECT 7", &rows), 0) << err_;
    EXPECT_EQ(rows.rows.at(0).at(0), "7");
}

// Kept connections: one backend serves connect after connect while the keep
// time lasts; a failed statement, another password, or the end of the keep
// time each give a new one, and a kept connection the server ended is
// replaced on its first statement without losing the row.
TEST_F(PostgresTest, KeptConnectionServesTheNextConnects) {
    const auto clock_ = KeepConnections();
    const std::string first = BackendPid();
    EXPECT_EQ(twRVDB_KeptConnectionCount(), 1u);
    clock_->Advance(29000);
    EXPECT_EQ(BackendPid(), first);

    // A wrong password never takes the kept connection.
    twRVDB_Connection wrong;
    std::string err;
    EXPECT_EQ(twRVDB_Connect(&wrong, "AlertPG", "twrv", "not-the-password", 1, &info_, &err),
              TWRVDB_CONNECT_FAILED);
    EXPECT_EQ(twRVDB_KeptConnectionCount(), 1u);

    // A failed statement: that connection is closed, not kept.
    {
        twRVDB_Connection c;
        Connect(&c);
        EXPECT_EQ(Exec(&c, "SELECT * FROM no_such_table"), TWRVDB_EXECUTE_FAILED);
        twRVDB_Disconnect(&c, 0, 0, 0);
        EXPECT_EQ(twRVDB_KeptConnectionCount(), 0u);
    }
    const std::string second = BackendPid();
    EXPECT_NE(second, first);

    // Past the keep time the idle sweep closes it.
    clock_->Advance(30001);
    twRVDB_CloseIdleConnections();
    EXPECT_EQ(twRVDB_KeptConnectionCount(), 0u);
    EXPECT_NE(BackendPid(), second);
    twRVDB_SetKeepSeconds(0);
    EXPECT_EQ(twRVDB_KeptConnectionCount(), 0u);
}

TEST_F(PostgresTest, ConnectionEndedByTheServerIsReplacedOnItsFirstStatement) {
    KeepConnections();
    {
        twRVDB_Connection c;
        Connect(&c);
        ASSERT_EQ(Exec(&c, "CREATE TABLE kept_rows (n INTEGER)"), 0) << err_;
        twRVDB_Disconnect(&c, 0, 0, 0);
    }
    const std::string pid = BackendPid();
    {
        // Another logon of the test ends the kept backend.
        twRVDB_Connection admin;
        std::string err;
        ASSERT_EQ(twRVDB_Connect(&admin, "AlertPG", "twrv", server_->Password(), 0, &info_, &err),
                  0)
            << err;
        twRVDB_Rows rows;
        ASSERT_EQ(Exec(&admin, "SELECT pg_terminate_backend(" + pid + ")", &rows), 0) << err_;
        twRVDB_Disconnect(&admin, 1, 0, 0);
    }
    twRVDB_Connection c;
    Connect(&c);
    EXPECT_EQ(Exec(&c, "INSERT INTO kept_rows VALUES (1)"), 0) << err_;
    twRVDB_Disconnect(&c, 0, 0, 0);
    twRVDB_Rows rows;
    Connect(&c);
    ASSERT_EQ(Exec(&c, "SELECT count(*), min(pg_backend_pid()) FROM kept_rows", &rows), 0) << err_;
    EXPECT_EQ(rows.rows.at(0).at(0), "1");
}

// A statement whose connection ends while it runs may have done its work
// (an INSERT its row): it is reported as failed and never run a second
// time. A sequence counts the runs, as nextval is not undone by the end of
// the transaction.
TEST_F(PostgresTest, StatementFailingOnceSentIsNotRunAgain) {
    KeepConnections();
    {
        twRVDB_Connection c;
        Connect(&c);
        ASSERT_EQ(Exec(&c, "CREATE SEQUENCE statement_runs"), 0) << err_;
        twRVDB_Disconnect(&c, 0, 0, 0);
    }
    ASSERT_EQ(twRVDB_KeptConnectionCount(), 1u);
    {
        twRVDB_Connection c;
        Connect(&c);  // the kept connection, taken back
        twRVDB_Rows rows;
        EXPECT_NE(Exec(&c, "SELECT nextval('statement_runs'), "
                           "pg_terminate_backend(pg_backend_pid())",
                       &rows),
                  0);
        twRVDB_Disconnect(&c, 0, 0, 0);
    }
    twRVDB_SetKeepSeconds(0);
    twRVDB_Connection c;
    Connect(&c);
    twRVDB_Rows rows;
    ASSERT_EQ(Exec(&c, "SELECT last_value, is_called FROM statement_runs", &rows), 0) << err_;
    EXPECT_EQ(rows.rows.at(0).at(0), "1");
    EXPECT_EQ(rows.rows.at(0).at(1), "1");
}

}  // namespace
