// Every test binary runs inside an instance root of its own.
//
// Code under test finds its files through TWRV_ROOT (settings store, data,
// the log service's default file under var/log/twrv). A test that forgets to
// set it would otherwise write into the machine's /etc, /var/lib and
// /var/log; this environment gives the whole binary a temporary root before
// the first test and points the log service there, so such a test writes into
// the binary's own folder. Fixtures still set roots of their own per test.
// The folder is removed after the last test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "test_root.h"
#include "twRVLog/twRVLog.h"

namespace {

// The root and log file of the binary: the caller's TWRV_ROOT when it set one.
std::string g_root;
std::string g_log;
bool g_made = false;

class BinaryRoot : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* set = std::getenv("TWRV_ROOT"); set && *set) {
            g_root = set;
        } else {
            std::string tmpl = "/tmp/twrv-test-XXXXXX";
            ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << "cannot make the binary's root";
            g_root = tmpl;
            g_made = true;
        }
        g_log = g_root + "/var/log/twrv/TWLRV.LOG";
        twrv::testing::RestoreBinaryRoot();
    }
    void TearDown() override {
        if (!g_made) return;
        std::error_code ec;
        std::filesystem::remove_all(g_root, ec);
        ::unsetenv("TWRV_ROOT");
    }
};

}  // namespace

void twrv::testing::RestoreBinaryRoot() {
    if (g_root.empty()) return;
    ::setenv("TWRV_ROOT", g_root.c_str(), 1);
    twRVLog_SetFile(g_log.c_str());
}

namespace {

const auto* const g_binaryRoot = ::testing::AddGlobalTestEnvironment(new BinaryRoot);

}  // namespace
