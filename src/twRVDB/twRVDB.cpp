// Connections and statements: connect, execute with a time limit, disconnect.
//
// Every connection has its own ODBC environment, so connections on different
// threads share no handle. A statement handle is allocated per execute and
// freed after it, so no cursor or attribute of one alert's statement can leak
// into the next.
//
// The time limit is asked of the driver (SQL_ATTR_QUERY_TIMEOUT) and backed by
// a watchdog thread that calls SQLCancel when the statement is still running a
// grace period after the limit: some drivers ignore the attribute, and
// SQLCancel from another thread is ODBC's way to stop a running statement.
// The watchdog lives exactly as long as one execute.
//
// Kept connections: when the caller has asked for it (twRVDB_SetKeepSeconds),
// a healthy auto-commit connection handed to disconnect is kept open for that
// long, and a connect with the same data source, logon name and password
// takes it back instead of opening a new one, as an ODBC connection pool
// does. A connection whose statement failed or timed out is never kept. A
// kept connection the server has closed meanwhile is found before its first
// statement, by a trivial probe statement: when the probe finds it closed, a
// new connection is opened and the statement runs there. A statement itself
// is never run twice: one that fails during or after its execute may have
// reached the server (an INSERT may have stored its row), so it is reported
// as failed, not repeated.
#include "twRVDB/twRVDB.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <thread>

#include "platform/clock.h"
#include "twRVDB/odbc_handle.h"
#include "twRVLog/twRVLog.h"

namespace twrv::db {
namespace {

constexpr const char* kModule = "twRVDB";
constexpr int kDefaultTimeLimitSeconds = 60;

struct TimeLimitSeam {
    std::mutex mutex;
    std::optional<std::chrono::milliseconds> limit;
    std::chrono::milliseconds grace{std::chrono::seconds(1)};
};

TimeLimitSeam& Seam() {
    static TimeLimitSeam seam;
    return seam;
}

std::string LimitText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) {
        const long long s = limit.count() / 1000;
        return std::to_string(s) + (s == 1 ? " second" : " seconds");
    }
    return std::to_string(limit.count()) + " ms";
}

std::string Text(const SQLCHAR* buf, SQLSMALLINT len, std::size_t cap) {
    std::size_t n = len < 0 ? 0 : static_cast<std::size_t>(len);
    if (n > cap) n = cap;
    return std::string(reinterpret_cast<const char*>(buf), n);
}

std::string GetInfoText(SQLHDBC dbc, SQLUSMALLINT what) {
    SQLCHAR buf[256] = {};
    SQLSMALLINT len = 0;
    if (!Succeeded(twrv::db::Odbc().SQLGetInfo(dbc, what, buf, sizeof(buf), &len))) return {};
    return Text(buf, len, sizeof(buf) - 1);
}

bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// A connection-string value in braces, so that ';' or '=' in a logon name or
// password cannot add keywords of its own.
std::string Braced(const std::string& value) {
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
    return out;
}

void SetFailure(twRVDB_Info* info, std::string* errorText, std::string text,
                const Diagnostics* diag, bool timedOut = false) {
    if (info) {
        info->sqlState = diag ? diag->firstState : std::string();
        info->nativeError = diag ? diag->firstNative : 0;
        info->timedOut = timedOut;
    }
    if (errorText) *errorText = CutErrorText(std::move(text));
}

void ClearFailure(twRVDB_Info* info, std::string* errorText) {
    if (info) {
        info->sqlState.clear();
        info->nativeError = 0;
        info->timedOut = false;
    }
    if (errorText) errorText->clear();
}

// Cancels a running statement when it outlives its deadline. Stop() (or the
// destructor) ends the thread at once when the statement finished in time.
class Watchdog {
public:
    Watchdog(SQLHSTMT stmt, std::chrono::steady_clock::time_point deadline)
        : stmt_(stmt), thread_([this, deadline] { Run(deadline); }) {}
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() { Stop(); }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    bool Fired() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

private:
    void Run(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (cv_.wait_until(lock, deadline, [this] { return done_; })) return;
        // Still under the lock: Stop() cannot return (and the statement
        // handle cannot be freed) while the cancel is on its way.
        fired_ = true;
        twrv::db::Odbc().SQLCancel(stmt_);
    }

    SQLHSTMT stmt_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// Reads one column of the current row as text, in pieces when it is long.
SQLRETURN ReadColumn(SQLHSTMT stmt, SQLUSMALLINT col, std::string* out, bool* isNull) {
    out->clear();
    *isNull = false;
    char buf[1024];
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN rc = twrv::db::Odbc().SQLGetData(stmt, col, SQL_C_CHAR, buf, sizeof(buf), &ind);
        if (rc == SQL_NO_DATA) return SQL_SUCCESS;
        if (!Succeeded(rc)) return rc;
        if (ind == SQL_NULL_DATA) {
            *isNull = true;
            return SQL_SUCCESS;
        }
        // A piece fills the buffer but its terminator when more data follows
        // (or its length is unknown); otherwise ind is the remaining length.
        std::size_t n;
        if (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof(buf)))
            n = sizeof(buf) - 1;
        else
            n = static_cast<std::size_t>(ind);
        out->append(buf, n);
        if (rc == SQL_SUCCESS) return SQL_SUCCESS;
    }
}

