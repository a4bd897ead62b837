// The administrator's tool, run against the fixture tree.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gen_fixture.h"

namespace {

class Tool : public gentest::GenFixture {
protected:
    // Runs the tool with the fixture as its proc root; returns the exit code.
    int Run(const std::string& args, std::string& out) {
        const char* build = std::getenv("TWRV_BUILD_DIR");
        if (!build) return -1;
        const std::string cmd = std::string(build) + "/src/twRVGen/twrvcounters --proc-root '" +
                                root_ + "' --interval 20 " + args + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return -1;
        char buf[4096];
        size_t n;
        out.clear();
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        const int status = pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(Tool, GetPrintsValuesAndStatuses) {
    std::string out;
    EXPECT_EQ(Run("get '\\Memory\\Available Bytes' '\\Paging File(/dev/sda2)\\% Usage'", out), 0)
        << out;
    EXPECT_NE(out.find("\\Memory\\Available Bytes"), std::string::npos) << out;
    EXPECT_NE(out.find(" 4096000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 25\n"), std::string::npos) << out;

    EXPECT_EQ(Run("get '\\Nothing\\Here'", out), 1);
    EXPECT_NE(out.find("n/a (0xC0000BB8 no such object)"), std::string::npos) << out;
    EXPECT_EQ(Run("get", out), 2);   // usage
}

TEST_F(Tool, ListShowsInstancesCountersAndExplanations) {
    std::string out;
    Run("list PhysicalDisk", out);
    EXPECT_NE(out.find("Instances: _Total sda nvme0n1"), std::string::npos) << out;
    EXPECT_NE(out.find("Current Disk Queue Length"), std::string::npos) << out;
    EXPECT_NE(out.find("I/O requests in progress now."), std::string::npos) << out;
    EXPECT_NE(out.find("Values of nvme0n1:"), std::string::npos) << out;
    EXPECT_EQ(Run("list NoSuchObject", out), 1);
}

// The whole catalogue takes one pair of collects (one interval), not one per
// object and instance, and a counter the machine cannot read is marked, not
// a failure of the listing.
TEST_F(Tool, WholeListIsOneIntervalAndMarksUnavailableCounters) {
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    const std::string build = std::getenv("TWRV_BUILD_DIR") ? std::getenv("TWRV_BUILD_DIR") : "";
    FILE* p = popen((build + "/src/twRVGen/twrvcounters --proc-root '" + root_ +
                     "' --interval 500 list 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    size_t objects = 0;
    for (size_t at = out.find("  Values"); at != std::string::npos; at = out.find("  Values", at + 1))
        ++objects;
    ASSERT_GE(objects, 8u) << out;
    // One interval per listed instance would be at least objects x 500 ms.
    EXPECT_LT(ms, 500 * 4) << "listing took " << ms << " ms";
    EXPECT_NE(out.find(" n/a (0x"), std::string::npos) << out;  // the fixture lacks some sources
}

}  // namespace
