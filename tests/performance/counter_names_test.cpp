// Counter name translation over the name table in the settings store: names
// found, an index missing, the table or its value missing, disabled checks,
// the language from the locale, and the set-up script's English table.
#include "performance/counter_names.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "perf_test_env.h"

namespace {

using namespace twrv::performance;
using perf_test::PerfTest;

class CounterNamesTest : public PerfTest {
protected:
    void SetUp() override {
        PerfTest::SetUp();
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", "C.UTF-8", 1);
        table_ = DefaultBuiltInChecks();
    }
    // Writes a table as index/name pairs.
    static void WriteTable(const std::string& lang, const std::vector<std::string>& texts) {
        const std::string key = std::string(kPerflibKey) + "\\" + lang;
        ASSERT_EQ(twRVREG_WriteMultiString(key.c_str(), "Counter", texts), kRegOk);
    }
    void EnableAll() {
        for (CheckRecord& r : table_) r.enabled = true;
    }

    CheckTable table_;
};

TEST_F(CounterNamesTest, LanguageComesFromTheLocale) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        int want;
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr, nullptr, 0x09},        {nullptr, nullptr, "C", 0x09},
        {nullptr, nullptr, "POSIX", 0x09},        {nullptr, nullptr, "de_DE.UTF-8", 0x07},
        {nullptr, "fr_FR", "de_DE", 0x0c},        {"it_IT.UTF-8", "fr_FR", "de_DE", 0x10},
        {"", nullptr, "pt_BR", 0x16},             {nullptr, nullptr, "xx_YY", 0x09},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " +
                     (c.lcMessages ? c.lcMessages : "-") + " " + (c.lang ? c.lang : "-"));
        auto set = [](const char* var, const char* v) {
            v ? setenv(var, v, 1) : unsetenv(var);
        };
        set("LC_ALL", c.lcAll);
        set("LC_MESSAGES", c.lcMessages);
        set("LANG", c.lang);
        EXPECT_EQ(DefaultPrimaryLanguage(), c.want);
    }
    EXPECT_EQ(CounterNameTableKey(0x09),
              "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009");
    EXPECT_EQ(CounterNameTableKey(0x0c),
              "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\00c");
}

// A table in the locale's language replaces the names of the enabled checks;
// a disabled check keeps its names and the next enabled one is translated.
TEST_F(CounterNamesTest, EnabledChecksTakeTheTableNames) {
    setenv("LANG", "de_DE.UTF-8", 1);
    WriteTable("007", {"2", "System", "4", "Speicher", "24", "Verfügbare Bytes", "6",
                       "Prozessorzeit (%)", "238", "Prozessor", "234",
                       "Physikalischer Datenträger", "198", "Aktuelle Warteschlangenlänge"});
    table_[0].enabled = true;   // Processor
    table_[1].enabled = true;   // Memory
    table_[8].enabled = true;   // PhysicalDisk; table_[3] (System) stays disabled
    EXPECT_EQ(TranslateCounterNames(table_), 1);
    EXPECT_EQ(table_[0].objectName, "Prozessor");
    EXPECT_EQ(table_[0].counterName, "Prozessorzeit (%)");
    EXPECT_EQ(table_[1].objectName, "Speicher");
    EXPECT_EQ(table_[1].counterName, "Verfügbare Bytes");
    EXPECT_EQ(table_[3].objectName, "System");  // as shipped: not looked up
    EXPECT_EQ(table_[3].counterName, "% Registry Quota In Use");
    EXPECT_EQ(table_[8].objectName, "Physikalischer Datenträger");
    EXPECT_EQ(table_[8].counterName, "Aktuelle Warteschlangenlänge");
}

// An index missing from the list leaves that name in English and the result
// 0; the other checks are still translated. Only index texts are matched,
// the list ends at an empty text, and a long name is cut to its field.
TEST_F(CounterNamesTest, MissingIndexKeepsTheEnglishName) {
    WriteTable("009", {"238", "CPU", "6", std::string(300, 'x'),  // a name that looks like
                       "4", "330",                                 // an index is no index
                       "330", "Mem", "24", "Free", "", "260", "Obj", "248", "Procs"});
    table_[0].enabled = true;
    table_[1].enabled = true;
    table_[4].enabled = true;  // 260 / 248 lie after the end of the list
    table_[5].enabled = true;  // Server 330: found as an index, counter 350 missing
    EXPECT_EQ(TranslateCounterNames(table_), 0);
    EXPECT_EQ(table_[0].objectName, "CPU");
    EXPECT_EQ(table_[0].counterName, std::string(255, 'x'));
    EXPECT_EQ(table_[1].objectName, "330");
    EXPECT_EQ(table_[1].counterName, "Free");
    EXPECT_EQ(table_[4].objectName, "Objects");
    EXPECT_EQ(table_[4].counterName, "Processes");
    EXPECT_EQ(table_[5].objectName, "Mem");
    EXPECT_EQ(table_[5].counterName, "Errors Access Permissions");
}

// A table that cannot be read leaves every name in English, with the line
// that says why.
TEST_F(CounterNamesTest, UnreadableTableIsLogged) {
    struct Case {
        const char* what;
        void (*store)();
        const char* line;
    };
    static std::string key;
    key = std::string(kPerflibKey) + "\\009";
    const std::vector<Case> cases = {
        {"no key for the language", [] {}, "Cannot list counter key names for the given language"},
        {"key without the value",
         [] { ASSERT_EQ(twRVREG_WriteText(key.c_str(), "Help", "x"), kRegOk); },
         "No values returned for counter translation names"},
        {"empty list",
         [] { ASSERT_EQ(twRVREG_WriteMultiString(key.c_str(), "Counter", {}), kRegOk); },
         "No values returned for counter translation names"},
        {"value of another type",
         [] { ASSERT_EQ(twRVREG_WriteText(key.c_str(), "Counter", "238"), kRegOk); },
         "Unable to retrieve counter translation names"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshStore();
        perf_test::fs::remove(logPath_);
        ASSERT_NE(twRVLog_SetFile(logPath_.c_str()), 0);
        c.store();
        table_ = DefaultBuiltInChecks();
        EnableAll();
        EXPECT_EQ(TranslateCounterNames(table_), 0);
        EXPECT_EQ(table_[0].objectName, "Processor");
        const std::string line =
            std::string("1 twRVPerformanceMonitor TranslateCounterNames: ") + c.line;
        EXPECT_TRUE(Logged(line)) << LogText();
    }
}

#ifdef TWRV_REG_TOOL
// The set-up script writes the English table the built-in checks need: every
// enabled check finds both names, and they are the names the table ships.
TEST_F(CounterNamesTest, SetUpScriptWritesTheEnglishTable) {
    const std::string script =
        std::string(getenv("TWRV_SOURCE_DIR")) + "/scripts/perflib-names.sh";
    const std::string cmd = "TWRVREG='" TWRV_REG_TOOL "' '" + script + "' >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EnableAll();
    EXPECT_EQ(TranslateCounterNames(table_), 1);
    const CheckTable shipped = DefaultBuiltInChecks();
    for (size_t i = 0; i < table_.size(); ++i) {
        EXPECT_EQ(table_[i].objectName, shipped[i].objectName);
        EXPECT_EQ(table_[i].counterName, shipped[i].counterName);
    }
}
#endif

}  // namespace
