// Initialisation files: profile semantics of reads and writes, the atomic
// whole-file replacement and writers on several threads.
#include "platform/ini.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "platform/paths.h"
#include "test_root.h"

namespace ini = twrv::platform::ini;

namespace {

// Checks reads and writes of initialisation files against real files on disk. Each test gets its
// own temporary directory, seeds `path_` with Put or with the writers themselves, calls the `ini`
// functions, and then compares either the values read back or the exact bytes from Text. Strays
// lists whatever else lies in the directory, so a temporary file left by a replacement shows up.
// TearDown removes the directory and restores the root that SetUp redirected through the
// environment.
class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/twrv_ini_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("TWRV_ROOT", dir_.c_str(), 1);
        path_ = dir_ + "/test.ini";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        ::twrv::testing::RestoreBinaryRoot();
    }
    // Replaces the whole file. Binary mode keeps CR and LF exactly as given, and the temporary
    // stream closes at the end of the statement, so the next read sees all of the text.
    void Put(const std::string& text) {
        std::ofstream(path_, std::ios::binary) << text;
    }
    std::string Text() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Names in the directory other than the file under test.
    std::vector<std::string> Strays() const {
        std::vector<std::string> names;
        DIR* d = opendir(dir_.c_str());
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n != "test.ini") names.push_back(n);
        }
        closedir(d);
        return names;
    }
    std::string dir_, path_;
};

