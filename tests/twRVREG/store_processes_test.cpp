// The store shared by processes: concurrent writers lose nothing, and a
// writer killed at any point leaves a whole file.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

#include "reg_test_support.h"
#include "twRVREG/reg_store.h"
#include "twRVREG/twRVREG.h"

namespace {

using regtest::ReadFile;

constexpr const char* kKey = "Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion";

class ProcessesTest : public regtest::TempRootTest {};

int WaitExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(ProcessesTest, TwoProcessesWritingAtOnceLoseNoValue) {
    constexpr int kWrites = 200;
    // Both start together on a pipe, so their writes really interleave.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 0) _exit(3);
            int failures = 0;
            for (int i = 0; i < kWrites; ++i) {
                const std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
                if (twRVREG_WriteNumber(kKey, name.c_str(), i) != kRegOk) ++failures;
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(go[0]);
    close(go[1]);  // EOF starts both
    for (pid_t pid : children) EXPECT_EQ(WaitExit(pid), 0);

    twrv::reg::Store s;
    twrv::reg::ParseError err;
    ASSERT_TRUE(twrv::reg::ParseStore(ReadFile(store_), s, err)) << err.what;
    ASSERT_NE(s.FindKey(kKey), nullptr);
    EXPECT_EQ(s.FindKey(kKey)->Values().size(), static_cast<size_t>(2 * kWrites));
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < kWrites; ++i) {
            long n = -1;
            ASSERT_EQ(twRVREG_ReadNumber(kKey, ("p" + std::to_string(p) + "_" + std::to_string(i)).c_str(),
                                         &n, nullptr),
                      kRegOk);
            EXPECT_EQ(n, i);
        }
}

TEST_F(ProcessesTest, WriterKilledAtAnyPointLeavesTheOldOrTheNewFile) {
    // A store of some size, so that a write takes long enough to be hit.
    constexpr int kBase = 300;
    for (int i = 0; i < kBase; ++i)
        ASSERT_EQ(twRVREG_WriteText(kKey, ("Base" + std::to_string(i)).c_str(),
                                    std::string(40, static_cast<char>('a' + i % 26)).c_str()),
                  kRegOk);
    std::mt19937 rng(2024);
    long lastCounter = -1;
    for (int round = 0; round < 30; ++round) {
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(progress[0]);
            for (long i = lastCounter + 1;; ++i) {
                if (twRVREG_WriteNumber(kKey, "Counter", i) != kRegOk) _exit(1);
                if (write(progress[1], "x", 1) != 1) _exit(2);
            }
        }
        close(progress[1]);
        // Let a random number of writes complete, then kill the writer a
        // random moment into the next one.
        const int writes = 1 + static_cast<int>(rng() % 3);
        char c;
        for (int i = 0; i < writes; ++i) ASSERT_EQ(read(progress[0], &c, 1), 1);
        usleep(rng() % 1500);
        kill(pid, SIGKILL);
        EXPECT_EQ(WaitExit(pid), 128 + SIGKILL);
        close(progress[0]);

        twrv::reg::Store s;
        twrv::reg::ParseError err;
        ASSERT_TRUE(twrv::reg::ParseStore(ReadFile(store_), s, err))
            << "round " << round << " line " << err.line << ": " << err.what;
        const twrv::reg::Key* k = s.FindKey(kKey);
        ASSERT_NE(k, nullptr);
        ASSERT_EQ(k->Values().size(), static_cast<size_t>(kBase + 1));
        const long counter = static_cast<int32_t>(k->Find("Counter")->AsDword());
        EXPECT_GE(counter, lastCounter + writes);  // at least every finished write is there
        lastCounter = counter;
    }
    // Temporary files of killed writers go with the next write.
    ASSERT_EQ(twRVREG_WriteNumber(kKey, "After", 1), kRegOk);
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(store_).parent_path())) {
        const std::string name = e.path().filename();
        EXPECT_TRUE(name == "registry.reg" || name == "registry.reg.lock") << name;
    }
}

}  // namespace
