// The data-source list, the driver list and the data-source writer, against
// an ODBC configuration folder of the test's own.
#include <gtest/gtest.h>

#include <algorithm>

#include "db_test_env.h"
#include "twRVDB/twRVDB.h"
#include "twRVLog/twRVLog.h"

namespace {

using twrv::dbtest::OdbcConfig;
using twrv::dbtest::ReadFile;
using twrv::dbtest::TempRoot;

// Googletest builds a new fixture object for every test, so each one gets its own root folder and
// ODBC configuration and starts with empty data-source lists.
class DataSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        twrv::log::SetSyslogEnabled(false);
        // A failed assertion in SetUp skips the test body, so no test runs on a configuration that
        // the helper script did not write.
        ASSERT_TRUE(odbc_.Ok());
    }
    // Returns the names in the order the library lists them, so callers compare with an exact
    // vector. A failed call is reported with its error text but does not end the test.
    std::vector<std::string> Names(int scope) {
        std::vector<twRVDB_DataSource> list;
        std::string err;
        EXPECT_EQ(twRVDB_ListDataSources(scope, &list, &err), 0) << err;
        std::vector<std::string> names;
        for (const auto& ds : list) names.push_back(ds.name);
        return names;
    }
    // The database path is derived from the name: "AlertDB" gives AlertDB.db directly under the
    // test's root. The tests use that to find the database file and to look for the path in the
    // ini text.
    twRVDB_DataSourceSpec SqliteSpec(const std::string& name) {
        return {name, "SQLite3", "Alert database", {{"Database", root_.Path() + "/" + name + ".db"}}};
    }

    // Must stay declared before odbc_, whose initializer reads root_.Path(); members are built in
    // the order of their declaration.
    TempRoot root_;
    OdbcConfig odbc_{root_.Path()};
};

TEST_F(DataSourcesTest, ListsTheInstalledDrivers) {
    std::vector<std::string> drivers;
    std::string err;
    ASSERT_EQ(twRVDB_ListDrivers(&drivers, &err), 0) << err;
    // Looks for the two drivers by name and not for an exact list, so further installed drivers do
    // no harm.
    EXPECT_NE(std::find(drivers.begin(), drivers.end(), "SQLite3"), drivers.end());
    EXPECT_NE(std::find(drivers.begin(), drivers.end(), "PostgreSQL ANSI"), drivers.end());
}

// A written system data source is listed in the order written, works for a
// connection, is replaced whole when written again, and can be removed.
TEST_F(DataSourcesTest, WrittenSourceIsListedUsableReplacedAndRemoved) {
    EXPECT_TRUE(Names(TWRVDB_SYSTEM).empty());
    std::string err;
    ASSERT_EQ(twRVDB_WriteDataSource(SqliteSpec("AlertDB"), TWRVDB_SYSTEM, &err), 0) << err;
    ASSERT_EQ(twRVDB_WriteDataSource(SqliteSpec("Other"), TWRVDB_SYSTEM, &err), 0) << err;
    EXPECT_EQ(Names(TWRVDB_SYSTEM), (std::vector<std::string>{"AlertDB", "Other"}));
    EXPECT_TRUE(Names(TWRVDB_USER).empty());

    std::vector<twRVDB_DataSource> list;
    ASSERT_EQ(twRVDB_ListDataSources(TWRVDB_SYSTEM, &list, &err), 0);
    EXPECT_EQ(list[0].driver, "SQLite3");

    {
        // The block ends conn's lifetime before the database file is read and before its data
        // source is written again.
        twRVDB_Connection conn;
        ASSERT_EQ(twRVDB_Connect(&conn, "AlertDB", "", "", 1, nullptr, &err), 0) << err;
        long n = 0;
        // SQLite puts content in a new database file only at the first write, so creating a table
        // is what makes the file non-empty for the check below.
        ASSERT_EQ(twRVDB_Execute(&conn, "CREATE TABLE t (x INTEGER)", 0, 1, &n, nullptr, nullptr,
                                 &err, 60),
                  0)
            << err;
    }
    // Proves that the connection went through the Database attribute of the written source, as
    // nothing else here names this path.
    EXPECT_FALSE(ReadFile(root_.Path() + "/AlertDB.db").empty());

    twRVDB_DataSourceSpec changed = SqliteSpec("AlertDB");
    changed.description.clear();
    changed.attributes = {{"Database", root_.Path() + "/moved.db"}, {"Timeout", "2000"}};
    ASSERT_EQ(twRVDB_WriteDataSource(changed, TWRVDB_SYSTEM, &err), 0) << err;
    const std::string ini = ReadFile(odbc_.SystemIni());
    EXPECT_NE(ini.find("moved.db"), std::string::npos) << ini;
    // The old path can only come from the first version of the source; the section header
    // "[AlertDB]" does not match because of the ".db" ending.
    EXPECT_EQ(ini.find("AlertDB.db"), std::string::npos) << ini;
    // The new version has no description. Had the old one survived, the text would occur twice and
    // find and rfind would give different positions.
    EXPECT_EQ(ini.find("Alert database"), ini.rfind("Alert database")) << ini;  // only Other's

    ASSERT_EQ(twRVDB_RemoveDataSource("AlertDB", TWRVDB_SYSTEM, &err), 0) << err;
    EXPECT_EQ(Names(TWRVDB_SYSTEM), (std::vector<std::string>{"Other"}));
    // Removing a source that is already gone counts as success, so callers need not check for it
    // first.
    EXPECT_EQ(twRVDB_RemoveDataSource("AlertDB", TWRVDB_SYSTEM, &err), 0) << err;
}