SQLRETURN CollectRows(SQLHSTMT stmt, SQLSMALLINT cols, twRVDB_Rows* rows) {
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
        SQLCHAR name[256] = {};
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        const SQLRETURN rc = twrv::db::Odbc().SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(c), name,
                                            sizeof(name), &nameLen, &type, &size, &digits,
                                            &nullable);
        if (!Succeeded(rc)) return rc;
        rows->columns.push_back(Text(name, nameLen, sizeof(name) - 1));
    }
    for (;;) {
        const SQLRETURN rc = twrv::db::Odbc().SQLFetch(stmt);
        if (rc == SQL_NO_DATA) return SQL_SUCCESS;
        if (!Succeeded(rc)) return rc;
        if (rows->rows.size() >= twRVDB_Rows::kMaxRows) {
            rows->truncated = true;
            return SQL_SUCCESS;
        }
        std::vector<std::string> row(static_cast<std::size_t>(cols));
        std::vector<bool> nulls(static_cast<std::size_t>(cols));
        for (SQLSMALLINT c = 1; c <= cols; ++c) {
            bool isNull = false;
            const SQLRETURN crc = ReadColumn(stmt, static_cast<SQLUSMALLINT>(c),
                                             &row[static_cast<std::size_t>(c - 1)], &isNull);
            if (!Succeeded(crc)) return crc;
            nulls[static_cast<std::size_t>(c - 1)] = isNull;
        }
        rows->rows.push_back(std::move(row));
        rows->isNull.push_back(std::move(nulls));
    }
}

}  // namespace

// One open connection. Members are destroyed in reverse order: the
// connection handle before its environment.
class Connection {
public:
    OdbcHandle env;
    OdbcHandle dbc;
    std::string dataSourceLabel;  // for log lines: a DSN name, never a connection string
    bool connected = false;
    bool autoCommit = true;
    // What it was opened with: the key of a kept connection and what a new
    // connection after a broken kept one needs. The password is wiped.
    std::string dataSource, userName, password;
    std::string driverName, dbmsName, dbmsVersion;
    bool healthy = true;  // no statement failed on it
    bool reused = false;  // taken back from the kept connections, not yet used

    ~Connection() {
        Close(false);
        Wipe(password);
    }

    static void Wipe(std::string& s) {
        std::fill(s.begin(), s.end(), '\0');
        s.clear();
    }

    // Ends an open transaction, disconnects and frees the handles. The
    // result is the disconnect's; the handles are freed in every case.
    SQLRETURN Close(bool commit, Diagnostics* diag = nullptr) {
        SQLRETURN rc = SQL_SUCCESS;
        if (connected) {
            if (!autoCommit) {
                const SQLRETURN end = twrv::db::Odbc().SQLEndTran(SQL_HANDLE_DBC, dbc.Get(),
                                                 commit ? SQL_COMMIT : SQL_ROLLBACK);
                if (!Succeeded(end)) {
                    rc = end;
                    if (diag) *diag = ReadDiagnostics(SQL_HANDLE_DBC, dbc.Get());
                }
            }
            const SQLRETURN disc = twrv::db::Odbc().SQLDisconnect(dbc.Get());
            if (!Succeeded(disc) && Succeeded(rc)) {
                rc = disc;
                if (diag) *diag = ReadDiagnostics(SQL_HANDLE_DBC, dbc.Get());
            }
            connected = false;
        }
        dbc.Reset();
        env.Reset();
        return rc;
    }
};

