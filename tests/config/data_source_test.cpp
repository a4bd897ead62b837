// The data-source dialog's logic: a system data source written through the
// ODBC installer into a test configuration, listed by the Logging page, and
// the connection test through the database library (SQLite).
#include "config/data_source.h"

#include "config/logging_page.h"
#include "config_test_env.h"

namespace twrv::config {
namespace {

using testing::ConfigFixture;
using testing::ScriptPrompter;

// Runs the data-source functions against a private ODBC configuration, so neither the machine's
// drivers nor its sources affect the results. SetUp writes the driver and source files below the
// fixture's root and leads the driver manager there through two environment variables, which
// TearDown removes. One test takes a form through testing, creation and listing; the other feeds a
// table of forms to the validation and compares the verdict and the focused field.
class DataSourceTest : public ConfigFixture {
protected:
    void SetUp() override {
        // Must come first: root_ is empty until the base has made the directory.
        ConfigFixture::SetUp();
        odbc_ = root_ + "/odbc";
        platform::MakeDirs(odbc_);
        // The sole driver section, which is why InstalledDrivers is expected to return exactly one
        // name.
        testing::WriteText(odbc_ + "/odbcinst.ini",
                           "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=libsqlite3odbc.so\n"
                           "Setup=libsqlite3odbc.so\n");
        testing::WriteText(odbc_ + "/odbc.ini", "");
        setenv("ODBCSYSINI", odbc_.c_str(), 1);
        // Names a user file that SetUp doesn't create, which keeps the sources of whoever runs the
        // tests out of the lists.
        setenv("ODBCINI", (odbc_ + "/user.ini").c_str(), 1);
    }
    void TearDown() override {
        // The variables belong to the process, so a later test would otherwise inherit paths into
        // a deleted directory.
        unsetenv("ODBCSYSINI");
        unsetenv("ODBCINI");
        ConfigFixture::TearDown();
    }
    std::string odbc_;
};

TEST_F(DataSourceTest, ASqliteSourceIsTestedCreatedAndListed) {
    EXPECT_EQ(InstalledDrivers(), std::vector<std::string>{"SQLite3"});
    DataSourceForm f;
    f.driver = "SQLite3";
    f.name = "utilityAlerts";
    f.database = root_ + "/alerts.db";
    EXPECT_EQ(TestDataSource(f), "");
    EXPECT_TRUE(LoggingPage::SystemDataSources().empty());  // a test writes nothing
    EXPECT_EQ(CreateDataSource(f), "");
    EXPECT_EQ(LoggingPage::SystemDataSources(), std::vector<std::string>{"utilityAlerts"});
    // The list holds only names; reading the file shows that the database path was stored too.
    EXPECT_NE(testing::ReadText(odbc_ + "/odbc.ini").find(root_ + "/alerts.db"), std::string::npos);

    f.driver = "NoSuchDriver";
    EXPECT_NE(TestDataSource(f), "");
}

TEST_F(DataSourceTest, TheFormIsCheckedBeforeAnythingIsWritten) {
    // Each refused row has one flaw: a blank name, an empty database, a closing brace (which ends
    // a braced value in an ODBC connection string), no server, or port 70000, above the limit of
    // 65535. An empty server passes with SQLite3 but not with PostgreSQL.
    const struct {
        const char* driver;
        const char* name;
        const char* database;
        const char* server;
        const char* port;
        bool ok;
        Field focus;
    } cases[] = {
        {"SQLite3", "a", "/tmp/a.db", "", "", true, Field::None},
        {"SQLite3", " ", "/tmp/a.db", "", "", false, Field::DsnName},
        {"SQLite3", "a", "", "", "", false, Field::DsnDatabase},
        {"SQLite3", "a", "/tmp/a}.db", "", "", false, Field::DsnDatabase},
        {"PostgreSQL Unicode", "a", "alerts", "", "", false, Field::DsnServer},
        {"PostgreSQL Unicode", "a", "alerts", "db1", "70000", false, Field::DsnPort},
        {"PostgreSQL Unicode", "a", "alerts", "db1", "5432", true, Field::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + "/" + c.name + "/" + c.database + "/" + c.port);
        DataSourceForm f{c.driver, c.name, c.database, c.server, c.port, "", ""};
        ScriptPrompter ui;
        EXPECT_EQ(ValidateDataSource(f, ui), c.ok);
        if (!c.ok) {
            // Comparing the whole vector also proves that the focus was set exactly once.
            EXPECT_EQ(ui.focus, std::vector<Field>{c.focus});
        }
    }
}

}  // namespace
}  // namespace twrv::config