TEST_F(IniTest, ReadsWithProfileSemantics) {
    Put("; comment=not a key\r\n"
        "stray=before any section\r\n"
        "[Default]\r\n"
        "  Message =  text with  inner  blanks  \r\n"
        "Quoted=\"  kept inside  \"\r\n"
        "Single='x'\r\n"
        "Lone\r\n"
        "Empty=\r\n"
        "Equals=a=b\r\n"
        "CrCr=v\r\r\n"
        "[other]\r\n"
        "Message=other section\r\n"
        "[DEFAULT]\r\n"
        "Late=from a second section of the same name\r\n"
        "Message=shadowed");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    // Names match without regard to case or surrounding blanks, and the first match wins: Message
    // comes from the first [Default], while Late is still found in the later [DEFAULT]. The
    // default "DEF" tells a missing key from one that is present but empty, such as Lone.
    const Case cases[] = {
        {"Default", "Message", "text with  inner  blanks"},
        {"default", "MESSAGE", "text with  inner  blanks"},
        {" Default ", " message ", "text with  inner  blanks"},
        {"Default", "Quoted", "  kept inside  "},
        {"Default", "Single", "x"},
        {"Default", "Lone", ""},
        {"Default", "Empty", ""},
        {"Default", "Equals", "a=b"},
        {"Default", "CrCr", "v"},
        {"Other", "message", "other section"},
        {"Default", "Late", "from a second section of the same name"},
        {"Default", "; comment", "DEF"},
        {"Default", "stray", "DEF"},
        {"Default", "Missing", "DEF"},
        {"Nowhere", "Message", "DEF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini::GetString(path_, c.section, c.key, "DEF"), c.expected)
            << c.section << "/" << c.key;
    }
    EXPECT_EQ(ini::GetString(dir_ + "/absent.ini", "Default", "Message", "N/A"), "N/A");
    // Cut to the caller's buffer, which counts a terminator.
    EXPECT_EQ(ini::GetString(path_, "Default", "Message", "", 5), "text");
    // Size 0 sets no limit, unlike the 5 above, which leaves room for four characters. The default
    // loses its trailing blank too.
    EXPECT_EQ(ini::GetString(path_, "Default", "Missing", "default ", 0), "default");
    // A rewrite reads back the same (found by fuzzing: CR CR LF line ends).
    ASSERT_TRUE(ini::WriteString(path_, "Other", "New", "n"));
    EXPECT_EQ(ini::GetString(path_, "Default", "CrCr", "DEF"), "v");
    EXPECT_EQ(ini::GetString(path_, "Default", "Message", "DEF"), "text with  inner  blanks");
}

TEST_F(IniTest, ReadsNumbersAsTheProfileFunctionDoes) {
    struct Case {
        const char* value;
        long expected;
    };
    // A key that is present but empty or not numeric gives 0, not the default 77. Digits count up
    // to the first other character, so 12abc gives 12, and 4294967295 is -1 in 32 bits.
    const Case cases[] = {
        {"42", 42},      {" -7 ", -7},    {"+3", 3},       {"0x1F", 31}, {"12abc", 12},
        {"abc", 0},      {"", 0},         {"\"5\"", 5},    {"0", 0},     {"4294967295", -1},
    };
    for (const Case& c : cases) {
        Put(std::string("[s]\nn=") + c.value + "\n");
        const long v = ini::GetInt(path_, "S", "N", 77);
        // Both sides are cut to 32 bits, so the check does not depend on the width of long.
        EXPECT_EQ(static_cast<int32_t>(v), static_cast<int32_t>(c.expected)) << c.value;
    }
    // An endless digit string wraps instead of overflowing (UBSan would trap).
    (void)ini::ParseInt(std::string(200, '9'));
    EXPECT_EQ(ini::GetInt(path_, "s", "missing", 77), 77);
    EXPECT_EQ(ini::GetInt(dir_ + "/absent.ini", "s", "n", -4), -4);
}

TEST_F(IniTest, WritesCreateFileAndSectionAndKeepOrder) {
    ASSERT_TRUE(ini::WriteString(path_, "Default", "B", "2"));
    ASSERT_TRUE(ini::WriteString(path_, "Default", "A", "1"));
    ASSERT_TRUE(ini::WriteString(path_, "Other", "X", "x"));
    ASSERT_TRUE(ini::WriteString(path_, "DEFAULT", "c", "3"));   // joins the existing section
    ASSERT_TRUE(ini::WriteString(path_, "default", "b", "two"));  // replaced in place
    // The replaced key stays first and keeps its old spelling, B and not b. The new key c goes to
    // the end of its section, and a blank line separates the sections.
    EXPECT_EQ(Text(), "[Default]\nB=two\nA=1\nc=3\n\n[Other]\nX=x\n");
    EXPECT_TRUE(Strays().empty());
}

TEST_F(IniTest, WritesKeepUntouchedLines) {
    Put("; the administrator's note\r\n[Default]\r\nKey=old\r\n; keep me\r\n\r\n[Next]\r\nN=1\r\n");
    ASSERT_TRUE(ini::WriteString(path_, "Default", "Key", "new"));
    ASSERT_TRUE(ini::WriteString(path_, "Default", "Added", "a"));
    // Added follows the last key, ahead of the comment and the blank line that end the section.
    // The rewrite turns CR LF into LF.
    EXPECT_EQ(Text(),
              "; the administrator's note\n[Default]\nKey=new\nAdded=a\n; keep me\n\n[Next]\nN=1\n");
    ASSERT_TRUE(ini::DeleteKey(path_, "default", "KEY"));
    // Deleting a key that is not there counts as success.
    ASSERT_TRUE(ini::DeleteKey(path_, "default", "never there"));
    ASSERT_TRUE(ini::DeleteSection(path_, "next"));
    EXPECT_EQ(Text(), "; the administrator's note\n[Default]\nAdded=a\n; keep me\n\n");
}

TEST_F(IniTest, ValuesCannotAddLinesAndBadNamesAreRefused) {
    ASSERT_TRUE(ini::WriteString(path_, "Default", "Title", "one\r\nErrorType=8\nthree"));
    // CR and LF each become one blank, hence two blanks after "one" and a single one before
    // "three".
    EXPECT_EQ(ini::GetString(path_, "Default", "Title", ""), "one  ErrorType=8 three");
    EXPECT_EQ(ini::GetString(path_, "Default", "ErrorType", "none"), "none");

    const std::string before = Text();
    struct Case {
        const char* section;
        const char* key;
    };
    // Written as they stand, these names would read back as something else: a=b as key a with
    // value b=v, ;c as a comment, and a line break would start a new line.
    const Case refused[] = {{"Default", ""},       {"Default", "a=b"},  {"Default", "a\nb"},
                            {"Default", "[x]"},    {"Default", ";c"},   {"De]fault", "k"},
                            {"De\nfault", "k"}};
    for (const Case& c : refused) {
        EXPECT_FALSE(ini::WriteString(path_, c.section, c.key, "v")) << c.section << "/" << c.key;
        EXPECT_FALSE(ini::WriteSection(path_, c.section, {{c.key, "v"}}));
        EXPECT_FALSE(ini::WriteRecordFile(path_, c.section, {{c.key, "v"}}));
    }
    EXPECT_EQ(Text(), before);
}

TEST_F(IniTest, WholeSectionAndWholeRecordWrites) {
    Put("[First]\nf=1\n[Default]\nold=gone\nMessage=old\n\n[Last]\nl=1\n[default]\ndup=gone\n");
    ASSERT_TRUE(ini::WriteSection(path_, "DEFAULT", {{"Message", "m"}, {"ErrorType", "8"}}));
    // The new entries take the place of the first matching section, whose header keeps its
    // spelling. The second [default] goes, so its dup key cannot show through.
    EXPECT_EQ(Text(), "[First]\nf=1\n[Default]\nMessage=m\nErrorType=8\n\n[Last]\nl=1\n");

    ASSERT_TRUE(ini::WriteRecordFile(path_, "Default", {{"Message", "x"}, {"Sent", "N"}}));
    EXPECT_EQ(Text(), "[Default]\nMessage=x\nSent=N\n");
    ini::Document doc;
    ASSERT_TRUE(ini::Load(path_, doc));
    const auto entries = doc.SectionEntries("default");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].key, "Sent");
    EXPECT_EQ(doc.SectionNames(), std::vector<std::string>{"Default"});
}

