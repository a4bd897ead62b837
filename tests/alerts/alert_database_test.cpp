// The alert database channel against real databases: SQLite through the
// SQLite3 ODBC driver, and PostgreSQL through psqlODBC on a throw-away
// server that this binary starts on a loopback port and stops at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>

#include "alert_test_support.h"
#include "alerts/alert_data_file.h"
#include "alerts/alert_database.h"
#include "db_test_env.h"
#include "twRVDB/twRVDB.h"
#include "twRVREG/scramble_key.h"
#include "twRVREG/twHlpSvcs.h"

namespace twrv::alerts {
namespace {

using testing::AlertFixture;
using testing::ReadText;

constexpr const char* kCreateTable =
    "CREATE TABLE Tarnwell_Alerts (TimeLogged VARCHAR(30), AlertLevel INTEGER, Server "
    "VARCHAR(255), CheckName VARCHAR(255), AlertText VARCHAR(1000))";

// The ODBC configuration and the PostgreSQL server of the whole binary: the
// driver manager reads its configuration once per process, so every data
// source is written before the first test.
class DatabaseEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        log::SetSyslogEnabled(false);
        root_ = std::make_unique<dbtest::TempRoot>();
        odbc_ = std::make_unique<dbtest::OdbcConfig>(root_->Path());
        ASSERT_TRUE(odbc_->Ok());
        ASSERT_TRUE(odbc_->AddDsn("AlertSQLite", "SQLite3",
                                  {"Database=" + root_->Path() + "/alerts.db"}));
        // A port nothing listens on: the database is unreachable.
        ASSERT_TRUE(odbc_->AddDsn("ClosedPG", "PostgreSQL ANSI",
                                  {"Servername=127.0.0.1",
                                   "Port=" + std::to_string(dbtest::FreeLoopbackPort()),
                                   "Database=alerts"}));
        if (!dbtest::PgServer::Available()) return;
        server_ = std::make_unique<dbtest::PgServer>();
        if (!server_->Start(root_->Path() + "/pg")) return;
        pgReady_ = odbc_->AddDsn("AlertPG", "PostgreSQL ANSI",
                                 {"Servername=127.0.0.1",
                                  "Port=" + std::to_string(server_->Port()),
                                  "Database=alerts"});
    }
    void TearDown() override {
        server_.reset();  // stops the server before its folder goes
        odbc_.reset();
        root_.reset();
    }
    static inline std::unique_ptr<dbtest::TempRoot> root_;
    static inline std::unique_ptr<dbtest::OdbcConfig> odbc_;
    static inline std::unique_ptr<dbtest::PgServer> server_;
    static inline bool pgReady_ = false;
};

const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new DatabaseEnvironment);

struct Backend {
    const char* name;
    const char* dsn;
    bool postgres;
};

