// The scrambled-value helpers: round trip through the store, the missing
// value, the too-small buffer, the key file's absence or damage, and keys
// that the generator makes.
#include "twRVREG/twHlpSvcs.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "reg_test_support.h"
#include "twRVREG/scramble_key.h"
#include "twRVREG/twRVREG.h"

namespace {

using regtest::Count;
using regtest::WriteFile;

constexpr const char* kKey = "Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion";
constexpr const char* kLogging =
    "Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion\\AlertLogging";

// Gives the tests a valid key file and an existing, empty kLogging key. The base set-up must run
// first, because it exports TWRV_ROOT before the paths are asked for.
class ScrambledTest : public regtest::TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        keyPath_ = twrv::platform::ScrambleKeyPath();
        ASSERT_EQ(twrv::reg::WriteScrambleKey(keyPath_, twrv::reg::GenerateScrambleKey(), false), 0);
        // The parent kKey then exists too: a later test reads a missing value from kKey and
        // expects 1, while an absent key gives 0.
        ASSERT_EQ(twRVREG_CreateKey(kLogging), 1);
    }
    std::string keyPath_;
};

TEST_F(ScrambledTest, ValuesRoundTripAndAreNotStoredInTheClear) {
    std::string all;
    // Odd codes 1, 3, up to 255 cover bytes above 127 and leave out zero, which would end the C
    // string early.
    for (int c = 1; c < 256; c += 2) all += static_cast<char>(c);  // 128 characters
    for (const std::string& text : {std::string("s3cret p\"w\\d"), std::string(), all}) {
        ASSERT_EQ(twHlpSvc1(text.c_str(), "HKEY_LOCAL_MACHINE", kLogging, "Data2"), 1);
        std::vector<uint8_t> raw;
        ASSERT_EQ(twRVREG_ReadBinary(kLogging, "Data2", raw), kRegOk);
        // The first text has 12 characters and so takes 48 bytes, the empty one 0, and the longest
        // 128 * 4 = 512.
        EXPECT_EQ(raw.size(), 4 * text.size());  // one 32-bit word per character
        std::string out;
        // A null root reads what was written under HKEY_LOCAL_MACHINE, so both must mean the same
        // root.
        ASSERT_EQ(twHlpSvc2(nullptr, kLogging, "Data2", out, 256), 1);
        EXPECT_EQ(out, text);
    }
    ASSERT_EQ(twHlpSvc1("password", nullptr, kLogging, "Data1"), 1);
    EXPECT_EQ(regtest::ReadFile(store_).find("password"), std::string::npos);
    // More than the 128 characters a scrambled value holds: refused.
    EXPECT_EQ(twHlpSvc1(std::string(129, 'x').c_str(), nullptr, kLogging, "Data1"), 0);
    // The refused write must leave the earlier Data1 as it was.
    std::string out;
    ASSERT_EQ(twHlpSvc2(nullptr, kLogging, "Data1", out, 256), 1);
    EXPECT_EQ(out, "password");
}

TEST_F(ScrambledTest, MissingValueKeepsTheBufferAndTooLongValueIsInternalError3) {
    std::string out = "untouched";
    // A missing value also returns 1, so a caller can tell it from a value that was read only by
    // presetting the buffer.
    EXPECT_EQ(twHlpSvc2(nullptr, kKey, "Data2", out, 100), 1);
    EXPECT_EQ(out, "untouched");

    // With its terminator this text needs 102 bytes, so a size of 100 fails and 102 is just
    // enough.
    const std::string text101(101, 'p');
    ASSERT_EQ(twHlpSvc1(text101.c_str(), nullptr, kKey, "Data2"), 1);
    EXPECT_EQ(twHlpSvc2(nullptr, kKey, "Data2", out, 100), 0);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(Count(Log(), " 1 twHlpSvcs twHlpSvc2: Internal error #3 - insufficient memory to "
                           "read the requested value from the Registry"),
              1)
        << Log();
    EXPECT_EQ(twHlpSvc2(nullptr, kKey, "Data2", out, 102), 1);
    EXPECT_EQ(out, text101);

    // A key that is not there, or a root that is not the local machine.
    EXPECT_EQ(twHlpSvc2(nullptr, "Software\\Absent", "Data2", out, 100), 0);
    EXPECT_EQ(twHlpSvc2("HKEY_CURRENT_USER", kKey, "Data2", out, 100), 0);
    EXPECT_EQ(twHlpSvc1("x", "HKEY_CURRENT_USER", kKey, "Data2"), 0);
    // One message comes from the absent key and one from the foreign root, although kKey itself
    // exists.
    EXPECT_EQ(Count(Log(), "twHlpSvc2: Internal error #1 - unable to open the requested key in the Registry"), 2);
    EXPECT_EQ(Count(Log(), "twHlpSvc1: Internal error #1 - unable to save the requested value to the Registry"), 1);
    // A value that is not a scrambled one.
    ASSERT_EQ(twRVREG_WriteText(kKey, "Plain", "abc"), kRegOk);
    EXPECT_EQ(twHlpSvc2(nullptr, kKey, "Plain", out, 100), 0);
}