namespace {

// A kept connection and the tick it was kept at, oldest first.
using IdleList = std::list<std::pair<std::unique_ptr<Connection>, uint32_t>>;

// Connections kept open between a disconnect and the next connect.
struct KeptConnections {
    std::mutex mutex;
    uint32_t keepMs = 0;
    IdleList idle;
    static constexpr std::size_t kMaxIdle = 4;
};

KeptConnections& Kept() {
    static KeptConnections k;
    return k;
}

uint32_t NowMs() { return twrv::platform::GetClock().TickMs(); }

bool SameLogon(const Connection& c, const std::string& dataSource, const std::string& userName,
               const std::string& password) {
    return c.dataSource == dataSource && c.userName == userName && c.password == password;
}

// Moves the connections whose keep time has run out to out; the caller
// holds the lock and closes them after releasing it (a disconnect may wait
// on the network).
void TakeExpired(KeptConnections& k, IdleList& out) {
    const uint32_t now = NowMs();
    for (auto it = k.idle.begin(); it != k.idle.end();) {
        const auto next = std::next(it);
        if (now - it->second > k.keepMs) out.splice(out.end(), k.idle, it);
        it = next;
    }
}

bool Dead(const Connection& c) {
    SQLUINTEGER dead = SQL_CD_FALSE;
    return Succeeded(twrv::db::Odbc().SQLGetConnectAttr(c.dbc.Get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
           dead == SQL_CD_TRUE;
}

// Takes back a kept connection with this logon, or null.
std::unique_ptr<Connection> TakeKept(const std::string& dataSource, const std::string& userName,
                                     const std::string& password) {
    IdleList expired;
    std::unique_ptr<Connection> found;
    {
        KeptConnections& k = Kept();
        std::lock_guard<std::mutex> lock(k.mutex);
        if (k.keepMs == 0) return nullptr;
        TakeExpired(k, expired);
        for (auto it = k.idle.begin(); it != k.idle.end(); ++it) {
            if (SameLogon(*it->first, dataSource, userName, password)) {
                found = std::move(it->first);
                k.idle.erase(it);
                break;
            }
        }
    }
    expired.clear();  // closed outside the lock
    if (found && Dead(*found)) found.reset();
    return found;
}

// Keeps a connection the caller is done with; false when it is not kept.
bool Keep(std::unique_ptr<Connection>& c) {
    if (!c || !c->connected || !c->autoCommit || !c->healthy) return false;
    IdleList dropped;
    {
        KeptConnections& k = Kept();
        std::lock_guard<std::mutex> lock(k.mutex);
        if (k.keepMs == 0) return false;
        for (auto it = k.idle.begin(); it != k.idle.end();) {
            const auto next = std::next(it);
            if (SameLogon(*it->first, c->dataSource, c->userName, c->password))
                dropped.splice(dropped.end(), k.idle, it);
            it = next;
        }
        while (k.idle.size() >= KeptConnections::kMaxIdle)
            dropped.splice(dropped.end(), k.idle, k.idle.begin());
        c->reused = false;
        k.idle.emplace_back(std::move(c), NowMs());
    }
    return true;
}

}  // namespace

void SetTimeLimitOverride(std::optional<std::chrono::milliseconds> limit,
                          std::chrono::milliseconds grace) {
    std::lock_guard<std::mutex> lock(Seam().mutex);
    Seam().limit = limit;
    Seam().grace = limit ? grace : std::chrono::milliseconds(std::chrono::seconds(1));
}

}  // namespace twrv::db

using twrv::db::Connection;
using twrv::db::Diagnostics;
using twrv::db::Succeeded;

struct twRVDB_Access {
    static std::unique_ptr<Connection>& Impl(twRVDB_Connection& c) { return c.impl_; }
};

twRVDB_Connection::twRVDB_Connection() = default;
twRVDB_Connection::~twRVDB_Connection() = default;
twRVDB_Connection::twRVDB_Connection(twRVDB_Connection&&) noexcept = default;
twRVDB_Connection& twRVDB_Connection::operator=(twRVDB_Connection&&) noexcept = default;
bool twRVDB_Connection::IsOpen() const { return impl_ && impl_->connected; }

namespace {

// One connect as the caller asked for it. The flag arrives as the API's
// integer and is held as a bool once it is known to be 0 or 1.
struct ConnectRequest {
    ConnectRequest(const std::string& source, const std::string& user, const std::string& pw,
                   int autoCommitFlag, twRVDB_Info* infoOut, std::string* errorOut,
                   int timeLimit)
        : dataSource(source),
          userName(user),
          password(pw),
          autoCommit(autoCommitFlag == 1),
          flagsValid(autoCommitFlag == 0 || autoCommitFlag == 1),
          info(infoOut),
          errorText(errorOut),
          timeLimitSeconds(timeLimit) {}

