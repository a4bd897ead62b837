// The Server counters' log sources: what counts, and that counting goes on
// across appends, unfinished lines, rotation and truncation.
#include "twRVGen/gen_logs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "gen_fixture.h"

namespace {

using twrv::gen::LogCounter;

TEST(LogLines, KernelPriorityErrOrWorseCounts) {
    struct Case {
        const char* line;
        bool counts;
    } cases[] = {
        {"<3>[    1.5] ata1: failed command", true},
        {"<0>panic", true},
        {"<4>[    2.0] warning only", false},
        {"<6>[    0.0] Linux version", false},
        {"<11>user facility, level err", true},   // facility 1, level 3
        {"<14>user facility, level info", false},
        {"2,1234,5678,-;critical record", true},   // the record device's layout
        {"6,1235,5679,-;info record", false},
        {"Dec 18 host kernel: no priority", false},
        {"<3", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LogCounter::IsKernelErrorLine(c.line), c.counts) << c.line;
}

TEST(LogLines, AuthFailuresCount) {
    struct Case {
        const char* line;
        bool counts;
    } cases[] = {
        {"sudo: pam_unix(sudo:auth): authentication failure; logname= uid=1000", true},
        {"sshd[1]: Failed password for invalid user bob from 192.0.2.1", true},
        {"sudo:      eve : user NOT in sudoers ; TTY=pts/0", true},
        {"sudo: eve : 3 incorrect password attempts ; TTY=pts/0", true},
        {"sshd[2]: User root from 192.0.2.1 not allowed because not listed in AllowUsers", true},
        {"sshd[3]: Accepted publickey for admin from 192.0.2.1", false},
        {"systemd-logind[4]: New session 3 of user admin.", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LogCounter::IsAuthFailureLine(c.line), c.counts) << c.line;
}

class LogFollow : public gentest::GenFixture {};

TEST_F(LogFollow, CountsOnlyWhatIsNewAndFinished) {
    LogCounter c(LogCounter::Kind::kKernelErrors, Path("log/kern.log"));
    ASSERT_TRUE(c.Update());
    EXPECT_EQ(c.Count(), 2u);
    Append("log/kern.log", "<3>half a li");           // unfinished: not yet
    ASSERT_TRUE(c.Update());
    EXPECT_EQ(c.Count(), 2u);
    Append("log/kern.log", "ne\n<6>info\n<1>alert\n");
    ASSERT_TRUE(c.Update());
    EXPECT_EQ(c.Count(), 4u);
    ASSERT_TRUE(c.Update());   // nothing new
    EXPECT_EQ(c.Count(), 4u);
}

TEST_F(LogFollow, RotationReadsTheOldFilesRestThenTheNewFile) {
    LogCounter c(LogCounter::Kind::kAuthFailures, Path("log/auth.log"));
    ASSERT_TRUE(c.Update());
    EXPECT_EQ(c.Count(), 2u);
    // The logger still writes to the renamed file before it reopens.
    std::filesystem::rename(Path("log/auth.log"), Path("log/auth.log.1"));
    Append("log/auth.log.1", "sshd: Failed password for x\n");
    ASSERT_TRUE(c.Update());   // no new file yet: the count stands
    EXPECT_EQ(c.Count(), 3u);
    Append("log/auth.log.1", "sshd: Failed password for y\n");
    Write("log/auth.log", "sshd: Failed password for z\nsshd: Accepted password for a\n");
    ASSERT_TRUE(c.Update());
    EXPECT_EQ(c.Count(), 5u);
    // Truncated in place (copytruncate): read again from the start.
    Write("log/auth.log", "su: authentication failure\n");
    ASSERT_TRUE(c.Update());
    EXPECT_EQ(c.Count(), 6u);
}

TEST_F(LogFollow, FailedLogonsCountWholeRecords) {
    LogCounter c(LogCounter::Kind::kFailedLogons, Path("log/btmp"));
    ASSERT_TRUE(c.Update());
    EXPECT_EQ(c.Count(), 3u);
    Append("log/btmp", std::string(kUtmpSize / 2, 'x'));   // a record being written
    ASSERT_TRUE(c.Update());
    EXPECT_EQ(c.Count(), 3u);
    Append("log/btmp", std::string(kUtmpSize / 2 + kUtmpSize, 'x'));
    ASSERT_TRUE(c.Update());
    EXPECT_EQ(c.Count(), 5u);
}

TEST_F(LogFollow, MissingSourceHasNoValue) {
    LogCounter c(LogCounter::Kind::kFailedLogons, Path("log/none"));
    EXPECT_FALSE(c.SourcePresent());
    EXPECT_FALSE(c.Update());
}

// Through the query: the Server counters are cumulative, so the monitor's
// delta checks see the new errors of each interval.
TEST_F(LogFollow, ServerCountersGrowBetweenCollects) {
    const GenCounterHandle access = Add("Server", "Errors Access Permissions");
    const GenCounterHandle system = Add("Server", "Errors System");
    Collect();
    EXPECT_EQ(Value(access), 2);
    EXPECT_EQ(Value(system), 2);
    Append("log/auth.log", "sshd: Failed password for root\n");
    Append("log/kern.log", "<3>[ 9.0] I/O error\n");
    Collect(1000);
    EXPECT_EQ(Value(access), 3);
    EXPECT_EQ(Value(system), 3);
    // The source vanishing for good leaves the count read so far.
    std::filesystem::remove(Path("log/kern.log"));
    Collect(1000);
    EXPECT_EQ(Value(system), 3);
}

}  // namespace
