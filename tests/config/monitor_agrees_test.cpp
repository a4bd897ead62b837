// End to end: a custom counter defined through the Performance page's logic
// and the performance log switched on through the Logging page's logic are
// sampled by the monitor in trace mode, which writes the counter's column
// and values into the CSV log.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../support/child_process.h"
#include "config/logging_page.h"
#include "config/performance_page.h"
#include "config_test_env.h"

namespace twrv::config {
namespace {

using testing::ConfigFixture;
using testing::ScriptPrompter;

class MonitorAgreesTest : public ConfigFixture {};

TEST_F(MonitorAgreesTest, TheMonitorSamplesTheCounterThePageDefined) {
    for (const auto& [name, dir] : {std::pair{"DataDirectory", "/data"}, {"HTMLTargetDirectory", "/html"},
                                    {"ImagesDirectory", "/images"}}) {
        ASSERT_TRUE(platform::MakeDirs(home_ + dir));
        ASSERT_EQ(twRVREG_WriteText(kProductKey, name, (home_ + dir).c_str()), kRegOk);
    }
    ASSERT_EQ(twRVREG_WriteText(kProductKey, "LogFile", "monitor.log"), kRegOk);
    ASSERT_EQ(twRVREG_WriteFlag(kProductKey, "EnableWebReports", 0), kRegOk);
    ASSERT_EQ(twRVREG_WriteFlag(kProductKey, "EnableConsoleSupport", 0), kRegOk);
    ScriptPrompter ui;
    ApplySheet sheet;
    sheet.applyEnabled = false;  // no stamp, no restart question

    PerformancePage perf;
    perf.Load();
    Check c;
    c.name = "Free memory check";
    c.displayName = "Free memory";
    c.object = "Memory";
    c.counter = "Available Bytes";
    c.comparison = 3;
    ASSERT_TRUE(perf.AddCounter(c, ui));
    perf.fields.threshold = "1";
    perf.interval = "1";
    ASSERT_TRUE(perf.OnKillActive(ui));
    sheet.createdPages = {0, 1};
    ASSERT_TRUE(perf.OnApply(ui, sheet));

    LoggingPage logging;
    logging.Load();
    const std::string csv = home_ + "/perf.csv";
    logging.values.perfLogging = true;
    logging.values.perfFile = csv;
    logging.values.autoDelTime = "24";
    logging.modified = true;
    ASSERT_TRUE(logging.OnKillActive(ui));
    ASSERT_TRUE(logging.OnApply(ui, sheet));

    testsupport::ChildProcess monitor;
    ASSERT_TRUE(monitor.Start({TWRV_PERF_BIN, "/TRACENOMSG"}, {.in = testsupport::kNullStream,
                                                              .out = testsupport::kNullStream,
                                                              .err = testsupport::kNullStream}));
    // Bounded wait for the first two rows (one-second sampling).
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text = testing::ReadText(csv);
        if (std::count(text.begin(), text.end(), '\n') >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    monitor.Stop(SIGINT, 10000);
    const std::string heading = text.substr(0, text.find('\n'));
    EXPECT_NE(heading.find("Free memory"), std::string::npos) << text;
    const size_t row = text.find('\n');
    ASSERT_NE(row, std::string::npos) << text;
    const std::string first = text.substr(row + 1, text.find('\n', row + 1) - row - 1);
    const std::string cell = first.substr(first.rfind(',') + 1);
    EXPECT_GT(std::atoll(cell.c_str()), 0) << first;
}

}  // namespace
}  // namespace twrv::config
