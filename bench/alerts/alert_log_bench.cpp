// The record-keeping channels of the notification thread, per alert:
//   - alert-log appends per second (every 50th append is a trim, which
//     rewrites the log through a flushed temporary file; the figure includes
//     those, so the rate between trims is higher still);
//   - database rows per second through WriteToDatabaseFromFile, with its
//     connect, statement and disconnect per alert, into SQLite (the SQLite3
//     ODBC driver, a file in the bench's folder; once as the driver sets it
//     up, once in WAL mode with normal syncing, as the set-up script's data
//     source) and PostgreSQL (a throw-away server on a loopback port,
//     started by the database tests' helper and stopped at exit); each with
//     the connection kept between alerts (keep 30, the default) and closed
//     at every disconnect (keep 0).
#include <benchmark/benchmark.h>

#include "bench_instance.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "alerts/alert_data_file.h"
#include "alerts/alert_database.h"
#include "alerts/alert_log.h"
#include "alerts/alert_records.h"
#include "db_test_env.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVDB/twRVDB.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/scramble_key.h"
#include "twRVREG/twHlpSvcs.h"
#include "twRVREG/twRVREG.h"

namespace {

using namespace twrv;

// An instance root with one performance alert record.
class BenchRoot : public bench::BenchInstance {
public:
    BenchRoot() : BenchInstance("alog") {
        twRVREG_WriteNumber(kProductKey, "MaxStoredMsgs", 50);
        alerts::NotifyError(8, 4, 0, "Processor Time", "Processor Time",
                            std::string_view("Processor time exceeded its threshold"),
                            "Processor Time", "90", "97", 1);
        record_ = alerts::RecordPath(1);
    }
    const std::string& Record() const { return record_; }

private:
    std::string record_;
};

void BM_AlertLogAppend(benchmark::State& state) {
    BenchRoot root;
    alerts::ResetAlertLogState();
    alerts::AppendAlertLog(nullptr, 1);
    int failures = 0;
    for (auto _ : state) {
        if (alerts::AppendAlertLog(&root.Record(), 0) != 1) ++failures;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = failures;
    alerts::ResetAlertLogState();
}
BENCHMARK(BM_AlertLogAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The ODBC configuration (written before the first ODBC call of the process)
// and the PostgreSQL server, shared by the database benchmarks.
struct DatabaseSetup {
    DatabaseSetup() {
        folder = std::make_unique<dbtest::TempRoot>();
        odbc = std::make_unique<dbtest::OdbcConfig>(folder->Path());
        ok = odbc->Ok() &&
             odbc->AddDsn("BenchSQLite", "SQLite3",
                          {"Database=" + folder->Path() + "/alerts.db"}) &&
             odbc->AddDsn("BenchSQLiteWAL", "SQLite3",
                          {"Database=" + folder->Path() + "/alerts-wal.db", "JournalMode=WAL",
                           "SyncPragma=NORMAL"});
        if (dbtest::PgServer::Available()) {
            server = std::make_unique<dbtest::PgServer>();
            pgOk = server->Start(folder->Path() + "/pg") &&
                   odbc->AddDsn("BenchPG", "PostgreSQL ANSI",
                                {"Servername=127.0.0.1", "Port=" + std::to_string(server->Port()),
                                 "Database=alerts"});
        }
    }
    ~DatabaseSetup() {
        server.reset();
        odbc.reset();
        folder.reset();
    }
    std::unique_ptr<dbtest::TempRoot> folder;
    std::unique_ptr<dbtest::OdbcConfig> odbc;
    std::unique_ptr<dbtest::PgServer> server;
    bool ok = false, pgOk = false;
};
DatabaseSetup& Databases() {
    static DatabaseSetup setup;
    return setup;
}

void BM_DatabaseInsert(benchmark::State& state) {
    // 0: SQLite as the driver sets it up (a synced commit per row), 1:
    // SQLite in WAL mode with normal syncing (JournalMode=WAL,
    // SyncPragma=NORMAL, the set-up script's data source: a commit is not
    // synced, a checkpoint is), 2: PostgreSQL. Second argument: the keep time
    // of the connection in seconds.
    const bool postgres = state.range(0) == 2;
    DatabaseSetup& dbs = Databases();
    if (!dbs.ok || (postgres && !dbs.pgOk)) {
        state.SkipWithError(postgres ? "the PostgreSQL server did not start"
                                     : "the ODBC configuration could not be written");
        return;
    }
    BenchRoot root;
    reg::WriteScrambleKey(platform::ScrambleKeyPath(), reg::GenerateScrambleKey(), false);
    const std::string key = alerts::AlertLoggingKeyPath();
    const std::string dsn = postgres ? "BenchPG"
                            : state.range(0) == 1 ? "BenchSQLiteWAL"
                                                  : "BenchSQLite";
    const std::string user = postgres ? "twrv" : "";
    const std::string password = postgres ? dbs.server->Password() : "";
    twRVREG_WriteFlag(key.c_str(), "EnableDBLogging", 1);
    twRVREG_WriteText(key.c_str(), "Database", dsn.c_str());
    twRVREG_WriteNumber(key.c_str(), "DBKeepConnectionSeconds", static_cast<long>(state.range(1)));
    if (postgres) {
        twHlpSvc1(user.c_str(), nullptr, key.c_str(), "Data1");
        twHlpSvc1(password.c_str(), nullptr, key.c_str(), "Data2");
    }
    {
        twRVDB_Connection conn;
        std::string err;
        long rows = 0;
        twRVDB_Connect(&conn, dsn, user, password, 1, nullptr, &err);
        twRVDB_Execute(&conn, "DROP TABLE IF EXISTS Tarnwell_Alerts", 0, 1, &rows, nullptr,
                       nullptr, &err, 60);
        twRVDB_Execute(&conn,
                       "CREATE TABLE Tarnwell_Alerts (TimeLogged VARCHAR(30), AlertLevel "
                       "INTEGER, Server VARCHAR(255), CheckName VARCHAR(255), AlertText "
                       "VARCHAR(1000))",
                       0, 1, &rows, nullptr, nullptr, &err, 60);
    }
    alerts::ResetAlertDatabaseSettings();
    int failures = 0;
    for (auto _ : state) {
        if (alerts::WriteToDatabaseFromFile(root.Record()) != 1) ++failures;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = failures;
    alerts::ResetAlertDatabaseSettings();
}
BENCHMARK(BM_DatabaseInsert)
    ->ArgsProduct({{0, 1, 2}, {0, 30}})
    ->ArgNames({"sqlite_sqlitewal_postgres", "keep"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
