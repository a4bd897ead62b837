// Connections and statements against a real SQLite database file through
// unixODBC and the SQLite3 driver.
#include "twRVDB/twRVDB.h"

#include <gtest/gtest.h>

#include <chrono>

#include "db_test_env.h"
#include "twRVLog/twRVLog.h"

namespace {

using twrv::dbtest::OdbcConfig;
using twrv::dbtest::TempRoot;

// Checks the twRVDB calls end to end: a test connects, runs statements, then compares the return
// code, rows, error text and info fields with what SQLite should give. Connect and Exec pass the
// same info_ and err_ on, so a test must check these before its next call overwrites them.
// CountRows works on a connection of its own and therefore counts what was committed, not what
// another connection still holds in an open transaction.
constexpr const char* kCreate =
    "CREATE TABLE Tarnwell_Alerts (TimeLogged VARCHAR(30), AlertLevel INTEGER, "
    "Server VARCHAR(255), CheckName VARCHAR(255), AlertText VARCHAR(1000))";

// GoogleTest builds a new object of this class for each test, so every test starts with an empty
// folder and no table; tests that need one run kCreate first.
class SqliteTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so no test runs without the
    // AlertDB entry that Connect relies on.
    void SetUp() override {
        twrv::log::SetSyslogEnabled(false);
        ASSERT_TRUE(odbc_.Ok());
        dbPath_ = root_.Path() + "/alerts.db";
        ASSERT_TRUE(odbc_.AddDsn("AlertDB", "SQLite3", {"Database=" + dbPath_}));
    }
    // The override is set through a free function and outlives the fixture object. Without this
    // reset the 300 ms limit of the watchdog test would also apply to tests run after it.
    void TearDown() override { twrv::db::SetTimeLimitOverride(std::nullopt); }

    // The ASSERT ends this helper, not the calling test: after a failed connect the test is marked
    // failed but goes on with a closed slot.
    void Connect(twRVDB_Connection* conn, int autoCommit = 1) {
        std::string err;
        ASSERT_EQ(twRVDB_Connect(conn, "AlertDB", "", "", autoCommit, &info_, &err), 0) << err;
    }
    // Passing rows switches the third argument from 0 to 1. The affected row count is dropped
    // here, so tests that check it call twRVDB_Execute directly.
    int Exec(twRVDB_Connection* conn, const std::string& sql, twRVDB_Rows* rows = nullptr,
             int commit = 1) {
        long count = 0;
        // Cleared first, so that text found in err_ afterwards belongs to this statement.
        err_.clear();
        return twRVDB_Execute(conn, sql, rows ? 1 : 0, commit, &count, rows, &info_, &err_, 60);
    }
    long CountRows() {
        twRVDB_Connection conn;
        Connect(&conn);
        twRVDB_Rows rows;
        EXPECT_EQ(Exec(&conn, "SELECT COUNT(*) FROM Tarnwell_Alerts", &rows), 0) << err_;
        // -1 marks a query that gave no row, which keeps a failed count apart from an empty
        // table's 0.
        return rows.rows.empty() ? -1 : std::stol(rows.rows[0][0]);
    }

    // Must stay declared before odbc_: members are initialised in declaration order, and odbc_
    // takes its folder from root_. Destruction runs the other way, so the folder goes last.
    TempRoot root_;
    OdbcConfig odbc_{root_.Path()};
    std::string dbPath_;
    twRVDB_Info info_;
    std::string err_;
};