class AlertDatabaseTest : public AlertFixture {
protected:
    void SetUp() override {
        AlertFixture::SetUp();
        key_ = AlertLoggingKeyPath();
        ASSERT_EQ(reg::WriteScrambleKey(platform::ScrambleKeyPath(), reg::GenerateScrambleKey(),
                                        false),
                  0);
        ResetAlertDatabaseSettings();
    }
    void TearDown() override {
        platform::SetClock(nullptr);
        db::SetTimeLimitOverride(std::nullopt);
        ResetAlertDatabaseSettings();
        AlertFixture::TearDown();
    }
    void RequirePostgres() {
        if (!dbtest::PgServer::Available()) GTEST_SKIP() << "PostgreSQL is not installed";
        ASSERT_TRUE(DatabaseEnvironment::pgReady_) << "the PostgreSQL test server did not start";
    }
    // The settings of a backend, and optionally a statement template.
    void Configure(const Backend& b, const std::string& sql = "") {
        ASSERT_EQ(twRVREG_WriteFlag(key_.c_str(), "EnableDBLogging", 1), 0);
        ASSERT_EQ(twRVREG_WriteText(key_.c_str(), "Database", b.dsn), 0);
        ASSERT_EQ(twRVREG_WriteText(key_.c_str(), "SQL", sql.c_str()), 0);
        if (b.postgres) {
            ASSERT_EQ(twHlpSvc1("twrv", nullptr, key_.c_str(), "Data1"), 1);
            ASSERT_EQ(twHlpSvc1(DatabaseEnvironment::server_->Password().c_str(), nullptr,
                                key_.c_str(), "Data2"),
                      1);
        }
    }
    // Runs a statement of the test itself on the backend; the rows as text.
    std::vector<std::vector<std::string>> Sql(const Backend& b, const std::string& sql) {
        twRVDB_Connection conn;
        std::string err;
        const std::string user = b.postgres ? "twrv" : "";
        const std::string pw = b.postgres ? DatabaseEnvironment::server_->Password() : "";
        EXPECT_EQ(twRVDB_Connect(&conn, b.dsn, user, pw, 1, nullptr, &err), 0) << err;
        long count = 0;
        twRVDB_Rows rows;
        EXPECT_EQ(twRVDB_Execute(&conn, sql, 1, 1, &count, &rows, nullptr, &err, 60), 0)
            << sql << ": " << err;
        return rows.rows;
    }
    void FreshTable(const Backend& b) {
        Sql(b, "DROP TABLE IF EXISTS Tarnwell_Alerts");
        Sql(b, kCreateTable);
    }
    std::string Alert(const std::string& title, const std::string& message) {
        EXPECT_EQ(NotifyError(8, 4, 0, title, "CPU check", std::string_view(message),
                              "Processor time", "90", "97"),
                  1);
        return RecordPath(RingPosition());
    }
    std::string TimeOf(const std::string& record) {
        platform::ini::Document doc;
        EXPECT_TRUE(platform::ini::Load(record, doc));
        return RecordText(doc, "Time");
    }
    size_t Occurrences(const std::string& text) const {
        const std::string log = LogText();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    std::string key_;
};

class AlertDatabaseBackendTest : public AlertDatabaseTest,
                                 public ::testing::WithParamInterface<Backend> {};

// The default statement inserts one row per alert, with the values the
// record gives; quotes in any value (a title as NotifyError leaves it, a
// message of a record written elsewhere) are stored as spaces, and a value
// shaped as SQL stays a value. A template's literal may hold several
// placemarkers and quotes of its own.
TEST_P(AlertDatabaseBackendTest, DefaultStatementInsertsOneRowPerAlert) {
    const Backend b = GetParam();
    if (b.postgres) RequirePostgres();
    FreshTable(b);
    Configure(b);
    // The new alert is raised on 05/01/2027, after the 17/12/2026 record
    // below, though "05/01/2027" sorts before "17/12/2026" as text: the rows
    // are ordered with the guide's expression for the backend.
    auto clock = std::make_shared<platform::ManualClock>();
    std::tm t{};
    t.tm_year = 2027 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 30;
    t.tm_isdst = -1;
    clock->SetNow(std::mktime(&t));
    platform::SetClock(clock);

    const std::string first = Alert("O'Brien \"disk\" check", "Processor time exceeds 90");
    ASSERT_EQ(WriteToDatabaseFromFile(first), 1);
    const std::string hostile = Data("PRF77.err");
    {
        std::ofstream out(hostile);
        out << "[Default]\nMessage=It's a 'quoted' message\nMessageSize=23\nErrorType=8\n"
               "AlertLevel=1\nTime=17/12/2026 10:00:00\n"
               "ErrorTitle=x'); DROP TABLE Tarnwell_Alerts; --\n";
    }
    ASSERT_EQ(WriteToDatabaseFromFile(hostile), 1);

    const std::string byTime =
        b.postgres ? "to_timestamp(TimeLogged, 'DD/MM/YYYY HH24:MI:SS')"
                   : "substr(TimeLogged, 7, 4) || substr(TimeLogged, 4, 2) || "
                     "substr(TimeLogged, 1, 2) || substr(TimeLogged, 12)";
    const auto rows = Sql(b, "SELECT TimeLogged, AlertLevel, Server, CheckName, AlertText FROM "
                             "Tarnwell_Alerts ORDER BY " + byTime + " DESC");
    ASSERT_EQ(rows.size(), 2u) << LogText();
    EXPECT_EQ(TimeOf(first), "05/01/2027 09:30:00");
    EXPECT_EQ(rows[0], (std::vector<std::string>{TimeOf(first), "3", "testhost",
                                                 "O Brien  disk  check",
                                                 "Processor time exceeds 90"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"17/12/2026 10:00:00", "1", "testhost",
                                                 "x ); DROP TABLE Tarnwell_Alerts; --",
                                                 "It s a  quoted  message"}));
    EXPECT_EQ(Occurrences("Unable to write triggered alert"), 0u) << LogText();

    ResetAlertDatabaseSettings();
    Configure(b, "INSERT INTO Tarnwell_Alerts (CheckName, AlertText) VALUES ('It''s <$$TEST>', "
                 "'on <$$SERVER>: <$$ERROR> (<$$PERFVALUE>)') -- <$$ERROR>");
    ASSERT_EQ(WriteToDatabaseFromFile(Alert("Memory", "low")), 1);
    EXPECT_EQ(Sql(b, "SELECT CheckName, AlertText FROM Tarnwell_Alerts WHERE AlertLevel IS NULL"),
              (std::vector<std::vector<std::string>>{{"It's Memory", "on testhost: low (97)"}}))
        << LogText();
}

INSTANTIATE_TEST_SUITE_P(Databases, AlertDatabaseBackendTest,
                         ::testing::Values(Backend{"SQLite", "AlertSQLite", false},
                                           Backend{"PostgreSQL", "AlertPG", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// How a template becomes a statement with its values apart.
TEST(AlertStatement, PlacemarkersBecomeParameters) {
    ParamRecord p;
    p.title = "Disk";
    p.message = "full";
    p.timeLogged = "17/12/2026 10:00:00";
    p.source = "src";
    p.info3 = "97";
    p.alertLevel = 3;
    state::Settings().computerName = "host1";
    const struct {
        const char* templ;
        const char* text;
        std::vector<std::string> values;
    } cases[] = {
        {kDefaultAlertSQL,
         "INSERT INTO Tarnwell_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) "
         "VALUES (?, ?, ?, ?, ?)",
         {"17/12/2026 10:00:00", "3", "host1", "Disk", "full"}},
        {"UPDATE t SET a = 'It''s <$$TEST> on <$$SERVER>', b = '<$$PERFVALUE>'",
         "UPDATE t SET a = ?, b = ?", {"It's Disk on host1", "97"}},
        {"SELECT 'plain ''<'' text', \"<$$SOURCE>\" -- <$$ERROR>\n/* <$$TEST> */ <$$NOSUCH>",
         "SELECT 'plain ''<'' text', ? -- <$$ERROR>\n/* <$$TEST> */ ?",
         {"src", "[not defined]"}},
        {"SELECT <$$TEST><$$ERROR> <$$ERROR", "SELECT ?? <$$ERROR", {"Disk", "full"}},
        {"SELECT '<$$TEST>", "SELECT '<$$TEST>", {}},  // unterminated: left to the database
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templ);
        AlertStatement s;
        ASSERT_EQ(PrepareAlertStatement(8, c.templ, p, s), 1);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.values, c.values);
    }
}

// A failing statement and an unreachable database give the channel's line
// once per alert; the data file and the channels after it still run.
// The connection of one alert is kept for the next by default and closed at
// once with "DBKeepConnectionSeconds" 0; the rows arrive either way.
TEST_F(AlertDatabaseTest, ConnectionIsKeptForTheNextAlertUnlessSwitchedOff) {
    const Backend b{"SQLite", "AlertSQLite", false};
    FreshTable(b);
    struct Case {
        long keep;  // -1: the setting is missing
        size_t kept;
    } cases[] = {{-1, 1}, {0, 0}, {5, 1}};
    size_t rows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        ResetAlertDatabaseSettings();
        Configure(b);
        if (c.keep >= 0) {
            ASSERT_EQ(twRVREG_WriteNumber(key_.c_str(), "DBKeepConnectionSeconds", c.keep), 0);
        }
        for (int i = 0; i < 2; ++i) ASSERT_EQ(WriteToDatabaseFromFile(Alert("Disk", "full")), 1);
        EXPECT_EQ(twRVDB_KeptConnectionCount(), c.kept);
        rows += 2;
        EXPECT_EQ(Sql(b, "SELECT COUNT(*) FROM Tarnwell_Alerts").at(0).at(0), std::to_string(rows));
    }
    CloseAlertDatabaseConnections();
    EXPECT_EQ(twRVDB_KeptConnectionCount(), 0u);
}

TEST_F(AlertDatabaseTest, FailuresAreLoggedPerAlertAndOtherChannelsRun) {
    const struct {
        const char* name;
        Backend backend;
        const char* sql;
        int result;
        const char* line;
    } cases[] = {
        {"statement error", {"SQLite", "AlertSQLite", false},
         "INSERT INTO NoSuchTable (a) VALUES ('<$$TEST>')", 1,
         "Unable to write triggered alert to the Alert Database. Error executing query. "},
        {"unreachable", {"PostgreSQL", "ClosedPG", false}, "", 0,
         "Unable to write triggered alert to the Alert Database. Unable to connect to the "
         "database. "},
        {"no such data source", {"none", "NoSuchSource", false}, "", 0,
         "Unable to connect to the database. "},
    };
    const std::string dataFile = root_ + "/alerts.csv";
    ASSERT_EQ(twRVREG_WriteFlag(key_.c_str(), "EnableAlertLogging", 1), 0);
    ASSERT_EQ(twRVREG_WriteText(key_.c_str(), "AlertDataFile", dataFile.c_str()), 0);
    int engineRuns = 0;
    NotificationHooks hooks;
    hooks.channels[2].call = WriteAlertFileFromFile;
    hooks.channels[3].call = WriteToDatabaseFromFile;
    hooks.channels[4].call = [&](const std::string&) { return ++engineRuns, 1; };
    SetNotificationHooks(hooks);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetAlertDatabaseSettings();
        Configure(c.backend, c.sql);
        const size_t before = Occurrences(c.line);
        const int runsBefore = engineRuns;
        const std::string record = Alert("Disk", "full");
        EXPECT_EQ(WriteToDatabaseFromFile(record), c.result);
        EXPECT_EQ(TriggerAlertFromFile(record), 1);
        EXPECT_EQ(TriggerAlertFromFile(Alert("Disk", "still full")), 1);
        EXPECT_EQ(Occurrences(c.line), before + 3) << LogText();
        EXPECT_EQ(engineRuns, runsBefore + 2);
    }
    const std::string lines = ReadText(dataFile);
    EXPECT_EQ(static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')),
              2 * std::size(cases));
}

