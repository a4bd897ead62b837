// twRVDB: the database library the monitor writes its alert rows through,
// and the data-source list and writer the configuration utility uses.
//
// It sits on ODBC (unixODBC's driver manager), so the database is whatever a
// data source names: SQLite through the "SQLite3" driver, PostgreSQL through
// psqlODBC, or any other ODBC driver the administrator installs.
//
// Results follow the library's own convention: 0 is success, any other value
// is one of the twRVDB_Result codes and comes with an error text built from
// the driver's diagnostics. No exception leaves the library.
//
// What the caller passes and gets:
//
//   twRVDB_Connection conn;          // closes itself when it goes out of scope
//   twRVDB_Info info;                // driver details, SQLSTATE of a failure
//   std::string err;                 // error text of a failed call
//   if (twRVDB_Connect(&conn, dsn, user, password, 1, &info, &err) != 0) {
//       log(err); twRVDB_FreeErrorText(&err); return 0;
//   }
//   long rows = 0; twRVDB_Rows result;
//   if (twRVDB_Execute(&conn, sql, 1, 1, &rows, &result, &info, &err, 60) != 0) ...
//   twRVDB_Disconnect(&conn, 0, 0, 0);
//
// Neither the password nor a statement text is ever written to the log; a
// password the driver echoes in a diagnostic is masked in the error text.
//
// Not thread-safe per connection: one connection belongs to one thread at a
// time. Different connections may be used from different threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace twrv::db {
class Connection;
}

enum twRVDB_Result : int {
    TWRVDB_OK = 0,
    TWRVDB_BAD_ARGUMENT = 1,     // a missing slot, an unknown mode, an empty name
    TWRVDB_CONNECT_FAILED = 2,   // the driver manager or the driver refused the connection
    TWRVDB_EXECUTE_FAILED = 3,   // the statement failed while running
    TWRVDB_TIMED_OUT = 4,        // the statement was given up after its time limit
    TWRVDB_NOT_CONNECTED = 5,    // execute on a slot that holds no open connection
    TWRVDB_INSTALLER_FAILED = 6, // the ODBC installer could not list or write data sources
    TWRVDB_INTERNAL = 7,         // allocation failure or an unexpected driver answer
};

// The connection slot. Move-only; an open connection is closed (and an open
// transaction rolled back) when the slot is destroyed or disconnected.
class twRVDB_Connection {
public:
    twRVDB_Connection();
    ~twRVDB_Connection();
    twRVDB_Connection(twRVDB_Connection&&) noexcept;
    twRVDB_Connection& operator=(twRVDB_Connection&&) noexcept;
    twRVDB_Connection(const twRVDB_Connection&) = delete;
    twRVDB_Connection& operator=(const twRVDB_Connection&) = delete;

    bool IsOpen() const;

private:
    friend struct twRVDB_Access;
    std::unique_ptr<twrv::db::Connection> impl_;
};

// The auxiliary slot: what connect learnt about the data source, and the
// diagnostics of the last failed call, for callers that want more than text.
struct twRVDB_Info {
    std::string driverName;    // SQL_DRIVER_NAME, e.g. "psqlodbca.so"
    std::string dbmsName;      // SQL_DBMS_NAME, e.g. "PostgreSQL"
    std::string dbmsVersion;   // SQL_DBMS_VER
    std::string sqlState;      // first SQLSTATE of the last failure, "" after success
    long nativeError = 0;      // its native error code
    bool timedOut = false;     // the last execute was given up after its limit
};

// The second result slot of execute: the rows of a result set as text.
// A NULL column reads as an empty text with its flag in isNull.
struct twRVDB_Rows {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<bool>> isNull;
    bool truncated = false;    // more rows than kMaxRows were returned
    static constexpr std::size_t kMaxRows = 10000;
};

// Opens a connection.
//   dataSource  a data-source name ("AlertDB"), or an ODBC connection string
//               when it contains '=' ("DRIVER=SQLite3;DATABASE=/var/lib/x.db");
//               the logon name and password are then added as UID and PWD.
//   userName, password  the logon; empty for none.
//   autoCommit  1: every statement commits on its own (the monitor's use);
//               0: statements join one transaction, ended by execute's commit
//               flag or rolled back at disconnect.
//   info        filled with the driver and DBMS names (out, may be null).
//   errorText   the error text on failure (out).
// Any connection the slot held before is closed first.
int twRVDB_Connect(twRVDB_Connection* conn, const std::string& dataSource,
                   const std::string& userName, const std::string& password, int autoCommit,
                   twRVDB_Info* info, std::string* errorText);

// Opens a connection as twRVDB_Connect does, within a limit of the caller's:
// the driver is asked to give up the logon after timeLimitSeconds
// (SQL_ATTR_LOGIN_TIMEOUT) and to keep the connection's own requests within
// it (SQL_ATTR_CONNECTION_TIMEOUT, where the driver takes it). For a test of
// a data source that must answer within a few seconds. 0 or less is
// twRVDB_Connect's behaviour (kLoginTimeoutSeconds for the logon only).
int twRVDB_ConnectWithin(twRVDB_Connection* conn, const std::string& dataSource,
                         const std::string& userName, const std::string& password,
                         int autoCommit, twRVDB_Info* info, std::string* errorText,
                         int timeLimitSeconds);