TEST_F(SqliteTest, CreatesInsertsAndReadsRowsBack) {
    twRVDB_Connection conn;
    Connect(&conn);
    EXPECT_TRUE(conn.IsOpen());
    EXPECT_EQ(info_.dbmsName, "SQLite");

    ASSERT_EQ(Exec(&conn, kCreate), 0) << err_;
    long count = 0;
    std::string err;
    ASSERT_EQ(twRVDB_Execute(&conn,
                             "INSERT INTO Tarnwell_Alerts (TimeLogged, AlertLevel, Server, "
                             "CheckName, AlertText) VALUES ('18/12/2026 09:47:10', 4, 'web1', "
                             "'Processor Time', 'over 90 percent')",
                             1, 1, &count, nullptr, &info_, &err, 60),
              0)
        << err;
    EXPECT_EQ(count, 1);
    // SQLite does not enforce the declared VARCHAR(1000), so all 5000 characters are stored.
    ASSERT_EQ(Exec(&conn, "INSERT INTO Tarnwell_Alerts VALUES ('t2', 2, 'web1', NULL, '" +
                              std::string(5000, 'x') + "')"),
              0)
        << err_;

    twRVDB_Rows rows;
    // The descending order fixes the positions checked below: level 4 is row 0, and level 2, with
    // the NULL and the long text, is row 1.
    ASSERT_EQ(Exec(&conn, "SELECT AlertLevel, CheckName, AlertText FROM Tarnwell_Alerts "
                          "ORDER BY AlertLevel DESC",
                   &rows),
              0)
        << err_;
    ASSERT_EQ(rows.columns, (std::vector<std::string>{"AlertLevel", "CheckName", "AlertText"}));
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[0], (std::vector<std::string>{"4", "Processor Time", "over 90 percent"}));
    // A NULL is flagged; a long text arrives whole, read in several pieces.
    EXPECT_TRUE(rows.isNull[1][1]);
    EXPECT_FALSE(rows.isNull[1][2]);
    EXPECT_EQ(rows.rows[1][2], std::string(5000, 'x'));

    EXPECT_EQ(twRVDB_Disconnect(&conn, 0, 0, 0), 0);
    EXPECT_FALSE(conn.IsOpen());
    EXPECT_EQ(CountRows(), 2);  // auto-commit kept both rows
}