TEST_F(IniTest, FailedReplacementLeavesTheOldFileWhole) {
    Put("[Default]\nKey=old\n");
    chmod(path_.c_str(), 0600);
    for (const char* failing : {"created", "written", "synced"}) {
        ini::WriteOptions options;
        options.sync = true;
        std::string tried;
        options.onStep = [&](std::string_view step) {
            // The name is taken while the step runs, to compare with what LastTemporaryFile
            // reports after the failure. Returning false makes the named step fail.
            if (step == "created") tried = ini::LastTemporaryFile();
            return step != failing;
        };
        EXPECT_FALSE(ini::WriteString(path_, "Default", "Key", "new", options)) << failing;
        EXPECT_EQ(Text(), "[Default]\nKey=old\n") << failing;
        EXPECT_TRUE(Strays().empty()) << failing;
        // The name a failure line gives is the file that was there, not the
        // template it was made from.
        EXPECT_EQ(ini::LastTemporaryFile(), tried);
        EXPECT_EQ(tried.rfind(path_ + ".", 0), 0u) << tried;
        EXPECT_EQ(tried.find("XXXXXX"), std::string::npos) << tried;
    }
    ini::WriteOptions sync;
    sync.sync = true;
    ASSERT_TRUE(ini::WriteString(path_, "Default", "Key", "new", sync));
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the replacement keeps the file's mode

    // A write into a directory that does not exist fails cleanly, and names
    // the temporary file it tried.
    EXPECT_FALSE(ini::WriteFileAtomically(dir_ + "/no/such/dir.ini", "x"));
    EXPECT_EQ(ini::LastTemporaryFile().rfind(dir_ + "/no/such/dir.ini.", 0), 0u);
    EXPECT_EQ(ini::LastTemporaryFile().find("XXXXXX"), std::string::npos);
    // A file too large to be an initialisation file reads as missing.
    {
        std::ofstream big(path_, std::ios::binary);
        big << "[s]\nk=v\n";
        // Seeking past the limit and writing one byte makes the file kMaxFileSize + 11 bytes long.
        // The valid key at its start shows that size alone causes the refusal.
        big.seekp(static_cast<std::streamoff>(ini::kMaxFileSize) + 10);
        big << "x";
    }
    EXPECT_EQ(ini::GetString(path_, "s", "k", "def"), "def");
    EXPECT_FALSE(ini::WriteString(path_, "s", "k", "v"));  // not read, so not overwritten
}

TEST_F(IniTest, WritersOnSeveralThreadsLoseNoKey) {
    constexpr int kThreads = 8, kKeys = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int k = 0; k < kKeys; ++k) {
                // Four threads share each section, and every key name is unique to its thread. A
                // write carries over the rest of the file, so two overlapping writers that both
                // started from the same old text would drop a key and leave fewer than 8 * 40 =
                // 320.
                ini::WriteString(path_, "S" + std::to_string(t % 2), "K" + std::to_string(t) +
                                 "_" + std::to_string(k), std::to_string(k));
            }
        });
    }
    for (auto& th : threads) th.join();
    ini::Document doc;
    ASSERT_TRUE(ini::Load(path_, doc));
    EXPECT_EQ(doc.SectionEntries("S0").size() + doc.SectionEntries("S1").size(),
              static_cast<size_t>(kThreads * kKeys));
    EXPECT_TRUE(Strays().empty());
}

}  // namespace
