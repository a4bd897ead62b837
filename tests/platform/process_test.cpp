// Starting programs: a clean descriptor table, the working directory, the
// child's environment, a failed exec reported as such, and bounded waits.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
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

// The child keeps the inherited environment except what the caller removes
// or replaces; the values arrive byte for byte, through no shell.
TEST(Process, ChildEnvironmentIsTheInheritedOneWithTheCallersChanges) {
    char tmpl[] = "/tmp/twrv-proc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, out = dir + "/out";
    setenv("TWRV_PROC_KEPT", "kept", 1);
    setenv("TWRV_PROC_GONE", "inherited", 1);
    setenv("TWRV_PROC_SET", "inherited", 1);
    pf::ProcessOptions options;
    options.workingDir = dir;
    options.environment = {"TWRV_PROC_SET=a \"b\" $(touch ran) `touch ran`=c", "TWRV_PROC_NEW="};
    options.removeFromEnvironment = {"TWRV_PROC_GONE"};
    pid_t pid = -1;
    ASSERT_EQ(pf::StartProcess({"/bin/sh", "-c",
                                "printf '%s|' \"$TWRV_PROC_KEPT\" \"${TWRV_PROC_GONE-unset}\" "
                                "\"$TWRV_PROC_SET\" \"${TWRV_PROC_NEW-unset}\" > out; "
                                "env | grep -c '^TWRV_PROC_SET=' >> out"},
                               options, pid),
              0);
    for (const char* n : {"TWRV_PROC_KEPT", "TWRV_PROC_GONE", "TWRV_PROC_SET"}) unsetenv(n);
    EXPECT_EQ(pf::WaitProcess(pid, 10000, nullptr), pf::WaitResult::Exited);
    EXPECT_EQ(ReadAll(out), "kept|unset|a \"b\" $(touch ran) `touch ran`=c||1\n");
    EXPECT_NE(access((dir + "/ran").c_str(), F_OK), 0);
    unlink(out.c_str());
    rmdir(dir.c_str());
}

TEST(Process, FailedExecAndBoundedWaits) {
    pid_t pid = -1;
    EXPECT_EQ(pf::StartProcess({"/nonexistent/program"}, {}, pid), ENOENT);
    ASSERT_EQ(pf::StartProcess({"/bin/sleep", "5"}, {}, pid), 0);
    EXPECT_EQ(pf::WaitProcess(pid, 20, nullptr), pf::WaitResult::TimedOut);
    const pid_t first = pid;
    ASSERT_EQ(pf::StartProcess({"/bin/sleep", "5"}, {}, pid), 0);
    EXPECT_EQ(pf::WaitProcess(pid, 10000, [] { return true; }), pf::WaitResult::Stopped);
    // The children are left running, as the callers want; end them here.
    kill(first, SIGKILL);
    kill(pid, SIGKILL);
    for (int i = 0; i < 5000 && pf::ReapEndedChildren() != 0; ++i) usleep(1000);
}