    const std::string& dataSource;
    const std::string& userName;
    const std::string& password;
    bool autoCommit;
    bool flagsValid;
    twRVDB_Info* info;
    std::string* errorText;
    int timeLimitSeconds;
    // A connection string ("KEY=value;...") rather than a data source name.
    bool IsConnectionString() const { return dataSource.find('=') != std::string::npos; }
};

void CopyServerInfo(const Connection& c, twRVDB_Info* info) {
    if (!info) return;
    info->driverName = c.driverName;
    info->dbmsName = c.dbmsName;
    info->dbmsVersion = c.dbmsVersion;
}

// The kept connection with the same logon, for an auto-commit connect.
std::unique_ptr<Connection> TakeBackKept(const ConnectRequest& req) {
    if (!req.autoCommit) return nullptr;
    auto kept = twrv::db::TakeKept(req.dataSource, req.userName, req.password);
    if (!kept) return nullptr;
    kept->reused = true;
    CopyServerInfo(*kept, req.info);
    twRVLog_Write(5, 0, nullptr, twrv::db::kModule, "twRVDB_Connect", "ss",
                  "Took back the kept connection to ", kept->dataSourceLabel);
    return kept;
}

// The connection's handles and time limits; null (with the failure set)
// when the driver manager cannot allocate them.
std::unique_ptr<Connection> NewConnection(const ConnectRequest& req, const std::string& label) {
    using namespace twrv::db;
    auto c = std::make_unique<Connection>();
    c->dataSource = req.dataSource;
    c->userName = req.userName;
    c->password = req.password;
    c->dataSourceLabel =
        req.IsConnectionString() ? std::string("(connection string)") : req.dataSource;
    c->autoCommit = req.autoCommit;
    c->env = AllocEnvironment();
    c->dbc = AllocChild(SQL_HANDLE_DBC, c->env);
    if (!c->dbc) {
        SetFailure(req.info, req.errorText,
                   label + ": the ODBC driver manager could not allocate a connection.", nullptr);
        return nullptr;
    }
    // A caller's own limit also bounds the requests of the connection
    // itself; a driver that does not take that attribute just refuses it.
    const SQLULEN loginLimit = static_cast<SQLULEN>(
        req.timeLimitSeconds > 0 ? req.timeLimitSeconds : kLoginTimeoutSeconds);
    twrv::db::Odbc().SQLSetConnectAttr(c->dbc.Get(), SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(loginLimit), SQL_IS_UINTEGER);
    if (req.timeLimitSeconds > 0)
        twrv::db::Odbc().SQLSetConnectAttr(c->dbc.Get(), SQL_ATTR_CONNECTION_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(loginLimit), SQL_IS_UINTEGER);
    return c;
}

// Logs on with the connection string or the data source name; every copy of
// the password is wiped after the call.
SQLRETURN LogOn(Connection& c, const ConnectRequest& req) {
    using namespace twrv::db;
    const std::string& userName = req.userName;
    const std::string& password = req.password;
    SQLRETURN rc;
    if (req.IsConnectionString()) {
        // The logon fields go first: for a repeated keyword the first one wins.
        std::string cs;
        if (!userName.empty()) cs += "UID=" + Braced(userName) + ";";
        if (!password.empty()) cs += "PWD=" + Braced(password) + ";";
        cs += req.dataSource;
        std::vector<SQLCHAR> in(cs.begin(), cs.end());
        in.push_back(0);
        SQLCHAR out[1024];
        SQLSMALLINT outLen = 0;
        rc = twrv::db::Odbc().SQLDriverConnect(c.dbc.Get(), nullptr, in.data(), SQL_NTS, out, sizeof(out),
                              &outLen, SQL_DRIVER_NOPROMPT);
        // The completed string holds the password: wipe both copies.
        std::fill(in.begin(), in.end(), SQLCHAR{0});
        std::fill(std::begin(out), std::end(out), SQLCHAR{0});
        std::fill(cs.begin(), cs.end(), '\0');
    } else {
        std::vector<SQLCHAR> dsn(req.dataSource.begin(), req.dataSource.end());
        std::vector<SQLCHAR> uid(userName.begin(), userName.end());
        std::vector<SQLCHAR> pwd(password.begin(), password.end());
        dsn.push_back(0);
        uid.push_back(0);
        pwd.push_back(0);
        rc = twrv::db::Odbc().SQLConnect(c.dbc.Get(), dsn.data(), SQL_NTS, uid.data(), SQL_NTS, pwd.data(),
                        SQL_NTS);
        std::fill(pwd.begin(), pwd.end(), SQLCHAR{0});
    }
    return rc;
}

// After the logon: transactions for a connection without auto-commit, and
// what the server is. A failure is set and returned.
int FinishConnection(Connection& c, const ConnectRequest& req, const std::string& label) {
    using namespace twrv::db;
    if (!c.autoCommit &&
        !Succeeded(twrv::db::Odbc().SQLSetConnectAttr(c.dbc.Get(), SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                     SQL_IS_UINTEGER))) {
        Diagnostics d = ReadDiagnostics(SQL_HANDLE_DBC, c.dbc.Get());
        SetFailure(req.info, req.errorText, label + ": transactions are not supported: " + d.text,
                   &d);
        return TWRVDB_CONNECT_FAILED;
    }
    c.driverName = GetInfoText(c.dbc.Get(), SQL_DRIVER_NAME);
    c.dbmsName = GetInfoText(c.dbc.Get(), SQL_DBMS_NAME);
    c.dbmsVersion = GetInfoText(c.dbc.Get(), SQL_DBMS_VER);
    CopyServerInfo(c, req.info);
    return TWRVDB_OK;
}

int ConnectImpl(twRVDB_Connection* conn, const ConnectRequest& req) {
    using namespace twrv::db;
    auto& slot = twRVDB_Access::Impl(*conn);
    slot.reset();  // a slot reused for a new connection closes the old one
    if (req.info) *req.info = twRVDB_Info{};
    ClearFailure(req.info, req.errorText);

    if (req.dataSource.empty() || !req.flagsValid || HasNul(req.dataSource) ||
        HasNul(req.userName) || HasNul(req.password)) {
        SetFailure(req.info, req.errorText,
                   req.dataSource.empty() ? "No data source name was given."
                                          : "Invalid connection arguments.",
                   nullptr);
        return TWRVDB_BAD_ARGUMENT;
    }
    if (auto kept = TakeBackKept(req)) {
        slot = std::move(kept);
        return TWRVDB_OK;
    }
    const std::string label = req.IsConnectionString()
                                  ? std::string("Connection")
                                  : "Data source \"" + req.dataSource + "\"";

    std::string unavailable;
    if (!OdbcAvailable(&unavailable)) {
        SetFailure(req.info, req.errorText, label + ": " + unavailable + ".", nullptr);
        return TWRVDB_CONNECT_FAILED;
    }
    auto c = NewConnection(req, label);
    if (!c) return TWRVDB_INTERNAL;
    const SQLRETURN rc = LogOn(*c, req);
    if (!Succeeded(rc)) {
        Diagnostics d = ReadDiagnostics(SQL_HANDLE_DBC, c->dbc.Get());
        std::string text = label + ": " +
                           (d.empty() ? std::string("the driver gave no reason.") : d.text);
        text = MaskSecret(std::move(text), req.password);
        twRVLog_Write(5, 0, nullptr, kModule, "twRVDB_Connect", "ss",
                      "Connect failed: ", MaskSecret(d.firstState, req.password));
        SetFailure(req.info, req.errorText, std::move(text), &d);
        return TWRVDB_CONNECT_FAILED;
    }
    c->connected = true;
    if (const int r = FinishConnection(*c, req, label); r != TWRVDB_OK) return r;
    twRVLog_Write(5, 0, nullptr, kModule, "twRVDB_Connect", "ss", "Connected to ",
                  c->dataSourceLabel);
    slot = std::move(c);
    return TWRVDB_OK;
}

// Binds the parameters of a prepared statement as text. The buffers are the
// caller's strings and lengths, which outlive the execute.
SQLRETURN BindParameters(SQLHSTMT stmt, const std::vector<std::string>& params,
                         std::vector<SQLLEN>* lengths) {
    lengths->assign(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::string& p = params[i];
        (*lengths)[i] = static_cast<SQLLEN>(p.size());
        // Long texts go as LONGVARCHAR: some drivers cap VARCHAR parameters.
        const SQLSMALLINT sqlType = p.size() > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR;
        const SQLRETURN rc = twrv::db::Odbc().SQLBindParameter(
            stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, sqlType,
            p.empty() ? 1 : p.size(), 0, const_cast<char*>(p.data()),
            static_cast<SQLLEN>(p.size()), &(*lengths)[i]);
        if (!Succeeded(rc)) return rc;
    }
    return SQL_SUCCESS;
}

// The time limit of a statement (and the watchdog's grace after it).
std::chrono::milliseconds StatementLimit(int timeLimitSeconds, std::chrono::milliseconds& grace) {
    using namespace twrv::db;
    std::chrono::milliseconds limit{std::chrono::seconds(
        timeLimitSeconds > 0 ? timeLimitSeconds : kDefaultTimeLimitSeconds)};
    std::lock_guard<std::mutex> lock(Seam().mutex);
    if (Seam().limit) limit = *Seam().limit;
    grace = Seam().grace;
    return limit;
}

// Whether a connection taken back from the kept ones still reaches its
// server: a trivial statement, bounded like any other. Only a connection
// error (SQLSTATE class 08, or the driver marking the connection dead) or
// no answer in time counts as closed; a server that refuses the probe's
// syntax has answered all the same.
bool KeptConnectionAnswers(Connection& c, int timeLimitSeconds) {
    using namespace twrv::db;
    if (Dead(c)) return false;
    OdbcHandle stmt = AllocChild(SQL_HANDLE_STMT, c.dbc);
    if (!stmt) return !Dead(c);
    std::chrono::milliseconds grace;
    const std::chrono::milliseconds limit = StatementLimit(timeLimitSeconds, grace);
    const SQLULEN driverSeconds = static_cast<SQLULEN>((limit.count() + 999) / 1000);
    twrv::db::Odbc().SQLSetStmtAttr(stmt.Get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(driverSeconds),
                   SQL_IS_UINTEGER);
    SQLCHAR probe[] = "SELECT 1";
    SQLRETURN rc;
    bool fired;
    {
        Watchdog watchdog(stmt.Get(), std::chrono::steady_clock::now() + limit + grace);
        rc = twrv::db::Odbc().SQLExecDirect(stmt.Get(), probe, SQL_NTS);
        watchdog.Stop();
        fired = watchdog.Fired();
    }
    if (Succeeded(rc)) return true;
    const Diagnostics d = ReadDiagnostics(SQL_HANDLE_STMT, stmt.Get());
    return !fired && d.firstState.rfind("08", 0) != 0 && !Dead(c);
}

// One statement as the caller asked for it. The flags arrive as the API's
// integers and are held as bools once they are known to be 0 or 1.
struct StatementRequest {
    StatementRequest(const std::string& text, const std::vector<std::string>* parameters,
                     int collectRowsFlag, int commitFlag, long* rowCountOut,
                     twRVDB_Rows* rowsOut, twRVDB_Info* infoOut, std::string* errorOut,
                     int timeLimit)
        : statement(text),
          params(parameters),
          collectRows(collectRowsFlag == 1),
          commit(commitFlag == 1),
          flagsValid((collectRowsFlag == 0 || collectRowsFlag == 1) &&
                     (commitFlag == 0 || commitFlag == 1)),
          rowCount(rowCountOut),
          rows(rowsOut),
          info(infoOut),
          errorText(errorOut),
          timeLimitSeconds(timeLimit) {}

