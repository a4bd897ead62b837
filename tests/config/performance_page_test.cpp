// The Performance page against a real store; what it writes is read back
// by the monitor's own check loader.
#include "config/performance_page.h"

#include "config_test_env.h"
#include "performance/check_config.h"

namespace twrv::config {
namespace {

using testing::ConfigFixture;
using testing::ScriptPrompter;

class PerformancePageTest : public ConfigFixture {
protected:
    // Threshold, count, level and action stay at Check's own defaults; a test that needs other
    // values types them into p.fields once the counter is added.
    static Check Counter(const std::string& name) {
        Check c;
        c.name = name;
        c.displayName = name + " status";
        c.object = "Processor";
        c.instance = "_Total";
        c.counter = "% Processor Time";
        c.suffix = "%";
        c.comparison = 3;
        return c;
    }
    ApplySheet Sheet() {
        ApplySheet s;
        s.createdPages = {PerformancePage::kIndex};
        s.applyEnabled = true;
        return s;
    }
};

TEST_F(PerformancePageTest, LoadShowsTheElevenBuiltInChecksAndTheirFields) {
    const std::string cpu = std::string(kPerformanceKey) + "\\High CPU usage";
    ASSERT_EQ(twRVREG_WriteNumber(cpu.c_str(), "Threshold", 90), kRegOk);
    // The store holds one less than the box shows: 2 here appears as "3" below, and a box of "1"
    // is kept as 0 in the next test.
    ASSERT_EQ(twRVREG_WriteNumber(cpu.c_str(), "CountBeforeAction", 2), kRegOk);
    ASSERT_EQ(twRVREG_WriteNumber(cpu.c_str(), "AlertLevel", 6), kRegOk);  // not one level
    ASSERT_EQ(twRVREG_WriteNumber(cpu.c_str(), "ActionToTake", 3), kRegOk);
    ASSERT_EQ(twRVREG_WriteText(cpu.c_str(), "Command", "/usr/local/bin/fix"), kRegOk);
    PerformancePage p;
    p.Load();
    ASSERT_EQ(p.checks.size(), 11u);
    EXPECT_EQ(p.checks[10].name, "High DTC (in doubt) Transactions");
    EXPECT_EQ(p.interval, "60");
    EXPECT_EQ(p.fields.threshold, "90");
    EXPECT_EQ(p.fields.count, "3");
    // 6 is 4 and 2 together and matches no single level, so the list falls back to its first
    // entry.
    EXPECT_EQ(p.fields.levelIndex, 0);
    EXPECT_TRUE(p.CommandEnabled());
    EXPECT_EQ(p.fields.command, "/usr/local/bin/fix");
    EXPECT_EQ(ComparisonLabel(p.checks[1].comparison), "Generate error if below : ");
    EXPECT_EQ(ComparisonLabel(5), "Generate error if below (not 0) : ");
    // Leaving response 3 both disables the command box and empties it, so the path loaded above is
    // gone from the fields.
    p.ResponseChanged(1);
    EXPECT_FALSE(p.CommandEnabled());
    EXPECT_EQ(p.fields.command, "");
}

TEST_F(PerformancePageTest, AnEmptyCommandOrACountOf0CannotBeLeft) {
    PerformancePage p;
    p.Load();
    p.ResponseChanged(3);
    ScriptPrompter ui;
    // Row 0 now has response 3 without a command, so all four ways of leaving it are refused
    // before anything is selected, toggled or added. Each refusal moves the focus to Command,
    // which gives the four entries below.
    EXPECT_FALSE(p.SelectRow(2, ui));
    EXPECT_FALSE(p.ToggleRow(4, true, ui));
    EXPECT_FALSE(p.checks[4].enabled);
    EXPECT_FALSE(p.AddCounter(Counter("c"), ui));
    EXPECT_FALSE(p.OnKillActive(ui));
    EXPECT_EQ(p.selected, 0);
    EXPECT_EQ(p.checks.size(), 11u);
    EXPECT_EQ(ui.focus, std::vector<Field>(4, Field::Command));
    EXPECT_EQ(displayed_.back(), "You must enter a valid Command");

    p.fields.command = "/bin/true";
    p.fields.count = "0";
    EXPECT_FALSE(p.SelectRow(2, ui));
    EXPECT_EQ(ui.shown.back().text, "The 'Notify After No. Errors' value must be 1 or higher ...");
    p.fields.count = "1";
    ASSERT_TRUE(p.SelectRow(2, ui));
    EXPECT_EQ(p.checks[0].countBeforeAction, 0);
    EXPECT_EQ(p.checks[0].alertLevel, 1);
    // Toggling a row also selects it, so the row being left is checked first, as with SelectRow.
    ASSERT_TRUE(p.ToggleRow(5, true, ui));
    EXPECT_EQ(p.selected, 5);
    EXPECT_TRUE(p.checks[5].enabled);
    EXPECT_TRUE(p.modified);
}

TEST_F(PerformancePageTest, RemovingTheSecondOfThreeCountersRenumbersTheThird) {
    PerformancePage p;
    p.Load();
    ScriptPrompter ui;
    for (const char* n : {"one", "two", "three"}) ASSERT_TRUE(p.AddCounter(Counter(n), ui));
    // The built-in checks take rows 0 to 10 and the new counters 11 to 13, so row 12 is "two".
    // After the removal "three" moves up into row 12, which stays selected.
    ASSERT_TRUE(p.SelectRow(12, ui));
    p.RemoveSelected();
    EXPECT_EQ(p.selected, 12);
    EXPECT_EQ(p.checks[12].name, "three");
    p.interval = "0";  // switches monitoring off, and is accepted
    ASSERT_TRUE(p.OnKillActive(ui));
    ApplySheet sheet = Sheet();
    ASSERT_TRUE(p.OnApply(ui, sheet));
    std::vector<std::string> keys;
    ASSERT_EQ(twRVREG_EnumSubKeys(kCustomPerformanceKey, keys), kRegOk);
    // Keys are numbered by position among the custom counters, so "three" is stored as Counter2
    // and no gap is left.
    EXPECT_EQ(keys, (std::vector<std::string>{"Counter1", "Counter2"}));
    std::string name;
    twRVREG_ReadText((std::string(kCustomPerformanceKey) + "\\Counter2").c_str(), "Name", name,
                     100, nullptr);
    EXPECT_EQ(name, "three");
    long seconds = -1;
    twRVREG_ReadNumber(kProductKey, "PerfInterval", &seconds, nullptr);
    EXPECT_EQ(seconds, 0);
}

TEST_F(PerformancePageTest, TheMonitorReadsWhatThePageWrote) {
    PerformancePage p;
    p.Load();
    ScriptPrompter ui;
    p.fields.threshold = "85";
    p.fields.count = "3";
    p.fields.levelIndex = 2;
    p.fields.response = 1;
    ASSERT_TRUE(p.ToggleRow(0, true, ui));  // CPU enabled from the fields
    ASSERT_TRUE(p.SelectRow(0, ui));
    Check c = Counter("Load check");
    ASSERT_TRUE(p.AddCounter(c, ui));
    // AddCounter has selected the new row, so these two boxes belong to "Load check"; the CPU
    // check keeps its 85 and 3.
    p.fields.threshold = "5";
    p.fields.count = "1";
    p.interval = "15";
    ASSERT_TRUE(p.OnKillActive(ui));
    ApplySheet sheet = Sheet();
    ASSERT_TRUE(p.OnApply(ui, sheet));

    performance::CheckTable table;
    performance::CustomCounterList custom;
    uint32_t interval = 0, hours = 0, status = 0;
    std::string csv;
    // The 2 is the CPU check plus the custom counter; once the counter is switched off the same
    // call gives 1.
    EXPECT_EQ(performance::PerformanceCounter_Config(table, interval, csv, hours, custom, status),
              2);
    EXPECT_EQ(interval, 15u);
    EXPECT_TRUE(table[0].enabled);
    EXPECT_EQ(table[0].threshold, 85);
    // The box said "3", stored as 2, and level index 2 is stored as 4.
    EXPECT_EQ(table[0].countBeforeAction, 2u);
    EXPECT_EQ(table[0].alertLevel, 4u);
    EXPECT_EQ(table[0].action, 1u);
    ASSERT_EQ(custom.size(), 1u);
    EXPECT_EQ(custom[0].name, "Load check");
    EXPECT_EQ(custom[0].objectName, "Processor");
    EXPECT_EQ(custom[0].counterName, "% Processor Time");
    EXPECT_EQ(custom[0].comparison, 3u);
    EXPECT_EQ(custom[0].threshold, 5);

    // Switched off in the list, the counter is no longer loaded for sampling.
    PerformancePage again;
    again.Load();
    ASSERT_EQ(again.checks.size(), 12u);
    // Row 11 is the first row after the eleven built-in checks, so this is "Load check".
    ASSERT_TRUE(again.ToggleRow(11, false, ui));
    ASSERT_TRUE(again.OnKillActive(ui));
    ASSERT_TRUE(again.OnApply(ui, sheet));
    // custom still holds "Load check" from the first call, so the loader has to empty the list it
    // is given and not just add to it.
    EXPECT_EQ(performance::PerformanceCounter_Config(table, interval, csv, hours, custom, status),
              1);
    EXPECT_TRUE(custom.empty());
}

}  // namespace
}  // namespace twrv::config
