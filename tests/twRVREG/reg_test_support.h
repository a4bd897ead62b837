// Shared pieces of the settings store tests: a fresh instance root per test
// and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/paths.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace regtest {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Counts the occurrences of needle in haystack.
inline int Count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos;
         pos = haystack.find(needle, pos + needle.size()))
        ++n;
    return n;
}

// Each test gets its own instance root (TWRV_ROOT), its own log file and
// the local store, and leaves nothing behind.
class TempRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/twrv-reg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TWRV_ROOT", root_.c_str(), 1);
        unsetenv("TWRV_REGISTRY");
        twrv::log::SetSyslogEnabled(false);
        twRVLog_SetLevel(5);
        logPath_ = root_ + "/test.log";
        ASSERT_NE(twRVLog_SetFile(logPath_.c_str()), 0);
        twRVREG_SetRemoteRoot(nullptr);
        store_ = twrv::platform::RegistryFilePath();
    }
    void TearDown() override {
        twRVREG_SetRemoteRoot(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string Log() const { return ReadFile(logPath_); }

    std::string root_, logPath_, store_;
};

}  // namespace regtest