TEST_F(SqliteTest, StatementErrorsCarryTheDriverDiagnostics) {
    twRVDB_Connection conn;
    Connect(&conn);
    ASSERT_EQ(Exec(&conn, kCreate), 0) << err_;
    struct Case {
        const char* sql;
        const char* expected;  // part of the driver's own message
    };
    // One case each for a missing table, a misspelt keyword and an unknown column.
    const Case cases[] = {
        {"INSERT INTO NoSuchTable VALUES (1)", "no such table: NoSuchTable"},
        {"INSRT INTO Tarnwell_Alerts VALUES (1)", "syntax error"},
        {"INSERT INTO Tarnwell_Alerts (Nope) VALUES (1)", "no column named Nope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(Exec(&conn, c.sql), TWRVDB_EXECUTE_FAILED);
        EXPECT_NE(err_.find("SQLSTATE "), std::string::npos) << err_;
        EXPECT_NE(err_.find(c.expected), std::string::npos) << err_;
        // An SQLSTATE is five characters long by the ODBC standard.
        EXPECT_EQ(info_.sqlState.size(), 5u);
        EXPECT_FALSE(info_.timedOut);
        twRVDB_FreeErrorText(&err_);
        EXPECT_TRUE(err_.empty());
    }
    // The connection survives its failed statements.
    EXPECT_EQ(Exec(&conn, "INSERT INTO Tarnwell_Alerts (AlertLevel) VALUES (1)"), 0) << err_;
    // A successful statement must also wipe the state that the last failed case left in info_.
    EXPECT_TRUE(info_.sqlState.empty());
}

// Values bound as parameters arrive verbatim, whatever quotes or statement
// text they carry, and cannot run a statement of their own.
TEST_F(SqliteTest, BoundParametersAreStoredVerbatim) {
    twRVDB_Connection conn;
    Connect(&conn);
    ASSERT_EQ(Exec(&conn, kCreate), 0) << err_;
    // The third value would close the literal and drop the table if it were pasted between quotes.
    // The last one is longer than the declared column and tests long input.
    const std::vector<std::string> values = {
        "it's 'quoted' and \"double\"",
        "C:\\temp\\",
        "x'); DROP TABLE Tarnwell_Alerts; --",
        "",
        std::string(6000, 'L'),
    };
    long count = 0;
    for (const std::string& v : values) {
        ASSERT_EQ(twRVDB_ExecuteWithParameters(
                      &conn, "INSERT INTO Tarnwell_Alerts (Server, AlertText) VALUES (?, ?)",
                      {"web1", v}, 0, 1, &count, nullptr, &info_, &err_, 60),
                  0)
            << err_;
        EXPECT_EQ(count, 1);
    }
    twRVDB_Rows rows;
    // SQLite hands out rising rowids here, so sorting by rowid returns the rows in insertion order
    // and row i matches values[i].
    ASSERT_EQ(twRVDB_ExecuteWithParameters(
                  &conn, "SELECT AlertText FROM Tarnwell_Alerts WHERE Server = ? ORDER BY rowid",
                  {"web1"}, 1, 1, &count, &rows, &info_, &err_, 60),
              0)
        << err_;
    ASSERT_EQ(rows.rows.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(rows.rows[i][0], values[i]);

    // One marker with two values is refused as a bad argument, and the message gives both counts.
    EXPECT_EQ(twRVDB_ExecuteWithParameters(&conn, "SELECT ?", {"a", "b"}, 0, 1, &count,
                                           nullptr, &info_, &err_, 60),
              TWRVDB_BAD_ARGUMENT);
    EXPECT_NE(err_.find("1 parameter markers but 2 values"), std::string::npos) << err_;
}

TEST_F(SqliteTest, UnknownDataSourceFailsCleanly) {
    twRVDB_Connection conn;
    std::string err;
    EXPECT_EQ(twRVDB_Connect(&conn, "NoSuchDSN", "user", "secret", 1, &info_, &err),
              TWRVDB_CONNECT_FAILED);
    EXPECT_FALSE(conn.IsOpen());
    EXPECT_NE(err.find("Data source \"NoSuchDSN\""), std::string::npos) << err;
    EXPECT_NE(err.find("IM002"), std::string::npos) << err;
    // IM002 is the ODBC state for a data source name that was not found.
    EXPECT_EQ(info_.sqlState, "IM002");

    // The failed slot refuses statements and disconnects quietly.
    EXPECT_EQ(Exec(&conn, "SELECT 1"), TWRVDB_NOT_CONNECTED);
    // Exec emptied err_ before the call, so this text comes from the refusal itself.
    EXPECT_FALSE(err_.empty());
    EXPECT_EQ(twRVDB_Disconnect(&conn, 0, 0, 0), 0);
}

TEST_F(SqliteTest, RefusesBadArguments) {
    twRVDB_Connection conn;
    std::string err;
    EXPECT_EQ(twRVDB_Connect(nullptr, "AlertDB", "", "", 1, &info_, &err), TWRVDB_BAD_ARGUMENT);
    EXPECT_EQ(twRVDB_Connect(&conn, "", "", "", 1, &info_, &err), TWRVDB_BAD_ARGUMENT);
    EXPECT_EQ(twRVDB_Connect(&conn, "AlertDB", "", "", 2, &info_, &err), TWRVDB_BAD_ARGUMENT);
    // The explicit length keeps the embedded NUL: 5 + 1 + 2 = 8 characters. Built from the bare
    // literal, the string would end at "Alert".
    EXPECT_EQ(twRVDB_Connect(&conn, std::string("Alert\0DB", 8), "", "", 1, &info_, &err),
              TWRVDB_BAD_ARGUMENT);
    EXPECT_FALSE(err.empty());

    Connect(&conn);
    EXPECT_EQ(Exec(&conn, ""), TWRVDB_BAD_ARGUMENT);
    // 9 characters, the NUL and 12 more make 22. A C-style reader would stop after the first
    // statement, so the whole text is refused.
    EXPECT_EQ(Exec(&conn, std::string("SELECT 1;\0DROP TABLE x", 22)), TWRVDB_BAD_ARGUMENT);
    long count = 0;
    EXPECT_EQ(twRVDB_Execute(&conn, "SELECT 1", 2, 1, &count, nullptr, &info_, &err, 60),
              TWRVDB_BAD_ARGUMENT);
    EXPECT_EQ(twRVDB_Disconnect(&conn, 0, 1, 0), TWRVDB_BAD_ARGUMENT);
    EXPECT_TRUE(conn.IsOpen());  // a refused disconnect leaves the connection alone
    EXPECT_EQ(twRVDB_Disconnect(&conn, 0, 0, 0), 0);
}

// Outside auto-commit, rows survive only a commit: by execute's flag or by
// disconnect's; a plain disconnect rolls back.
TEST_F(SqliteTest, ManualCommitKeepsOnlyCommittedRows) {
    {
        // The scope ends this connection before the cases start. It uses auto-commit, so the table
        // stays.
        twRVDB_Connection conn;
        Connect(&conn);
        ASSERT_EQ(Exec(&conn, kCreate), 0) << err_;
    }
    struct Case {
        int executeCommit;
        int disconnectCommit;
        long rowsAfter;
    };
    // The cases share one file, so rowsAfter is a running total: no commit leaves 0, a commit by
    // execute makes 1, and a commit by disconnect makes 2.
    const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.executeCommit << "/" << c.disconnectCommit);
        twRVDB_Connection conn;
        Connect(&conn, 0);
        ASSERT_EQ(Exec(&conn, "INSERT INTO Tarnwell_Alerts (AlertLevel) VALUES (1)", nullptr,
                       c.executeCommit),
                  0)
            << err_;
        ASSERT_EQ(twRVDB_Disconnect(&conn, c.disconnectCommit, 0, 0), 0);
        EXPECT_EQ(CountRows(), c.rowsAfter);
    }
    // A slot that goes out of scope with an open transaction rolls it back.
    {
        twRVDB_Connection conn;
        Connect(&conn, 0);
        ASSERT_EQ(Exec(&conn, "INSERT INTO Tarnwell_Alerts (AlertLevel) VALUES (1)", nullptr, 0),
                  0);
    }
    // Still the 2 rows of the cases above; the third insert that was never committed adds nothing.
    EXPECT_EQ(CountRows(), 2);
}

