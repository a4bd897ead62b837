// The log service: message joining, level filtering, file choice and whole
// lines under concurrent writers.
#include "twRVLog/twRVLog.h"

#include "log_lines.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/twrv-log-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("TWRV_ROOT", dir_.c_str(), 1);
        twrv::log::SetSyslogEnabled(false);
        twRVLog_SetLevel(3);
        path_ = dir_ + "/test.log";
        ASSERT_NE(twRVLog_SetFile(path_.c_str()), 0);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string dir_, path_;
};

TEST(LogFormat, JoinsTypedPiecesAndSkipsUnknownLetters) {
    struct Case {
        const char* types;
        std::vector<twrv::log::LogArg> args;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"sis", {"Timed out waiting for thread: ", 3, " to terminate. Forcing it to close"},
         "Timed out waiting for thread: 3 to terminate. Forcing it to close"},
        {"sl", {"Error: ", 1063L}, "Error: 1063"},
        {"sxs", {"a", "b"}, "ab"},            // x uses no value
        {"sss", {"only one"}, "only one"},   // fewer values than letters
        {"s", {"one", "two"}, "one"},        // values without letters are ignored
        {"i", {-99}, "-99"},
        {"", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(twrv::log::FormatMessage(c.types, c.args), c.expected) << c.types;
}

// The kinds the compile-time check tells apart (the probes of
// log_types_probe.cpp show that a mismatch stops the build).
using twrv::log::LogTypesMatch;
static_assert(LogTypesMatch<char[4], std::string, std::string_view, const char*, char*>("sssss"));
static_assert(LogTypesMatch<int, long, unsigned, unsigned long long, short>("iliil"));
static_assert(LogTypesMatch<>(""));
static_assert(!LogTypesMatch<std::string>("i"));
static_assert(!LogTypesMatch<long>("s"));
static_assert(!LogTypesMatch<bool>("i"));      // a flag is no number of the message
static_assert(!LogTypesMatch<char>("i"));      // nor is a single character
static_assert(!LogTypesMatch<int>("x"));       // unknown letters are refused
static_assert(!LogTypesMatch<int, int>("i"));  // a value without a letter
static_assert(!LogTypesMatch<int>("ii"));      // a letter without a value

TEST_F(LogTest, LineCarriesTimeThreadLevelModuleFunctionAndMessage) {
    twRVLog_Write(3, 0, nullptr, "twRVPerf", "ServiceMain", "sss", "a", "b", "c");
    const std::string text = ReadFile(path_);
    const std::regex line(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[\d+\] 3 twRVPerf ServiceMain: abc\n$)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

// A burst of identical lines is one line, and the first after the minute
// says how many were held back; other texts are not held back by it.
TEST_F(LogTest, RepeatedLinesWithinAMinuteAreWrittenOnceWithTheirCount) {
    auto clock = std::make_shared<twrv::platform::ManualClock>();
    clock->SetUptime(1000);
    twrv::platform::SetClock(clock);
    twrv::log::ResetRepeatSummaries();
    auto refuse = [](const char* address) {
        twRVLog_WriteSummarised(2, "m", "f", "sss", "The request from ", address,
                                " will be rejected");
    };
    for (int i = 0; i < 5; ++i) refuse("10.0.0.1");
    refuse("10.0.0.2");
    clock->SetUptime(1059);
    refuse("10.0.0.1");  // still the same minute
    clock->SetUptime(1060);
    refuse("10.0.0.1");
    refuse("10.0.0.1");
    const std::vector<std::string> expected = {
        "The request from 10.0.0.1 will be rejected",
        "The request from 10.0.0.2 will be rejected",
        "The request from 10.0.0.1 will be rejected (and 5 more like it)"};
    EXPECT_EQ(twrv::testing::LogMessages(ReadFile(path_), 2, "m", "f"), expected);
    twrv::log::ResetRepeatSummaries();
    twrv::platform::SetClock(nullptr);
}

TEST_F(LogTest, LinesAboveTheLevelAreNotWritten) {
    twRVLog_SetLevel(2);
    for (int level : {1, 2, 3, 5})
        twRVLog_Write(level, 0, nullptr, "m", "f", "si", "level ", level);
    const std::string text = ReadFile(path_);
    EXPECT_NE(text.find("level 1"), std::string::npos);
    EXPECT_NE(text.find("level 2"), std::string::npos);
    EXPECT_EQ(text.find("level 3"), std::string::npos);
    EXPECT_EQ(text.find("level 5"), std::string::npos);
}

TEST_F(LogTest, EventsAreWrittenWhateverTheLevel) {
    twRVLog_SetLevel(1);
    twRVLog_Event(6, "twRVPerf", "ServiceMain", "s", "started");
    EXPECT_NE(ReadFile(path_).find(" 6 twRVPerf ServiceMain: started"), std::string::npos);
}

TEST_F(LogTest, RelativeFileGoesToTheLogDirectoryAndBadFileIsRefused) {
    ASSERT_NE(twRVLog_SetFile("rel.log"), 0);
    EXPECT_EQ(twrv::log::CurrentLogPath(), dir_ + "/var/log/twrv/rel.log");
    // A directory cannot be a log file: refused, the previous file stays.
    EXPECT_EQ(twRVLog_SetFile(dir_.c_str()), 0);
    EXPECT_EQ(twRVLog_SetFile(""), 0);
    EXPECT_EQ(twrv::log::CurrentLogPath(), dir_ + "/var/log/twrv/rel.log");
    twRVLog_Write(1, 0, nullptr, "m", "f", "s", "still here");
    EXPECT_NE(ReadFile(dir_ + "/var/log/twrv/rel.log").find("still here"), std::string::npos);
}

TEST_F(LogTest, DisplayHookReceivesFlaggedMessagesOnly) {
    std::vector<std::string> shown;
    int owner = 0;
    void* seenOwner = nullptr;
    twrv::log::SetDisplayHook([&](void* o, const std::string& t) {
        seenOwner = o;
        shown.push_back(t);
    });
    twRVLog_Write(1, 1, &owner, "twRVPerfCfg", "OnOK", "ss", "You must enter a valid ", "port");
    twRVLog_Write(1, 0, nullptr, "twRVPerf", "f", "s", "not shown");
    twrv::log::SetDisplayHook(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "You must enter a valid port");
    EXPECT_EQ(seenOwner, &owner);
}

// A console following the log gets the lines up to its own level, whatever
// the file's level; kEchoFileLevel gets exactly the lines the file gets.
TEST_F(LogTest, EchoHookFollowsItsOwnLevelOrTheFiles) {
    std::vector<std::string> echoed;
    auto hook = [&](int level, const std::string& t) {
        echoed.push_back(std::to_string(level) + " " + t);
    };
    twRVLog_SetLevel(0);  // the file gets nothing
    twrv::log::SetEchoHook(2, hook);
    twRVLog_Write(1, 0, nullptr, "twRVPerf", "f", "s", "an error");
    twRVLog_Write(2, 0, nullptr, "twRVPerf", "f", "s", "a warning");
    twRVLog_Write(3, 0, nullptr, "twRVPerf", "f", "s", "progress");
    EXPECT_EQ(echoed, (std::vector<std::string>{"1 an error", "2 a warning"}));

    echoed.clear();
    twRVLog_SetLevel(3);
    twrv::log::SetEchoHook(twrv::log::kEchoFileLevel, hook);
    twRVLog_Write(3, 0, nullptr, "twRVPerf", "f", "s", "progress");
    twRVLog_Write(5, 0, nullptr, "twRVPerf", "f", "s", "detail");
    twrv::log::SetEchoHook(0, nullptr);
    twRVLog_Write(1, 0, nullptr, "twRVPerf", "f", "s", "after");
    EXPECT_EQ(echoed, (std::vector<std::string>{"3 progress"}));
}

TEST_F(LogTest, ConcurrentWritersLeaveOnlyWholeLines) {
    constexpr int kThreads = 16, kLines = 500;
    const std::string payload(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                twRVLog_Write(3, 0, nullptr, "m", "f", "sisis", "t", t, " n", i, payload);
        });
    for (auto& th : threads) th.join();
    std::istringstream in(ReadFile(path_));
    const std::regex whole(R"(^\S+ \S+ \[\d+\] 3 m f: t\d+ n\d+x{300}$)");
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogTest, ReopensAFileMovedAway) {
    twrv::log::SetRotationCheckInterval(0);
    twRVLog_Write(1, 0, nullptr, "m", "f", "s", "before");
    ASSERT_EQ(std::rename(path_.c_str(), (path_ + ".1").c_str()), 0);
    twRVLog_Write(1, 0, nullptr, "m", "f", "s", "after");
    EXPECT_NE(ReadFile(path_ + ".1").find("before"), std::string::npos);
    EXPECT_NE(ReadFile(path_).find("after"), std::string::npos);
    twrv::log::SetRotationCheckInterval(100);
}

// Standard error of this process sent to a file while it lives.
class StderrCapture {
public:
    explicit StderrCapture(std::string path) : path_(std::move(path)) {
        saved_ = dup(STDERR_FILENO);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrCapture() {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    std::string Text() const { return ReadFile(path_); }

private:
    std::string path_;
    int saved_ = -1;
};

// A removed log directory comes back with the next line (the same rule as
// at the first line), and a line no file can take never goes to standard
// error unless the program asked for that.
TEST_F(LogTest, RemovedLogDirectoryIsRecreatedAndStandardErrorIsLeftAlone) {
    twrv::log::SetRotationCheckInterval(0);
    const std::string sub = dir_ + "/logs", path = sub + "/m.log";
    ASSERT_NE(twRVLog_SetFile(path.c_str()), 0);
    StderrCapture err(dir_ + "/stderr.txt");
    twRVLog_Write(1, 0, nullptr, "m", "f", "s", "before");
    ASSERT_EQ(std::system(("rm -rf '" + sub + "'").c_str()), 0);
    twRVLog_Write(1, 0, nullptr, "m", "f", "s", "first after");
    twRVLog_Write(1, 0, nullptr, "m", "f", "s", "second after");
    EXPECT_NE(ReadFile(path).find("first after"), std::string::npos);
    EXPECT_NE(ReadFile(path).find("second after"), std::string::npos);

    // The directory cannot come back (a file took its name).
    ASSERT_EQ(std::system(("rm -rf '" + sub + "' && touch '" + sub + "'").c_str()), 0);
    twRVLog_Write(1, 0, nullptr, "m", "f", "s", "nowhere");
    twRVLog_Event(6, "m", "f", "s", "event nowhere");
    EXPECT_EQ(err.Text(), "");
    twrv::log::SetStderrFallback(true);
    twRVLog_Write(1, 0, nullptr, "m", "f", "s", "to standard error");
    twrv::log::SetStderrFallback(false);
    EXPECT_NE(err.Text().find("to standard error"), std::string::npos);
    twrv::log::SetRotationCheckInterval(100);
}

}  // namespace
