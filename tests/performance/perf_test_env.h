// A fresh instance root for the performance tests: its own settings store,
// log file and home directory, local time in UTC and a clock the test sets.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace perf_test {

namespace fs = std::filesystem;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string Key(const std::string& sub) {
    return std::string(kProductKey) + "\\" + sub;
}

class PerfTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/twrv_perf_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TWRV_ROOT", root_.c_str(), 1);
        unsetenv("TWRV_REGISTRY");
        setenv("TZ", "UTC", 1);
        tzset();
        twrv::log::SetSyslogEnabled(false);
        logPath_ = root_ + "/test.log";
        ASSERT_NE(twRVLog_SetFile(logPath_.c_str()), 0);
        twRVLog_SetLevel(5);
        twrv::state::ResetMonitorState();
        twrv::state::Settings().home = root_;
        twrv::state::Settings().dataDir = root_ + "/data";
        fs::create_directories(root_ + "/data");
        clock_ = std::make_shared<twrv::platform::ManualClock>();
        twrv::platform::SetClock(clock_);
    }
    void TearDown() override {
        unsetenv("TWRV_REGISTRY");
        twrv::platform::SetClock(nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Seconds since the epoch of a UTC date and time.
    static time_t At(int year, int month, int day, int hour, int minute, int second = 0) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        return timegm(&tm);
    }

    // Points the settings store at a new, empty file (for a table of cases).
    void FreshStore() {
        const std::string path = root_ + "/store" + std::to_string(++stores_) + ".reg";
        setenv("TWRV_REGISTRY", path.c_str(), 1);
    }

    std::string LogText() const { return ReadFile(logPath_); }
    bool Logged(const std::string& text) const {
        return LogText().find(text) != std::string::npos;
    }

    std::string root_;
    std::string logPath_;
    std::shared_ptr<twrv::platform::ManualClock> clock_;
    int stores_ = 0;
};

}  // namespace perf_test
