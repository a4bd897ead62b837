// The administrator's tool, run against the fixture tree.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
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

}  // namespace