TEST_F(SqliteTest, ConnectsWithAConnectionString) {
    twRVDB_Connection conn;
    std::string err;
    // In a connection string a semicolon separates attributes and a closing brace ends a quoted
    // value, so this password tests that it is quoted before being added.
    ASSERT_EQ(twRVDB_Connect(&conn, "DRIVER=SQLite3;DATABASE=" + dbPath_, "someone", "p;w}d", 1,
                             &info_, &err),
              0)
        << err;
    ASSERT_EQ(Exec(&conn, kCreate), 0) << err_;
    twRVDB_Disconnect(&conn, 0, 0, 0);
    EXPECT_EQ(CountRows(), 0);  // the same file the DSN names
}

// The SQLite3 driver does not stop a statement at its query timeout; the
// watchdog cancels it. A statement that never ends is given up after the
// (shortened) limit, and the connection stays usable.
TEST_F(SqliteTest, RunawayStatementIsCancelledByTheWatchdog) {
    // Has to be set before the statement starts. The first value is the limit quoted in the
    // message below, and it takes the place of the 60 that Exec passes.
    twrv::db::SetTimeLimitOverride(std::chrono::milliseconds(300),
                                   std::chrono::milliseconds(200));
    twRVDB_Connection conn;
    Connect(&conn);
    const auto start = std::chrono::steady_clock::now();
    // The recursion has no end condition and COUNT(*) needs every row, so the statement never
    // produces a result by itself.
    EXPECT_EQ(Exec(&conn,
                   "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                   "SELECT COUNT(*) FROM c"),
              TWRVDB_TIMED_OUT);
    const auto took = std::chrono::steady_clock::now() - start;
    // Far above the 300 ms limit to allow for a slow machine, yet enough to show that the
    // statement was stopped.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(info_.timedOut);
    EXPECT_NE(err_.find("did not complete within 300 ms"), std::string::npos) << err_;

    twRVDB_Rows rows;
    EXPECT_EQ(Exec(&conn, "SELECT 42", &rows), 0) << err_;
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0][0], "42");
}

}  // namespace
