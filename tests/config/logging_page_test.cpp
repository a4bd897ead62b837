// The Logging page against a real store and a test ODBC configuration.
#include "config/logging_page.h"

#include "config_test_env.h"
#include "twRVREG/twHlpSvcs.h"

namespace twrv::config {
namespace {

using testing::ConfigFixture;
using testing::ScriptPrompter;

// Gives each test an ODBC configuration of its own with two sources, alertsA and alertsB, so that
// the expected source list does not depend on what the machine has installed.
class LoggingPageTest : public ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        const std::string odbc = root_ + "/odbc";
        platform::MakeDirs(odbc);
        testing::WriteText(odbc + "/odbcinst.ini", "[SQLite3]\nDriver=libsqlite3odbc.so\n");
        testing::WriteText(odbc + "/odbc.ini",
                           "[alertsA]\nDriver=SQLite3\nDatabase=/tmp/a.db\n\n"
                           "[alertsB]\nDriver=SQLite3\nDatabase=/tmp/b.db\n");
        setenv("ODBCSYSINI", odbc.c_str(), 1);
        // The fixture never writes user.ini; pointing ODBCINI at it keeps the data sources of the
        // account running the tests out of the list.
        setenv("ODBCINI", (odbc + "/user.ini").c_str(), 1);
    }
    // The environment belongs to the whole process, so variables left set would send later tests
    // to this test's directory.
    void TearDown() override {
        unsetenv("ODBCSYSINI");
        unsetenv("ODBCINI");
        ConfigFixture::TearDown();
    }
    // With the Logging page as the one created page, it is also the last, so its OnApply does the
    // completion that asks the restart question.
    ApplySheet Sheet() {
        ApplySheet s;
        s.createdPages = {LoggingPage::kIndex};
        s.applyEnabled = true;
        return s;
    }
};

TEST_F(LoggingPageTest, LoadReadsTheKeyAndAStaleDataSourceSelectsTheFirst) {
    ASSERT_EQ(twRVREG_WriteFlag(kAlertLoggingKey, "EnableDBLogging", 1), kRegOk);
    // This name is in neither ODBC file, so Load falls back to the first source, alertsA.
    ASSERT_EQ(twRVREG_WriteText(kAlertLoggingKey, "Database", "gone"), kRegOk);
    ASSERT_EQ(twRVREG_WriteText(kAlertLoggingKey, "SQL", "INSERT INTO t VALUES ('<$$ERROR>')"),
              kRegOk);
    ASSERT_EQ(twHlpSvc1("dbuser", nullptr, kAlertLoggingKey, "Data1"), 1);
    LoggingPage p;
    p.Load();
    EXPECT_TRUE(p.values.dbLogging);
    EXPECT_EQ(p.values.dataSources, (std::vector<std::string>{"alertsA", "alertsB"}));
    EXPECT_EQ(p.values.database, "alertsA");
    EXPECT_EQ(p.values.userId, "dbuser");
    EXPECT_EQ(p.values.autoDelTime, "0");
    EXPECT_FALSE(p.modified);
    // A source chosen on the page survives a refill when it still exists.
    p.values.database = "alertsB";
    // Activating the page fills the source list again; alertsB is still in it and stays chosen,
    // where a missing name would be replaced.
    p.OnSetActive();
    EXPECT_EQ(p.values.database, "alertsB");
}

TEST_F(LoggingPageTest, LeavingThePageChecksWhatIsTicked) {
    const struct {
        bool perf;
        const char* hours;
        bool alert;
        bool db;
        const char* database;
        bool ok;
        Field focus;
    } cases[] = {
        {true, "0", false, false, "x", false, Field::AutoDelTime},
        {true, "201", false, false, "x", false, Field::AutoDelTime},
        {true, "500", false, false, "x", false, Field::AutoDelTime},
        {true, "1", false, false, "x", true, Field::None},
        {true, "200", false, false, "x", true, Field::None},
        {false, "500", false, false, "x", true, Field::None},
        {false, "0", true, false, "x", true, Field::None},
        {false, "0", false, true, "", false, Field::DataSource},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hours);
        LoggingPage p;
        p.values.perfLogging = c.perf;
        // The remaining fields hold acceptable values, so a refusal can come only from the hours
        // or the data source of the row.
        p.values.perfFile = "/tmp/perf.csv";
        p.values.autoDelTime = c.hours;
        p.values.alertLogging = c.alert;
        p.values.alertString = "<$$ERROR>";
        p.values.alertFile = "/tmp/alerts.csv";
        p.values.dbLogging = c.db;
        p.values.sql = "INSERT";
        p.values.database = c.database;
        ScriptPrompter ui;
        EXPECT_EQ(p.OnKillActive(ui), c.ok);
        if (!c.ok) {
            // Comparing the whole vector also proves that the focus moved exactly once.
            EXPECT_EQ(ui.focus, std::vector<Field>{c.focus});
        }
    }
    LoggingPage p;
    p.values.alertLogging = true;
    ScriptPrompter ui;
    EXPECT_FALSE(p.OnKillActive(ui));
    EXPECT_EQ(displayed_.back(), "You must enter a valid File String");
}

TEST_F(LoggingPageTest, ApplyWritesTheValuesInOrderAndTheLogonScrambled) {
    LoggingPage p;
    p.Load();
    p.values.perfLogging = false;
    p.values.autoDelTime = "500";  // off: stored as typed
    p.values.perfFile = "/var/lib/twrv/perf.csv";
    p.values.alertLogging = true;
    p.values.alertFile = "/var/lib/twrv/alerts.csv";
    p.values.alertString = "<$$ERROR>,<$$SERVER>";
    p.values.dbLogging = true;
    p.values.userId = "monitor";
    p.values.password = "db secret";
    p.values.sql = std::string(300, 'S');
    p.values.database = "alertsB";
    // The values are assigned directly and Load leaves the flag false, so it is raised by hand.
    p.modified = true;
    ScriptPrompter ui;
    ApplySheet sheet = Sheet();
    ASSERT_TRUE(p.OnApply(ui, sheet));
    std::vector<std::string> names;
    ASSERT_EQ(twRVREG_EnumValues(kAlertLoggingKey, names), kRegOk);
    // The vectors are compared in order, so moving a write within OnApply fails here, as does an
    // extra or missing value. The user and password appear as Data1 and Data2.
    EXPECT_EQ(names, (std::vector<std::string>{"EnablePerfLogging", "AutoDelTime", "PerfDataFile",
                                               "EnableAlertLogging", "AlertDataFile",
                                               "AlertString", "EnableDBLogging", "Data1",
                                               "Data2", "SQL", "Database"}));
    long hours = 0;
    twRVREG_ReadNumber(kAlertLoggingKey, "AutoDelTime", &hours, nullptr);
    EXPECT_EQ(hours, 500);
    std::string text;
    twRVREG_ReadText(kAlertLoggingKey, "SQL", text, 1000, nullptr);
    // The read allows 1000, so this limit is not what shortened the 300 characters to 259.
    EXPECT_EQ(text.size(), 259u);
    ASSERT_EQ(twHlpSvc2(nullptr, kAlertLoggingKey, "Data2", text, 260), 1);
    EXPECT_EQ(text, "db secret");
    // The password comes back whole through twHlpSvc2 above, yet its clear text must not appear
    // anywhere in the stored data.
    EXPECT_EQ(Store().find("db secret"), std::string::npos);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].caption, "Apply Changes Now");
}

}  // namespace
}  // namespace twrv::config