// A statement that never ends is given up after the time limit (here
// shortened through the library's seam): the alert is logged as failed and
// the channel returns.
TEST_F(AlertDatabaseTest, HangingStatementIsGivenUpAfterTheLimit) {
    db::SetTimeLimitOverride(std::chrono::milliseconds(300), std::chrono::milliseconds(200));
    Configure({"SQLite", "AlertSQLite", false},
              "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
              "SELECT COUNT(*), '<$$TEST>' FROM c");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WriteToDatabaseFromFile(Alert("Disk", "full")), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(Occurrences("Error executing query. "), 1u) << LogText();
    EXPECT_NE(LogText().find("did not complete within 300 ms"), std::string::npos) << LogText();
}

// The settings are read on the first alert only: logging switched on later
// takes effect at the next start; no data source leaves it off.
TEST_F(AlertDatabaseTest, SettingsAreReadOncePerStart) {
    const Backend b{"SQLite", "AlertSQLite", false};
    FreshTable(b);
    const std::string record = Alert("Disk", "full");
    EXPECT_EQ(WriteToDatabaseFromFile(record), 0);  // nothing set: off
    Configure(b);
    EXPECT_EQ(WriteToDatabaseFromFile(record), 0);  // still off until the next start
    ResetAlertDatabaseSettings();
    EXPECT_EQ(WriteToDatabaseFromFile(record), 1);
    EXPECT_EQ(Sql(b, "SELECT COUNT(*) FROM Tarnwell_Alerts")[0][0], "1");

    ResetAlertDatabaseSettings();
    ASSERT_EQ(twRVREG_WriteText(key_.c_str(), "Database", ""), 0);
    EXPECT_EQ(WriteToDatabaseFromFile(record), 0);
    ASSERT_EQ(twRVREG_WriteText(key_.c_str(), "Database", "AlertSQLite"), 0);
    EXPECT_EQ(WriteToDatabaseFromFile(record), 0);
    EXPECT_EQ(Sql(b, "SELECT COUNT(*) FROM Tarnwell_Alerts")[0][0], "1");
}

}  // namespace
}  // namespace twrv::alerts