    const std::string& statement;
    const std::vector<std::string>* params;  // null: run directly, unprepared
    bool collectRows;
    bool commit;
    bool flagsValid;
    long* rowCount;
    twRVDB_Rows* rows;
    twRVDB_Info* info;
    std::string* errorText;
    int timeLimitSeconds;
};

// Prepares the statement and binds its parameters; a failure is set and
// returned.
int PrepareAndBind(SQLHSTMT stmt, std::vector<SQLCHAR>& text, const StatementRequest& req,
                   std::vector<SQLLEN>& lengths) {
    using namespace twrv::db;
    SQLRETURN prc = twrv::db::Odbc().SQLPrepare(stmt, text.data(), SQL_NTS);
    SQLSMALLINT markers = 0;
    if (Succeeded(prc)) prc = twrv::db::Odbc().SQLNumParams(stmt, &markers);
    if (Succeeded(prc) && static_cast<std::size_t>(markers) != req.params->size()) {
        SetFailure(req.info, req.errorText,
                   "The statement has " + std::to_string(markers) +
                       " parameter markers but " + std::to_string(req.params->size()) +
                       " values were given.",
                   nullptr);
        return TWRVDB_BAD_ARGUMENT;
    }
    if (Succeeded(prc)) prc = BindParameters(stmt, *req.params, &lengths);
    if (!Succeeded(prc)) {
        Diagnostics d = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
        SetFailure(req.info, req.errorText,
                   d.empty() ? std::string("The statement was refused.") : d.text, &d);
        return TWRVDB_EXECUTE_FAILED;
    }
    return TWRVDB_OK;
}

// Executes the statement (and collects its rows when asked) under the
// watchdog; fired tells whether the watchdog cancelled it.
SQLRETURN ExecuteWatched(SQLHSTMT stmt, std::vector<SQLCHAR>& text, const StatementRequest& req,
                         std::chrono::steady_clock::time_point deadline, bool& fired) {
    using namespace twrv::db;
    Watchdog watchdog(stmt, deadline);
    SQLRETURN rc = req.params ? twrv::db::Odbc().SQLExecute(stmt) : twrv::db::Odbc().SQLExecDirect(stmt, text.data(), SQL_NTS);
    if (rc == SQL_NO_DATA) rc = SQL_SUCCESS;  // a searched UPDATE/DELETE that hit no row
    if (Succeeded(rc)) {
        SQLSMALLINT cols = 0;
        if (Succeeded(twrv::db::Odbc().SQLNumResultCols(stmt, &cols)) && cols > 0 && req.collectRows &&
            req.rows) {
            rc = CollectRows(stmt, cols, req.rows);
        }
    }
    watchdog.Stop();
    fired = watchdog.Fired();
    return rc;
}

// A statement that failed or ran out of time: its transaction rolled back
// and the failure set.
int StatementFailed(Connection& c, SQLHSTMT stmt, const StatementRequest& req,
                    std::chrono::milliseconds limit, bool fired) {
    using namespace twrv::db;
    Diagnostics d = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
    // HYT00 is ODBC's "timeout expired"; 57014 is PostgreSQL's cancel of
    // a statement that ran past statement_timeout.
    const bool timedOut = fired || d.HasState("HYT00") || d.HasState("57014");
    if (c.autoCommit == false && req.commit)
        twrv::db::Odbc().SQLEndTran(SQL_HANDLE_DBC, c.dbc.Get(), SQL_ROLLBACK);
    if (timedOut) {
        std::string msg = "The statement did not complete within " + LimitText(limit) +
                          " and was cancelled.";
        if (!d.empty()) msg += " " + d.text;
        twRVLog_Write(2, 0, nullptr, kModule, "twRVDB_Execute", "ss",
                      "Statement given up after its time limit on ", c.dataSourceLabel);
        SetFailure(req.info, req.errorText, std::move(msg), &d, true);
        return TWRVDB_TIMED_OUT;
    }
    SetFailure(req.info, req.errorText,
               d.empty() ? std::string("The statement failed; the driver gave no reason.")
                         : d.text,
               &d);
    return TWRVDB_EXECUTE_FAILED;
}

// A statement that ran: its row count, and its commit when asked.
int StatementDone(Connection& c, SQLHSTMT stmt, const StatementRequest& req) {
    using namespace twrv::db;
    if (req.rowCount) {
        SQLLEN n = -1;
        if (Succeeded(twrv::db::Odbc().SQLRowCount(stmt, &n))) *req.rowCount = static_cast<long>(n);
    }
    if (!c.autoCommit && req.commit) {
        if (!Succeeded(twrv::db::Odbc().SQLEndTran(SQL_HANDLE_DBC, c.dbc.Get(), SQL_COMMIT))) {
            Diagnostics d = ReadDiagnostics(SQL_HANDLE_DBC, c.dbc.Get());
            SetFailure(req.info, req.errorText,
                       "The statement ran but its commit failed: " + d.text, &d);
            return TWRVDB_EXECUTE_FAILED;
        }
    }
    return TWRVDB_OK;
}

int RunStatement(twRVDB_Connection* conn, const StatementRequest& req) {
    using namespace twrv::db;
    ClearFailure(req.info, req.errorText);
    if (req.rowCount) *req.rowCount = -1;
    if (req.rows) *req.rows = twRVDB_Rows{};
    if (!req.flagsValid || req.statement.empty() || HasNul(req.statement) ||
        (req.params && std::any_of(req.params->begin(), req.params->end(), HasNul))) {
        SetFailure(req.info, req.errorText,
                   req.statement.empty() ? "No statement was given."
                                         : "Invalid statement arguments.",
                   nullptr);
        return TWRVDB_BAD_ARGUMENT;
    }
    Connection* c = twRVDB_Access::Impl(*conn).get();
    if (!c || !c->connected) {
        SetFailure(req.info, req.errorText, "The database connection is not open.", nullptr);
        return TWRVDB_NOT_CONNECTED;
    }

    std::chrono::milliseconds grace;
    const std::chrono::milliseconds limit = StatementLimit(req.timeLimitSeconds, grace);

    OdbcHandle stmt = AllocChild(SQL_HANDLE_STMT, c->dbc);
    if (!stmt) {
        Diagnostics d = ReadDiagnostics(SQL_HANDLE_DBC, c->dbc.Get());
        SetFailure(req.info, req.errorText, "Unable to allocate a statement: " + d.text, &d);
        return TWRVDB_INTERNAL;
    }
    // The driver's own limit is in whole seconds, rounded up.
    const SQLULEN driverSeconds = static_cast<SQLULEN>((limit.count() + 999) / 1000);
    twrv::db::Odbc().SQLSetStmtAttr(stmt.Get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(driverSeconds),
                   SQL_IS_UINTEGER);

    std::vector<SQLCHAR> text(req.statement.begin(), req.statement.end());
    text.push_back(0);

    std::vector<SQLLEN> lengths;
    if (req.params) {
        if (const int r = PrepareAndBind(stmt.Get(), text, req, lengths); r != TWRVDB_OK)
            return r;
    }
    bool fired = false;
    const SQLRETURN rc = ExecuteWatched(stmt.Get(), text, req,
                                        std::chrono::steady_clock::now() + limit + grace, fired);
    if (!Succeeded(rc)) return StatementFailed(*c, stmt.Get(), req, limit, fired);
    return StatementDone(*c, stmt.Get(), req);
}

// Runs the statement once; a connection it fails on is not kept. The first
// statement on a connection taken back from the kept ones is preceded by a
// probe: a connection the server closed while it was kept is replaced by a
// new one with the same logon before the statement is sent.
int ExecuteImpl(twRVDB_Connection* conn, StatementRequest req) {
    using namespace twrv::db;
    twRVDB_Info local;
    if (!req.info) req.info = &local;
    auto& slot = twRVDB_Access::Impl(*conn);
    if (slot && slot->reused) {
        slot->reused = false;
        if (!KeptConnectionAnswers(*slot, req.timeLimitSeconds)) {
            twRVLog_Write(4, 0, nullptr, kModule, "twRVDB_Execute", "ss",
                          "The kept connection was closed by the database; connecting again to ",
                          slot->dataSourceLabel);
            std::string dataSource = slot->dataSource, userName = slot->userName,
                        password = slot->password;
            slot.reset();
            const int cr = ConnectImpl(conn, ConnectRequest(dataSource, userName, password, 1,
                                                            req.info, req.errorText, 0));
            Connection::Wipe(password);
            if (cr != TWRVDB_OK) return TWRVDB_EXECUTE_FAILED;
        }
    }
    const int r = RunStatement(conn, req);
    if (slot && r != TWRVDB_OK && r != TWRVDB_BAD_ARGUMENT) slot->healthy = false;
    return r;
}

// Short enough for the string's own small buffer, so it needs no allocation.
void NoteOutOfMemory(std::string* errorText) {
    if (!errorText) return;
    try {
        *errorText = "Out of memory.";
    } catch (...) {
    }
}

}  // namespace

int twRVDB_Connect(twRVDB_Connection* conn, const std::string& dataSource,
                   const std::string& userName, const std::string& password, int autoCommit,
                   twRVDB_Info* info, std::string* errorText) {
    return twRVDB_ConnectWithin(conn, dataSource, userName, password, autoCommit, info,
                                errorText, 0);
}

int twRVDB_ConnectWithin(twRVDB_Connection* conn, const std::string& dataSource,
                         const std::string& userName, const std::string& password,
                         int autoCommit, twRVDB_Info* info, std::string* errorText,
                         int timeLimitSeconds) {
    if (!conn) {
        if (errorText) *errorText = "No connection slot was given.";
        return TWRVDB_BAD_ARGUMENT;
    }
    try {
        return ConnectImpl(conn, ConnectRequest(dataSource, userName, password, autoCommit, info,
                                                errorText, timeLimitSeconds));
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory(errorText);
        return TWRVDB_INTERNAL;
    } catch (...) {
        if (errorText) *errorText = "Unexpected failure while connecting.";
        return TWRVDB_INTERNAL;
    }
}

int twRVDB_Execute(twRVDB_Connection* conn, const std::string& statement, int collectRows,
                   int commit, long* rowCount, twRVDB_Rows* rows, twRVDB_Info* info,
                   std::string* errorText, int timeLimitSeconds) {
    if (!conn) {
        if (errorText) *errorText = "No connection slot was given.";
        return TWRVDB_BAD_ARGUMENT;
    }
    try {
        return ExecuteImpl(conn, StatementRequest(statement, nullptr, collectRows, commit,
                                                  rowCount, rows, info, errorText,
                                                  timeLimitSeconds));
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory(errorText);
        return TWRVDB_INTERNAL;
    } catch (...) {
        if (errorText) *errorText = "Unexpected failure while running the statement.";
        return TWRVDB_INTERNAL;
    }
}

int twRVDB_ExecuteWithParameters(twRVDB_Connection* conn, const std::string& statement,
                                 const std::vector<std::string>& parameters, int collectRows,
                                 int commit, long* rowCount, twRVDB_Rows* rows,
                                 twRVDB_Info* info, std::string* errorText,
                                 int timeLimitSeconds) {
    if (!conn) {
        if (errorText) *errorText = "No connection slot was given.";
        return TWRVDB_BAD_ARGUMENT;
    }
    try {
        return ExecuteImpl(conn, StatementRequest(statement, &parameters, collectRows, commit,
                                                  rowCount, rows, info, errorText,
                                                  timeLimitSeconds));
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory(errorText);
        return TWRVDB_INTERNAL;
    } catch (...) {
        if (errorText) *errorText = "Unexpected failure while running the statement.";
        return TWRVDB_INTERNAL;
    }
}

void twRVDB_FreeErrorText(std::string* errorText) {
    if (!errorText) return;
    errorText->clear();
    errorText->shrink_to_fit();
}

int twRVDB_Disconnect(twRVDB_Connection* conn, int commit, int reserved1, int reserved2) {
    if (!conn || (commit != 0 && commit != 1) || reserved1 != 0 || reserved2 != 0)
        return TWRVDB_BAD_ARGUMENT;
    auto& slot = twRVDB_Access::Impl(*conn);
    if (!slot) return TWRVDB_OK;
    const std::string label = slot->dataSourceLabel;
    try {
        if (twrv::db::Keep(slot)) {
            twRVLog_Write(5, 0, nullptr, "twRVDB", "twRVDB_Disconnect", "ss",
                          "Keeping the connection to ", label);
            return TWRVDB_OK;
        }
    } catch (const std::bad_alloc&) {
        // Not kept: closed below.
    }
    const SQLRETURN rc = slot->Close(commit == 1);
    slot.reset();
    twRVLog_Write(5, 0, nullptr, "twRVDB", "twRVDB_Disconnect", "ss", "Disconnected from ",
                  label);
    return Succeeded(rc) ? TWRVDB_OK : TWRVDB_INTERNAL;
}

void twRVDB_SetKeepSeconds(int seconds) {
    twrv::db::KeptConnections& k = twrv::db::Kept();
    twrv::db::IdleList dropped;
    std::lock_guard<std::mutex> lock(k.mutex);
    const int s = seconds < 0 ? 0 : (seconds > 3600 ? 3600 : seconds);
    k.keepMs = static_cast<uint32_t>(s) * 1000u;
    if (k.keepMs == 0) dropped.swap(k.idle);
}

void twRVDB_CloseIdleConnections() {
    twrv::db::KeptConnections& k = twrv::db::Kept();
    twrv::db::IdleList expired;
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        if (k.idle.empty()) return;
        twrv::db::TakeExpired(k, expired);
    }
}

void twRVDB_CloseKeptConnections() {
    twrv::db::KeptConnections& k = twrv::db::Kept();
    twrv::db::IdleList all;
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        all.swap(k.idle);
    }
}

std::size_t twRVDB_KeptConnectionCount() {
    twrv::db::KeptConnections& k = twrv::db::Kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    return k.idle.size();
}
