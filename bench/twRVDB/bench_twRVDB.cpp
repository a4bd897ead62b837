// Inserts per second through the database library: SQLite (a file with the
// driver's default durability, and one in WAL mode with normal syncing as the
// set-up script writes it) and PostgreSQL (a throw-away local server,
// started here and stopped at the end), each with a fresh connection per
// insert (closed at every disconnect, and kept between inserts as the alert
// channel does by default), and with one connection for all.
// Rates are in wall-clock time: the waits on the database are the point.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "db_test_env.h"
#include "twRVDB/twRVDB.h"
#include "twRVLog/twRVLog.h"

namespace {

const char* kCreate =
    "CREATE TABLE Tarnwell_Alerts (TimeLogged VARCHAR(30), AlertLevel INTEGER, "
    "Server VARCHAR(255), CheckName VARCHAR(255), AlertText VARCHAR(1000))";
const char* kInsert =
    "INSERT INTO Tarnwell_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) "
    "VALUES ('18/12/2026 09:47:10', 4, 'web1', 'Processor Time', 'Processor Time is over 90')";

struct Target {
    std::string dsn, user, password;
};

bool Run(twRVDB_Connection* conn, const char* sql, std::string* err) {
    long n = 0;
    return twRVDB_Execute(conn, sql, 0, 1, &n, nullptr, nullptr, err, 60) == 0;
}

void InsertConnectEach(benchmark::State& state, const Target* t) {
    std::string err;
    for (auto _ : state) {
        twRVDB_Connection conn;
        if (twRVDB_Connect(&conn, t->dsn, t->user, t->password, 1, nullptr, &err) != 0 ||
            !Run(&conn, kInsert, &err)) {
            state.SkipWithError(err.c_str());
            return;
        }
        twRVDB_Disconnect(&conn, 0, 0, 0);
    }
    state.SetItemsProcessed(state.iterations());
}

// Connect, insert and disconnect per row with the connection kept between
// them, as the alert channel does by default.
void InsertConnectEachKept(benchmark::State& state, const Target* t) {
    twRVDB_SetKeepSeconds(30);
    InsertConnectEach(state, t);
    twRVDB_SetKeepSeconds(0);
}

void InsertOneConnection(benchmark::State& state, const Target* t) {
    std::string err;
    twRVDB_Connection conn;
    if (twRVDB_Connect(&conn, t->dsn, t->user, t->password, 1, nullptr, &err) != 0) {
        state.SkipWithError(err.c_str());
        return;
    }
    for (auto _ : state) {
        if (!Run(&conn, kInsert, &err)) {
            state.SkipWithError(err.c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

bool CreateTable(const Target& t) {
    twRVDB_Connection conn;
    std::string err;
    if (twRVDB_Connect(&conn, t.dsn, t.user, t.password, 1, nullptr, &err) != 0 ||
        !Run(&conn, kCreate, &err)) {
        std::fprintf(stderr, "%s: %s\n", t.dsn.c_str(), err.c_str());
        return false;
    }
    return true;
}

void Register(const char* name, void (*fn)(benchmark::State&, const Target*),
              const Target* t) {
    benchmark::RegisterBenchmark(name, fn, t)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    twrv::log::SetSyslogEnabled(false);
    twrv::dbtest::TempRoot root;
    twrv::dbtest::OdbcConfig odbc(root.Path());
    if (!odbc.Ok()) {
        std::fprintf(stderr, "cannot write the ODBC configuration\n");
        return 1;
    }
    static Target sqlite{"BenchSQLite", "", ""};
    odbc.AddDsn(sqlite.dsn, "SQLite3", {"Database=" + root.Path() + "/bench.db"});
    if (CreateTable(sqlite)) {
        Register("SQLite/InsertConnectEach", InsertConnectEach, &sqlite);
        Register("SQLite/InsertConnectEachKept", InsertConnectEachKept, &sqlite);
        Register("SQLite/InsertOneConnection", InsertOneConnection, &sqlite);
    }
    static Target wal{"BenchSQLiteWal", "", ""};
    odbc.AddDsn(wal.dsn, "SQLite3",
                {"Database=" + root.Path() + "/bench-wal.db", "JournalMode=WAL", "SyncPragma=NORMAL"});
    if (CreateTable(wal)) {
        Register("SQLiteWal/InsertConnectEach", InsertConnectEach, &wal);
        Register("SQLiteWal/InsertConnectEachKept", InsertConnectEachKept, &wal);
        Register("SQLiteWal/InsertOneConnection", InsertOneConnection, &wal);
    }

    static Target pg{"BenchPG", "twrv", ""};
    auto server = std::make_unique<twrv::dbtest::PgServer>();
    if (twrv::dbtest::PgServer::Available() && server->Start(root.Path() + "/pg")) {
        pg.password = server->Password();
        odbc.AddDsn(pg.dsn, "PostgreSQL ANSI",
                    {"Servername=127.0.0.1", "Port=" + std::to_string(server->Port()),
                     "Database=alerts"});
        if (CreateTable(pg)) {
            Register("PostgreSQL/InsertConnectEach", InsertConnectEach, &pg);
            Register("PostgreSQL/InsertConnectEachKept", InsertConnectEachKept, &pg);
            Register("PostgreSQL/InsertOneConnection", InsertOneConnection, &pg);
        }
    } else {
        std::fprintf(stderr, "PostgreSQL not available: its benchmarks are left out\n");
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server.reset();
    return 0;
}