TEST_F(ScrambledTest, MissingOrDamagedKeyFileIsLoggedAndGivesZero) {
    // Stored while the key is still valid, so the failures below come from the key file and not
    // from the value.
    ASSERT_EQ(twHlpSvc1("secret", nullptr, kLogging, "Data2"), 1);
    struct Case {
        const char* what;
        const char* content;  // nullptr: no file
        const char* logged;
    };
    // The line starting with # is not counted as a key line, since that case gets the invalid-key
    // message. For the last case, 3233 = 61 * 53 gives 60 * 52 = 3120, and 17 * 2753 = 46801
    // leaves 1 when divided by 3120, but 17 * 2754 leaves 18.
    const std::vector<Case> cases = {
        {"missing", nullptr, "cannot be read"},
        {"garbage", "not a key\n", "must hold one line"},
        {"two lines", "3233 17 2753\n3233 17 2753\n", "must hold one line"},
        {"small modulus", "# c\n253 3 7\n", "does not hold a valid key"},
        {"exponents not inverse", "3233 17 2754\n", "does not hold a valid key"},
    };
    for (const auto& c : cases) {
        std::remove(keyPath_.c_str());
        if (c.content) WriteFile(keyPath_, c.content);
        // Two cases share a message and the log keeps growing, so the check is on the increase:
        // one line from twHlpSvc2 and one from twHlpSvc1.
        const int before = Count(Log(), c.logged);
        std::string out = "keep";
        EXPECT_EQ(twHlpSvc2(nullptr, kLogging, "Data2", out, 256), 0) << c.what;
        EXPECT_EQ(out, "keep") << c.what;
        EXPECT_EQ(twHlpSvc1("x", nullptr, kLogging, "Data1"), 0) << c.what;
        EXPECT_EQ(Count(Log(), c.logged), before + 2) << c.what << "\n" << Log();
    }
    EXPECT_NE(Log().find(" 1 twHlpSvcs twHlpSvc2: Scrambled values cannot be used: the key file " +
                         keyPath_),
              std::string::npos);
    // A valid textbook key works, whatever its numbers.
    WriteFile(keyPath_, "3233 17 2753\n");
    // Written anew because the earlier Data2 was scrambled under the key that has been replaced.
    ASSERT_EQ(twHlpSvc1("again", nullptr, kLogging, "Data2"), 1);
    std::string out;
    ASSERT_EQ(twHlpSvc2(nullptr, kLogging, "Data2", out, 256), 1);
    EXPECT_EQ(out, "again");
}

TEST(ScrambleKey, GeneratedKeysAreValidAndDiffer) {
    twrv::reg::ScrambleKey first = twrv::reg::GenerateScrambleKey();
    // Two random keys may share a modulus by chance, so one differing key among the 20 is enough.
    bool anotherDiffers = false;
    for (int i = 0; i < 20; ++i) {
        const twrv::reg::ScrambleKey k = twrv::reg::GenerateScrambleKey();
        EXPECT_TRUE(twrv::reg::ValidScrambleKey(k));
        EXPECT_GT(k.modulus, 300u * 300u);
        EXPECT_NE(k.exponent, k.inverse);
        anotherDiffers = anotherDiffers || k.modulus != first.modulus;
    }
    EXPECT_TRUE(anotherDiffers);
    // By squaring modulo 3233, 65 goes to 992, 1232, 1547 and 789 (the 16th power), and 789 * 65 =
    // 51285 leaves 2790.
    EXPECT_EQ(twrv::reg::PowMod(65, 17, 3233), 2790u);  // the textbook case
}

}  // namespace
