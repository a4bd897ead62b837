// Starting programs: a clean descriptor table, the working directory, a
// failed exec reported as such, and bounded waits.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace pf = twrv::platform;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Process, ChildGetsCleanDescriptorsAndItsWorkingDirectory) {
    char tmpl[] = "/tmp/twrv-proc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, out = dir + "/out";
    const int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec
    ASSERT_GE(leaked, 3);
    pid_t pid = -1;
    pf::ProcessOptions options;
    options.workingDir = dir;
    ASSERT_EQ(pf::StartProcess({"/bin/sh", "-c", "pwd > out && exec ls /proc/self/fd >> out"}, options,
                               pid),
              0);
    int status = -1;
    EXPECT_EQ(pf::WaitProcess(pid, 10000, nullptr, &status), pf::WaitResult::Exited);
    EXPECT_EQ(status, 0);
    // 0, 1 (redirected), 2 and the directory ls reads: nothing inherited.
    EXPECT_EQ(ReadAll(out), dir + "\n0\n1\n2\n3\n");
    close(leaked);
    unlink(out.c_str());
    rmdir(dir.c_str());
}

TEST(Process, FailedExecAndBoundedWaits) {
    pid_t pid = -1;
    EXPECT_EQ(pf::StartProcess({"/nonexistent/program"}, {}, pid), ENOENT);
    ASSERT_EQ(pf::StartProcess({"/bin/sleep", "5"}, {}, pid), 0);
    EXPECT_EQ(pf::WaitProcess(pid, 20, nullptr), pf::WaitResult::TimedOut);
    ASSERT_EQ(pf::StartProcess({"/bin/sleep", "5"}, {}, pid), 0);
    EXPECT_EQ(pf::WaitProcess(pid, 10000, [] { return true; }), pf::WaitResult::Stopped);
    // The children are left running, as the callers want; end them here.
    kill(pid, SIGKILL);
}

TEST(Process, SplitsCommandLinesWithQuotes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(pf::SplitCommandLine("systemctl reboot"), (V{"systemctl", "reboot"}));
    EXPECT_EQ(pf::SplitCommandLine("  \"/opt/my tool\"  -x \"\" "), (V{"/opt/my tool", "-x", ""}));
    EXPECT_EQ(pf::SplitCommandLine(""), V{});
}

}  // namespace
