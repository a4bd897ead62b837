// End to end: administrators added through the Alerting page's dialog logic
// and applied are the recipients a monitor running in trace mode uses. A
// level-2 alert reaches the level-2 administrator whose schedule covers
// today, and neither the level-4 administrator nor a level-2 one scheduled
// for another day.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/alerting_page.h"
#include "config_test_env.h"
#include "platform/process.h"
#include "smtp_servers.h"

namespace twrv::config {
namespace {

template <typename F>
bool WaitUntil(F done, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class AlertingEndToEnd : public testing::ConfigFixture {};

TEST_F(AlertingEndToEnd, AdministratorsFromTheDialogAreTheMonitorsRecipients) {
    setenv("TWRV_SCM_BACKEND", "builtin", 1);
    ASSERT_TRUE(platform::MakeDirs(root_ + "/smtp"));
    twrv::testing::SmtpSink smtp;
    std::string why;
    ASSERT_TRUE(smtp.Start(root_ + "/smtp", &why)) << why;

    // A check that always fails (more than one process) at level 2.
    ASSERT_NO_FATAL_FAILURE(WriteFailingCheckMonitor());

    // The page as the administrator fills it in.
    testing::ScriptPrompter prompter;
    AlertingPage page;
    page.Load();
    page.emailServer = "127.0.0.1";
    page.emailPort = std::to_string(smtp.Port());
    page.sender = "monitor@test";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const struct {
        const char* address;
        uint32_t levels;
        int day;  // the one day of its schedule
    } admins[] = {{"level2@test", 2, local.tm_wday},
                  {"level4@test", 8, -1},
                  {"otherday@test", 2, (local.tm_wday + 3) % 7}};
    for (const auto& a : admins) {
        AddContactDlgModel d;
        d.address = a.address;
        d.levels = SelectionFromMask(a.levels);
        if (a.day >= 0) {
            d.schedule.on = true;
            d.schedule.start = "00:00";
            d.schedule.end = "23:59";
            d.schedule.days[static_cast<size_t>(a.day)] = true;
        }
        ASSERT_TRUE(d.OnOK(prompter));
        page.AddAdministrator(d);
    }
    ASSERT_TRUE(page.OnKillActive(prompter));
    ApplySheet sheet;
    sheet.createdPages = {AlertingPage::kIndex};
    sheet.restart = [] { return true; };
    ASSERT_TRUE(page.OnApply(prompter, sheet));

    auto received = [&](const std::string& who) {
        int n = 0;
        for (const auto& m : smtp.Messages())
            for (const auto& to : m.to)
                if (to == who && m.data.find(kFailingCheck) != std::string::npos)
                    ++n;
        return n;
    };
    pid_t pid = -1;
    ASSERT_EQ(platform::StartProcess({TWRV_PERF_BIN, "/TRACE"}, {}, pid), 0);
    const bool delivered = WaitUntil(
        // A second alert's message means the first one's delivery is over.
        [&] { return received("level2@test") >= 2; }, 30000);
    ::kill(pid, SIGINT);
    if (platform::WaitProcess(pid, 30000, nullptr) != platform::WaitResult::Exited) {
        ::kill(pid, SIGKILL);
        platform::WaitProcess(pid, 5000, nullptr);
    }
    std::string got;
    for (const auto& m : smtp.Messages()) {
        for (const auto& to : m.to) got += to + " ";
        got += ": " + m.data.substr(0, 300) + "\n";
    }
    ASSERT_TRUE(delivered) << got << MonitorLog();
    EXPECT_EQ(received("level4@test"), 0) << got;
    EXPECT_EQ(received("otherday@test"), 0) << got;
    unsetenv("TWRV_SCM_BACKEND");
}

}  // namespace
}  // namespace twrv::config
