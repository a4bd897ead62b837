// Whole-file reads: files larger than any first buffer, the size bound at
// its edge, reads from the offset or from the start, and the errors callers
// report (errno from the failed call, never from the clean-up).
#include "platform/whole_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace platform = twrv::platform;

namespace {

class WholeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/twrv_whole_file_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
    std::string Put(const std::string& name, const std::string& text) const {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

// A text that shows where a byte was lost or doubled.
std::string Numbered(size_t size) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + "\n";
    text.resize(size);
    return text;
}

TEST_F(WholeFileTest, ReadsEveryByteWhateverTheSize) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097},
                        size_t{1} << 20}) {
        const std::string want = Numbered(size);
        const std::string path = Put("f" + std::to_string(size), want);
        std::string got = "left over from before";
        ASSERT_TRUE(platform::ReadWholeFile(path, got)) << size;
        EXPECT_EQ(got, want) << size;
    }
}

TEST_F(WholeFileTest, TheLimitAllowsItsOwnSizeAndRefusesOneMore) {
    const std::string path = Put("f", Numbered(5000));
    std::string text;
    EXPECT_TRUE(platform::ReadWholeFile(path, text, 5000));
    EXPECT_EQ(text.size(), 5000u);
    errno = 0;
    EXPECT_FALSE(platform::ReadWholeFile(path, text, 4999));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_TRUE(text.empty());
}

TEST_F(WholeFileTest, DescriptorReadsFromItsOffsetOrFromTheStart) {
    const std::string path = Put("f", "0123456789");
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::lseek(fd.Get(), 4, SEEK_SET), 4);
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFd(fd.Get(), text));
    EXPECT_EQ(text, "456789");
    // From the start again, twice over: the offset is left where it was.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(platform::ReadWholeFd(fd.Get(), text, platform::kNoReadLimit,
                                          platform::ReadFrom::kStart));
        EXPECT_EQ(text, "0123456789");
    }
    EXPECT_EQ(::lseek(fd.Get(), 0, SEEK_CUR), 10);
}

TEST_F(WholeFileTest, FailuresKeepTheErrorOfTheFailedCall) {
    std::string text = "stale";
    errno = 0;
    EXPECT_FALSE(platform::ReadWholeFile(dir_ + "/missing", text));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(text.empty());
    // A directory opens but cannot be read.
    text = "stale";
    errno = 0;
    EXPECT_FALSE(platform::ReadWholeFile(dir_, text));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(text.empty());
    errno = 0;
    EXPECT_FALSE(platform::ReadWholeFd(-1, text));
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