namespace twrv::alerts {
namespace {

// The local instance's set-up script: the table, the data source and the
// settings it writes give a working alert database, and a second run keeps
// what is there (the data source once, a changed setting as changed).
TEST_F(AlertDatabaseTest, SetupScriptGivesAWorkingAlertDatabase) {
    const std::string script = std::string(TWRV_SOURCE_DIR) + "/scripts/alert-db-setup.sh";
    const std::string ini = root_ + "/etc/twrv/odbc.ini";  // the script's own choice
    const std::string saved = std::getenv("ODBCINI") ? std::getenv("ODBCINI") : "";
    setenv("ODBCINI", ini.c_str(), 1);
    struct Restore {
        std::string value;
        ~Restore() { setenv("ODBCINI", value.c_str(), 1); }
    } restore{saved};

    ASSERT_EQ(dbtest::Run({"/bin/bash", script, TWRV_BUILD_DIR}), 0);
    const Backend b{"instance", "TwrvAlerts", false};
    EXPECT_EQ(WriteToDatabaseFromFile(Alert("Disk", "full")), 1) << LogText();
    const auto rows = Sql(b, "SELECT CheckName, AlertText FROM Tarnwell_Alerts");
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"Disk", "full"}}));

    ASSERT_EQ(twRVREG_WriteText(key_.c_str(), "Database", "Other"), 0);
    ASSERT_EQ(dbtest::Run({"/bin/bash", script, TWRV_BUILD_DIR}), 0);
    std::string dsn;
    twRVREG_ReadText(key_.c_str(), "Database", dsn, 256, nullptr);
    EXPECT_EQ(dsn, "Other");
    const std::string text = ReadText(ini);
    EXPECT_EQ(text.find("[TwrvAlerts]"), text.rfind("[TwrvAlerts]")) << text;
    EXPECT_NE(text.find("Database=" + root_ + "/var/lib/twrv/alerts.db"), std::string::npos)
        << text;
    EXPECT_EQ(Sql(b, "SELECT COUNT(*) FROM Tarnwell_Alerts")[0][0], "1");
}

}  // namespace
}  // namespace twrv::alerts