TEST_F(DataSourcesTest, UserScopeWritesTheUserFileOnly) {
    std::string err;
    ASSERT_EQ(twRVDB_WriteDataSource(SqliteSpec("Mine"), TWRVDB_USER, &err), 0) << err;
    EXPECT_EQ(Names(TWRVDB_USER), (std::vector<std::string>{"Mine"}));
    EXPECT_TRUE(Names(TWRVDB_SYSTEM).empty());
    // The combined list holds a user source once, not once for each scope.
    EXPECT_EQ(Names(TWRVDB_ALL), (std::vector<std::string>{"Mine"}));
    EXPECT_NE(ReadFile(odbc_.UserIni()).find("[Mine]"), std::string::npos);
}

// Input that would break the file's layout or name a missing driver is
// refused before anything is written.
TEST_F(DataSourcesTest, RefusesSpecsThatWouldCorruptTheFile) {
    std::string err;
    // An existing source gives the bad specs something to damage; the file's text after this write
    // is the reference for the last check.
    ASSERT_EQ(twRVDB_WriteDataSource(SqliteSpec("Keep"), TWRVDB_SYSTEM, &err), 0) << err;
    const std::string before = ReadFile(odbc_.SystemIni());

    // Each case starts from a valid spec and changes one thing, so a refusal can only come from
    // that change.
    auto spec = [&](auto change) {
        twRVDB_DataSourceSpec s = SqliteSpec("New");
        change(s);
        return s;
    };
    // Several cases try to smuggle in a section. The name "Keep]\n[Evil" would close its own
    // header and open a section Evil, and the Database value with line breaks would open a second
    // [Keep] with another driver. The "driver" keyword is refused although it is in lower case.
    const std::vector<std::pair<const char*, twRVDB_DataSourceSpec>> cases = {
        {"empty name", spec([](auto& s) { s.name = ""; })},
        {"bracket in name", spec([](auto& s) { s.name = "Keep]\n[Evil"; })},
        {"reserved name", spec([](auto& s) { s.name = "ODBC Data Sources"; })},
        {"name too long", spec([](auto& s) { s.name = std::string(40, 'n'); })},
        {"line break in value",
         spec([](auto& s) { s.attributes = {{"Database", "x.db\n[Keep]\nDriver=Evil"}}; })},
        {"equals in keyword", spec([](auto& s) { s.attributes = {{"Data=base", "x"}}; })},
        {"driver keyword", spec([](auto& s) { s.attributes = {{"driver", "Evil"}}; })},
        {"line break in description", spec([](auto& s) { s.description = "a\r\nb"; })},
        {"driver not installed", spec([](auto& s) { s.driver = "NoSuchDriver"; })},
    };
    for (const auto& [what, s] : cases) {
        SCOPED_TRACE(what);
        // Without this, the text left by the previous case would satisfy the check that this
        // refusal explains itself.
        err.clear();
        EXPECT_EQ(twRVDB_WriteDataSource(s, TWRVDB_SYSTEM, &err), TWRVDB_BAD_ARGUMENT);
        EXPECT_FALSE(err.empty());
    }
    // The spec is valid here, so it is the scope 7 that is refused. The next call shows that
    // removal checks the name too.
    EXPECT_EQ(twRVDB_WriteDataSource(SqliteSpec("New"), 7, &err), TWRVDB_BAD_ARGUMENT);
    EXPECT_EQ(twRVDB_RemoveDataSource("Keep]", TWRVDB_SYSTEM, &err), TWRVDB_BAD_ARGUMENT);
    // Compares the whole file after all the refusals, so a partial write by any one of them would
    // show.
    EXPECT_EQ(ReadFile(odbc_.SystemIni()), before);
}

}  // namespace