// A bare name is looked up along the child's PATH as execvp would (a
// non-executable file or a directory of that name is passed over), with
// "permission denied" told apart from "not found"; a name with a slash is
// taken as it is.
TEST(Process, BareProgramNamesAreFoundAlongThePath) {
    char tmpl[] = "/tmp/twrv-proc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, plain = dir + "/plain", bin = dir + "/bin", out = dir + "/out";
    ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((plain + "/twrv-probe").c_str(), 0755), 0);  // a directory: skipped
    auto write = [](const std::string& path, const std::string& text, mode_t mode) {
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
    };
    write(plain + "/twrv-noexec", "#!/bin/sh\n", 0644);
    write(bin + "/twrv-noexec", "#!/bin/sh\n", 0644);
    write(bin + "/twrv-probe", "#!/bin/sh\necho \"$0 $1\" > \"$2\"\n", 0755);

    auto run = [&](const pf::ProcessOptions& options) {
        unlink(out.c_str());
        pid_t pid = -1;
        const int err = pf::StartProcess({"twrv-probe", "arg", out}, options, pid);
        if (err != 0) return "error " + std::to_string(err);
        int status = -1;
        pf::WaitProcess(pid, 10000, nullptr, &status);
        return ReadAll(out);
    };
    pf::ProcessOptions own;
    own.environment = {"PATH=" + plain + ":" + bin};
    EXPECT_EQ(run(own), bin + "/twrv-probe arg\n");

    const char* saved = getenv("PATH");
    const std::string savedPath = saved ? saved : "";
    setenv("PATH", ("/nonexistent:" + bin).c_str(), 1);
    EXPECT_EQ(run({}), bin + "/twrv-probe arg\n");  // this process's PATH
    setenv("PATH", savedPath.c_str(), 1);

    std::string path;
    const struct {
        std::string name, search;
        int err;
        std::string found;
    } cases[] = {
        {"twrv-probe", plain + "::" + bin, 0, bin + "/twrv-probe"},
        {"twrv-noexec", plain + ":" + bin, EACCES, ""},
        {"twrv-missing", plain + ":" + bin, ENOENT, ""},
        {"", bin, ENOENT, ""},
        {"./twrv-probe", bin, 0, "./twrv-probe"},
        {bin + "/twrv-noexec", plain, 0, bin + "/twrv-noexec"},
    };
    for (const auto& c : cases) {
        path.clear();
        EXPECT_EQ(pf::ResolveProgram(c.name, c.search, path), c.err) << c.name;
        EXPECT_EQ(path, c.found) << c.name;
    }
    pid_t pid = -1;
    EXPECT_EQ(pf::StartProcess({"twrv-noexec"}, own, pid), EACCES);
    EXPECT_EQ(pf::StartProcess({"twrv-missing"}, own, pid), ENOENT);
    EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// The state letter of /proc/PID/stat ('Z' for a zombie), or 0 when the
// process is gone.
char ProcessState(pid_t pid) {
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A child left running at its time-out is reaped by the next sweep once it
// has ended, without anything else being started; and a wait that gives
// up reports no exit status, so it can never pass for a successful exit.
TEST(Process, ChildLeftAtItsTimeOutIsReapedOnceItEnds) {
    pid_t pid = -1;
    ASSERT_EQ(pf::StartProcess({"/bin/sleep", "0.05"}, {}, pid), 0);
    int status = 0;
    EXPECT_EQ(pf::WaitProcess(pid, 0, nullptr, &status), pf::WaitResult::TimedOut);
    EXPECT_EQ(status, -1);
    EXPECT_FALSE(pf::ExitedWithSuccess(status));
    for (int i = 0; i < 5000 && ProcessState(pid) != 'Z'; ++i) usleep(1000);
    ASSERT_EQ(ProcessState(pid), 'Z');
    EXPECT_EQ(pf::ReapEndedChildren(), 0u);
    EXPECT_EQ(ProcessState(pid), 0);

    // One still running stays listed until it ends.
    ASSERT_EQ(pf::StartProcess({"/bin/sleep", "5"}, {}, pid), 0);
    EXPECT_EQ(pf::WaitProcess(pid, 0, nullptr), pf::WaitResult::TimedOut);
    EXPECT_EQ(pf::ReapEndedChildren(), 1u);
    kill(pid, SIGKILL);
    for (int i = 0; i < 5000 && pf::ReapEndedChildren() != 0; ++i) usleep(1000);
    EXPECT_EQ(ProcessState(pid), 0);
}

TEST(Process, ExitStatusCountsAsSuccessOnlyForExitZero) {
    struct Case {
        const char* script;
        bool success;
    };
    for (const Case& c : {Case{"exit 0", true}, Case{"exit 3", false}, Case{"kill -9 $$", false}}) {
        pid_t pid = -1;
        ASSERT_EQ(pf::StartProcess({"/bin/sh", "-c", c.script}, {}, pid), 0);
        int status = -1;
        ASSERT_EQ(pf::WaitProcess(pid, 10000, nullptr, &status), pf::WaitResult::Exited);
        EXPECT_EQ(pf::ExitedWithSuccess(status), c.success) << c.script;
    }
}

TEST(Process, SplitsCommandLinesWithQuotes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(pf::SplitCommandLine("systemctl reboot"), (V{"systemctl", "reboot"}));
    EXPECT_EQ(pf::SplitCommandLine("  \"/opt/my tool\"  -x \"\" "), (V{"/opt/my tool", "-x", ""}));
    EXPECT_EQ(pf::SplitCommandLine(""), V{});
}

}  // namespace