// Runs one statement.
//   collectRows 1: the rows of a result set are read into rows (at most
//               kMaxRows); 0: a result set is discarded.
//   commit      1: outside auto-commit, commit after success and roll back
//               after a failure; 0: leave the transaction open.
//   rowCount    rows the statement changed (SQLRowCount; -1 when unknown).
//   rows        the result set (may be null when collectRows is 0).
//   timeLimitSeconds  the statement's time limit; the driver is asked to keep
//               it and a watchdog cancels the statement when the driver does
//               not. 0 or less means the default of 60 seconds.
int twRVDB_Execute(twRVDB_Connection* conn, const std::string& statement, int collectRows,
                   int commit, long* rowCount, twRVDB_Rows* rows, twRVDB_Info* info,
                   std::string* errorText, int timeLimitSeconds);

// Runs one statement whose values are passed apart from its text: each '?'
// marker of the statement takes the next parameter, bound as text, so no
// value can change what the statement does (quotes, backslashes and
// semicolons arrive in the row as they were). The count of markers must
// equal the count of parameters. Other arguments and results as execute.
int twRVDB_ExecuteWithParameters(twRVDB_Connection* conn, const std::string& statement,
                                 const std::vector<std::string>& parameters, int collectRows,
                                 int commit, long* rowCount, twRVDB_Rows* rows,
                                 twRVDB_Info* info, std::string* errorText,
                                 int timeLimitSeconds);

// Kept connections, as an ODBC connection pool keeps them: with a keep time
// above 0, disconnect keeps a healthy auto-commit connection open for that
// many seconds (at most 3600; at most four are kept), and a connect with the
// same data source, logon name and password takes it back. 0 (the default)
// closes every connection at disconnect and drops the kept ones.
void twRVDB_SetKeepSeconds(int seconds);
// Closes the kept connections whose keep time has run out (cheap when none
// is kept); the caller calls it from time to time.
void twRVDB_CloseIdleConnections();
// Closes every kept connection (at the end of the thread that used them).
void twRVDB_CloseKeptConnections();
std::size_t twRVDB_KeptConnectionCount();

// Releases an error text the library returned (the slot is left empty).
void twRVDB_FreeErrorText(std::string* errorText);

// Closes the connection (or keeps it, see twRVDB_SetKeepSeconds).
//   commit      1: commit an open transaction first; 0: roll it back.
//   reserved1, reserved2  must be 0.
// A slot that holds no connection is left alone and the result is 0.
int twRVDB_Disconnect(twRVDB_Connection* conn, int commit, int reserved1, int reserved2);

// ---- Data sources, for the configuration utility --------------------------

struct twRVDB_DataSource {
    std::string name;          // the data-source name
    std::string driver;        // the driver's description as installed
};

enum twRVDB_Scope : int {
    TWRVDB_SYSTEM = 1,         // $ODBCSYSINI/odbc.ini (/etc/odbc.ini)
    TWRVDB_USER = 2,           // $ODBCINI (~/.odbc.ini)
    TWRVDB_ALL = 3,            // both (listing only)
};

// Lists the data sources of a scope in the order the driver manager returns
// them (SQLDataSources). An empty list is a success.
int twRVDB_ListDataSources(int scope, std::vector<twRVDB_DataSource>* out,
                           std::string* errorText);

// Lists the installed drivers' names (odbcinst.ini sections), for the
// wizard's driver choice.
int twRVDB_ListDrivers(std::vector<std::string>* out, std::string* errorText);

// What the data-source wizard writes.
struct twRVDB_DataSourceSpec {
    std::string name;          // data-source name (checked with SQLValidDSN)
    std::string driver;        // an installed driver's name, e.g. "SQLite3"
    std::string description;   // optional
    // Driver keywords and values, e.g. {"Database", "/var/lib/twrv/alerts.db"}
    // or {"Servername", "db1"}, {"Port", "5432"}. Written in order.
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Writes (creates or replaces) a data source with the ODBC installer API
// (SQLWriteDSNToIni, SQLWritePrivateProfileString) in the system or user
// scope. Names, keywords and values that could break the file's layout
// (line breaks, brackets in names, '=' in keywords) are refused.
int twRVDB_WriteDataSource(const twRVDB_DataSourceSpec& spec, int scope,
                           std::string* errorText);

// Removes a data source (SQLRemoveDSNFromIni). Removing one that does not
// exist is a success.
int twRVDB_RemoveDataSource(const std::string& name, int scope, std::string* errorText);

namespace twrv::db {

// The time-limit seam: while set, every execute uses this limit in place of
// the caller's, and the watchdog gives the driver `grace` beyond it to end
// the statement itself before cancelling it. Tests use a short limit;
// nullopt restores the callers' limits (and the default grace of 1 second).
void SetTimeLimitOverride(std::optional<std::chrono::milliseconds> limit,
                          std::chrono::milliseconds grace = std::chrono::seconds(1));

// Longest error text the library returns; longer diagnostics are cut with
// " ..." at the end.
constexpr std::size_t kMaxErrorText = 1000;

// Time a connect may take before the driver gives up (SQL_ATTR_LOGIN_TIMEOUT).
constexpr int kLoginTimeoutSeconds = 30;

}  // namespace twrv::db
