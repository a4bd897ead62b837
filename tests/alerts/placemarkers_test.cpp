// Placemarker substitution: every table of markers, unknown and unfinished
// markers, the date-field swap with "DateFormat", the limited error marker
// and chunking of script files, record loading, the OS texts and the values as
// environment variables.
#include "alerts/placemarkers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system_names.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace {

using namespace twrv::alerts;
using twrv::platform::OsNameText;
using twrv::platform::ServicePackText;
using twrv::platform::SetSystemInfoSource;
using twrv::platform::SystemInfoSource;
namespace fs = std::filesystem;

// Replaces the machine's own source of system texts. A test keeps the shared pointer after
// SetSystemInfoSource and edits the fields between calls; OsNameAndServicePackTexts relies on the
// next text call reading the new value.
class FakeSystem : public SystemInfoSource {
public:
    // An empty optional means the release text could not be read, which is a different input from
    // a text that is present but empty. Both have to end as "N/A".
    std::optional<std::string> osRelease;
    std::string kernel;
    std::optional<std::string> OsReleaseText() override { return osRelease; }
    std::string KernelRelease() override { return kernel; }
};

// Gives every test a private root directory and a complete record. The three info fields hold
// different texts, so a marker wired to the wrong field shows up in the result.
class PlacemarkersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/twrv_placemarkers_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TWRV_ROOT", root_.c_str(), 1);
        twrv::log::SetSyslogEnabled(false);
        logPath_ = root_ + "/test.log";
        ASSERT_NE(twRVLog_SetFile(logPath_.c_str()), 0);
        twRVLog_SetLevel(5);
        twrv::state::ResetMonitorState();
        // The record's server field keeps its default here, so the "HOSTX" that tests expect for
        // the server marker comes from this setting.
        twrv::state::Settings().computerName = "HOSTX";
        ResetPlacemarkerState();
        // The limit lives outside the fixture. With 0 the 1,500,000-character output of the size
        // test still succeeds; TearDown sets it back so that the 100 used by one test does not
        // reach the next.
        SetSubstitutionMemoryLimit(0);

        p_.message = "Processor time above threshold";
        p_.title = "CPU check";
        // Days 17 and 18 cannot be months, so a swapped date is visible at once, and the two
        // different days tell the logged time from the current one.
        p_.timeLogged = "17/12/2026 10:00:00";
        p_.timeNow = "18/12/2026 11:30:05";
        p_.info1 = "I1";
        p_.info2 = "I2";
        p_.info3 = "I3";
        p_.source = "SRC";
        p_.osName = "Debian GNU/Linux 12 (bookworm)";
        p_.servicePack = "6.1.0-18-amd64";
        p_.alertLevel = 3;
    }
    void TearDown() override {
        SetSubstitutionMemoryLimit(0);
        SetSystemInfoSource(nullptr);
        // The error_code form keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The setting is cached after its first use, so writing it is not enough: the reset makes the
    // next substitution read it again. A failed ASSERT leaves only this helper, and the calling
    // test carries on.
    void SetDateFormat(long f) {
        ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "DateFormat", f), 0);
        ResetPlacemarkerState();
    }

    std::string Sub(int type, const std::string& text) {
        // Starts with old content so that a call which leaves the output untouched is noticed,
        // even where the expected result is the empty string.
        std::string out = "stale";
        EXPECT_EQ(SubstituteParamsForString_Dynamic(type, text, out, p_), 1);
        return out;
    }

    std::string Path(const std::string& name) { return root_ + "/" + name; }
    void WriteFile(const std::string& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    // A missing file and an empty one both read as "". Tests that care about the difference ask
    // fs::exists as well.
    std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Substitutes a script file of the given content; "" and a failure when
    // the copy was not written.
    std::string Script(int type, const std::string& content) {
        // Both paths are reused by each call, so a test that loops over cases also covers
        // replacing a copy left by the case before.
        WriteFile(Path("in.script"), content);
        EXPECT_EQ(SubstituteParams(type, Path("in.script"), Path("out.script"), p_), 1);
        return ReadFile(Path("out.script"));
    }
    std::string Log() { return ReadFile(logPath_); }

    std::string root_;
    std::string logPath_;
    ParamRecord p_;
};

// Runs with type 15, which adds no markers, so the replacements come from the general table alone.
// An unknown marker becomes "[not defined]", while text that never closes with ">" or lacks the
// second "$" is copied as it stands.
TEST_F(PlacemarkersTest, GeneralPlacemarkers) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"<$$SERVER>", "HOSTX"},
        {"<$$server> and <$$SeRvEr>", "HOSTX and HOSTX"},
        {"<$$INFO>|<$$INFO1>|<$$INFO2>|<$$INFO3>", "I1|I1|I2|I3"},
        {"<$$ERROR>", "Processor time above threshold"},
        {"<$$TEST>/<$$TITLE>", "CPU check/CPU check"},
        {"<$$TIMELOGGED>", "17/12/2026 10:00:00"},
        {"<$$TIMELOGGED-MDY>", "12/17/2026 10:00:00"},
        {"<$$TIMENOW>", "18/12/2026 11:30:05"},
        {"<$$TIMENOW-MDY>", "12/18/2026 11:30:05"},
        {"<$$SOURCE>", "SRC"},
        {"<$$OSNAME> <$$SERVICEPACK>", "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64"},
        {"<$$ALERTLEVEL>", "3"},
        // Adjacent markers are each replaced.
        {"<$$SERVER><$$SOURCE><$$INFO2>", "HOSTXSRCI2"},
        // Unknown and unfinished markers.
        {"a<$$NOSUCHNAME>b", "a[not defined]b"},
        {"<$$>", "[not defined]"},
        {"a<$$NOSUCHNAME b", "a<$$NOSUCHNAME b"},
        {"<$$SERVER", "<$$SERVER"},
        {"<$ERROR> <$$$SERVER>", "<$ERROR> [not defined]"},
        {"<$$x <$$SERVER> y", "[not defined] y"},  // unknown runs to the first ">"
        {"<$$ERROR,10>", "[not defined]"},         // only script files know it
        {"<$$PERFVALUE>", "[not defined]"},        // type 15 has no markers of its own
        {"<<$$SERVER>>", "<HOSTX>"},
        {"", ""},
        {"no markers at all", "no markers at all"},
    };
    for (const Case& c : cases) EXPECT_EQ(Sub(15, c.text), c.expected) << c.text;
}

// The error type picks the extra table, and each name in it is an alias for one of the three info
// fields. Type 2 has eleven names for info1, nine for info2 and three for info3; these 23 are also
// the count the environment test expects, so a new marker changes both tests.
TEST_F(PlacemarkersTest, PlacemarkersByErrorType) {
    struct Case {
        int type;
        const char* text;
        const char* expected;
    } cases[] = {
        {1, "<$$DRIVE>,<$$REQDISKSPACE>,<$$AVAILDISKSPACE>", "I1,I2,I3"},
        {2,
         "<$$SERVICE><$$PROCESSNAME><$$FILENAME><$$PRINTER><$$SQLCONNECTIONNAME><$$SQLBLOCKEDPID>"
         "<$$SQLLONGRUNNINGQUERY><$$EMAIL><$$URL><$$FTPCHECK><$$PORTNO>",
         "I1I1I1I1I1I1I1I1I1I1I1"},
        {2,
         "<$$CHANGEDFILES><$$DOCUMENT><$$PRINTQUEUELENGTH><$$SQLQUERYNAME><$$SQLBLOCKINGPID>"
         "<$$SQLLONGRUNNINGTIME><$$HTTPSVR><$$FTPSVR><$$PORTSVR>",
         "I2I2I2I2I2I2I2I2I2"},
        {2, "<$$PRINTSIZE><$$PRINTPAGES><$$SQLLONGRUNNINGHOST>", "I3I3I3"},
        {4, "<$$EVENTLOG><$$LOGFILE>|<$$FILEPATH>|<$$EVENTLOGCHECK><$$LOGFILECHECK>",
         "I1I1|I2|I3I3"},
        {8, "<$$PERFNAME>=<$$PERFVALUE> (limit <$$perfthreshold>)", "I1=I3 (limit I2)"},
        {8, "<$$SERVER><$$PERFNAME>", "HOSTXI1"},
        // Markers of another type are unknown.
        {15, "<$$PERFVALUE>", "[not defined]"},
        {16, "<$$PERFNAME>", "[not defined]"},
        {8, "<$$DRIVE><$$SERVICE><$$EVENTLOG>", "[not defined][not defined][not defined]"},
        {1, "<$$PERFNAME>", "[not defined]"},
        {2, "<$$DRIVE>", "[not defined]"},
        {4, "<$$URL>", "[not defined]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Sub(c.type, c.text), c.expected) << c.text;
}

// Covers the cut lengths: 300 characters of title become 255, 256 of info3 become 255 (one over is
// enough), and 40 of the logged time become 29. The message keeps all its 5000 characters.
TEST_F(PlacemarkersTest, FieldsAreCutToTheirSizesExceptTheMessage) {
    p_.title = std::string(300, 't');
    p_.info3 = std::string(256, '3');
    p_.timeLogged = std::string(40, '9');
    p_.message = std::string(5000, 'm');
    EXPECT_EQ(Sub(8, "<$$TITLE>"), std::string(255, 't'));
    EXPECT_EQ(Sub(8, "<$$PERFVALUE>"), std::string(255, '3'));
    EXPECT_EQ(Sub(8, "<$$TIMELOGGED>"), std::string(29, '9'));
    EXPECT_EQ(Sub(8, "<$$ERROR><$$ERROR>"), p_.message + p_.message);

    // Long templates and values grow the output as far as needed.
    std::string big;
    for (int i = 0; i < 500; ++i) big += "0123456789";
    EXPECT_EQ(Sub(8, big), big);
    std::string many, expected;
    // 300 markers of 9 characters turn into 300 * 5000 = 1,500,000 characters, so the output
    // cannot be sized from the template.
    for (int i = 0; i < 300; ++i) {
        many += "<$$ERROR>";
        expected += p_.message;
    }
    EXPECT_EQ(Sub(8, many), expected);
}

// Text and script results sit in separate columns because they differ in one row: with format 2
// the plain logged time stays "17/12/2026" in a text but becomes "12/17/2026" in a script. Formats
// 0 and 7 give the same results as 1.
TEST_F(PlacemarkersTest, DateFormatDecidesTheSwaps) {
    struct Case {
        long dateFormat;
        const char* text;
        const char* dynamic;
        const char* script;
    } cases[] = {
        {1, "<$$TIMELOGGED>", "17/12/2026 10:00:00", "17/12/2026 10:00:00"},
        {1, "<$$TIMELOGGED-MDY>", "12/17/2026 10:00:00", "12/17/2026 10:00:00"},
        {1, "<$$TIMENOW-MDY>", "12/18/2026 11:30:05", "12/18/2026 11:30:05"},
        {0, "<$$TIMENOW-MDY>", "12/18/2026 11:30:05", "12/18/2026 11:30:05"},
        {7, "<$$TIMELOGGED>", "17/12/2026 10:00:00", "17/12/2026 10:00:00"},
        // Month first: the stored texts are already month first.
        {2, "<$$TIMENOW-MDY>", "18/12/2026 11:30:05", "18/12/2026 11:30:05"},
        {2, "<$$TIMELOGGED>", "17/12/2026 10:00:00", "12/17/2026 10:00:00"},
        {2, "<$$TIMELOGGED-MDY>", "12/17/2026 10:00:00", "12/17/2026 10:00:00"},
        {2, "<$$TIMENOW>", "18/12/2026 11:30:05", "18/12/2026 11:30:05"},
    };
    for (const Case& c : cases) {
        // Has to come before both substitutions, since it also drops the format cached by the
        // previous case.
        SetDateFormat(c.dateFormat);
        EXPECT_EQ(Sub(8, c.text), c.dynamic) << c.dateFormat << " " << c.text;
        EXPECT_EQ(Script(8, c.text), c.script) << c.dateFormat << " " << c.text;
    }

    // Read once per process: a later change of the setting is not seen.
    SetDateFormat(2);
    EXPECT_EQ(Sub(8, "<$$TIMENOW-MDY>"), "18/12/2026 11:30:05");
    // Written directly, without the reset that SetDateFormat does, so the cached 2 stays in force
    // and the date remains unswapped.
    ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "DateFormat", 1), 0);
    EXPECT_EQ(Sub(8, "<$$TIMENOW-MDY>"), "18/12/2026 11:30:05");
}

// The text splits at its first two slashes and comes back as second, "/", first, "/", rest. For
// "a/b" the rest is empty, which leaves the trailing slash in "b/a/"; for "/x/y" the first part is
// empty, giving "x//y". Without a slash nothing is swapped. Input counts only up to 49 characters:
// "1/" and sixty 2s keep 47 of the 2s, and the added slash makes the result 50 long.
TEST_F(PlacemarkersTest, SwapDateFields) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"17/12/2026 10:00:00", "12/17/2026 10:00:00"},
        {"12/17/2026", "17/12/2026"},
        {"no date", "no date"},
        {"", ""},
        {"a/b", "b/a/"},
        {"/x/y", "x//y"},
        {std::string(60, '1') + "/2", std::string(49, '1')},  // only 49 take part
        {"1/" + std::string(60, '2'), std::string(47, '2') + "/1/"},
    };
    for (const Case& c : cases) EXPECT_EQ(SwapDateFields(c.text), c.expected) << c.text;
}

// A mask with a single bit n set gives level n + 1 for bits 0 to 19: 4 is bit 2 and gives 3, 512
// is bit 9 and gives 10. No bit, several bits or a bit from 20 up give 0, so 1023, with its ten
// bits, has no number of its own.
TEST_F(PlacemarkersTest, AlertLevelNumbers) {
    struct Case {
        uint32_t mask;
        int level;
    } cases[] = {
        {0, 0},      {1, 1},           {2, 2},           {4, 3},          {512, 10},
        {1023, 0},   {3, 0},           {1u << 19, 20},   {1u << 20, 0},   {0x80000000u, 0},
        {0xFFFFFFFFu, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(AlertLevelNumber(c.mask), c.level) << c.mask;

    p_.alertLevel = AlertLevelNumber(1023);
    EXPECT_EQ(Sub(8, "<$$ALERTLEVEL>"), "0");
}

// The length runs from "<$$" through the first ">", both included: "<$$x", two line feeds and ">"
// make 4 + 2 + 1 = 7. A result of 0 means that no complete marker starts at the first character,
// even if one follows later.
TEST_F(PlacemarkersTest, PlacemarkerLength) {
    struct Case {
        const char* text;
        size_t length;
    } cases[] = {
        {"<$$SERVER> tail", 10}, {"<$$a>", 5}, {"<$$>", 4}, {"<$$ no close", 0},
        {"x<$$A>", 0},           {"<$A>", 0},  {"", 0},     {"<$$x\n\n>", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(PlacemarkerLength(c.text), c.length) << c.text;
}

TEST_F(PlacemarkersTest, MemoryExhaustionReturnsNothing) {
    // The message has 30 characters, so the result would need 50 + 30 + 30 = 110 and passes the
    // limit only with the second marker. The output must then be empty, not the 80 characters that
    // still fitted.
    SetSubstitutionMemoryLimit(100);
    std::string out = "stale";
    EXPECT_EQ(SubstituteParamsForString_Dynamic(8, std::string(50, 'x') + "<$$ERROR><$$ERROR>",
                                                out, p_),
              0);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(Log().find("1 twRVAlertNotification SubstituteParamsForString_Dynamic: "
                         "Insufficient memory available to allocate message string"),
              std::string::npos);
    // Below the limit the same routine still works.
    EXPECT_EQ(SubstituteParamsForString_Dynamic(8, "<$$PERFNAME>", out, p_), 1);
    EXPECT_EQ(out, "I1");
}

TEST_F(PlacemarkersTest, LimitedErrorPlacemarkerInScripts) {
    // Repeating digits make the cut easy to check: a result of n characters ends in the digit (n -
    // 1) % 10.
    const std::string forty = "0123456789012345678901234567890123456789";
    // A count limits the message only when it is positive and below the message length; zero,
    // negative, non-numeric and overflowing counts give the whole message. In the padding cases 48
    // spaces and the "5" just fill the 49 characters that are read, while a 49th space pushes the
    // digit out and leaves no number.
    struct Case {
        std::string message;
        std::string text;
        std::string expected;
    } cases[] = {
        {forty, "<$$ERROR,10>", "0123456789"},
        {"sixsix", "<$$ERROR,10>", "sixsix"},
        {forty, "<$$error,   3>.", "012."},
        {forty, "<$$ERROR,0>", forty},
        {forty, "<$$ERROR,-4>", forty},
        {forty, "<$$ERROR,40>", forty},
        {forty, "<$$ERROR,39>", forty.substr(0, 39)},
        {forty, "<$$ERROR,abc>", forty},
        {forty, "<$$ERROR,99999999999999999999>", forty},
        {forty, "<$$ERROR,2><$$ERROR>", "01" + forty},
        // Only the first 49 characters after the comma are the number.
        {forty, "<$$ERROR," + std::string(48, ' ') + "5>", "01234"},
        {forty, "<$$ERROR," + std::string(49, ' ') + "5>", forty},
        // Without a ">" the marker takes the rest of the chunk, but not its
        // line end.
        {forty, "a <$$ERROR,4 b c\nnext <$$INFO3>\n", "a 0123\nnext I3\n"},
        {forty, "<$$ERROR,4\r\n", "0123\r\n"},
        {forty, "<$$ERROR,4", "0123"},
    };
    for (const Case& c : cases) {
        p_.message = c.message;
        EXPECT_EQ(Script(8, c.text), c.expected) << c.text;
    }
}

TEST_F(PlacemarkersTest, ScriptFilesAreSubstitutedChunkByChunk) {
    // Chunks hold 258 characters. After 250 x's only 8 of the marker's 10 characters fit in the
    // first chunk, so neither chunk holds a complete marker. After 258 x's the first chunk is full
    // and the marker starts the second one whole.
    const std::string x250(250, 'x'), x258(258, 'x');
    // std::string rather than const char*, because one case holds NUL bytes. Its explicit lengths
    // matter, since building from a plain literal would stop at the first NUL: 15 bytes go in, and
    // 10 come out because the 10-character marker shrinks to 5.
    struct Case {
        std::string content;
        std::string expected;
    } cases[] = {
        // Lines keep their ends, CR LF included; a last line without one too.
        {"echo <$$SERVER>\r\necho <$$PERFVALUE>\nlast <$$INFO1>", "echo HOSTX\r\necho I3\nlast I1"},
        // A marker split by the 258-character chunk limit is not recognised.
        {x250 + "<$$SERVER>\n", x250 + "<$$SERVER>\n"},
        // Wholly inside the second chunk, it is.
        {x258 + "<$$SERVER>\n", x258 + "HOSTX\n"},
        // An unknown marker ends at the first ">" of its own chunk.
        {"<$$NOPE\n>\n", "<$$NOPE\n>\n"},
        {"<$$NOPE>\n", "[not defined]\n"},
        {std::string("a\0<$$SERVER>\0b\n", 15), std::string("a\0HOSTX\0b\n", 10)},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Script(8, c.content), c.expected);

    // Files larger than any read block keep every line.
    std::string content, expected;
    // The line number makes every line different, so one that is lost, doubled or moved at a block
    // border changes the comparison.
    for (int i = 0; i < 20000; ++i) {
        content += "line " + std::to_string(i) + " <$$SERVER> <$$PERFNAME>\n";
        expected += "line " + std::to_string(i) + " HOSTX I1\n";
    }
    EXPECT_EQ(Script(8, content), expected);
}

// The caller's escaping is chosen per line, from the line's first chunk,
// and holds for the rest of that line only; literal text is never escaped.
TEST_F(PlacemarkersTest, ScriptLinesEscapeTheirValuesAsAsked) {
    // Holds a quote, a backslash and the byte E9, which is not valid UTF-8 by itself. In a JSON
    // line the first two get a backslash and the byte becomes U+FFFD (EF BF BD); the verbatim line
    // keeps all three unchanged.
    p_.title = "say \"hi\" \\ caf\xE9";
    // Mixes both kinds of line end. JSON lines spell them as \n and \r\n escapes; one-line values
    // turn each line feed into a carriage return, so CR LF ends up as two carriage returns.
    p_.message = "one\ntwo\r\nthree";
    const LineEscaping escaping = [](std::string_view line) {
        // rfind with start position 0 can match only at the beginning, which makes it a prefix
        // test.
        if (line.rfind("J", 0) == 0) return ValueEscaping::JsonString;
        if (line.rfind("O", 0) == 0) return ValueEscaping::OneLine;
        return ValueEscaping::Verbatim;
    };
    // Pushes the title marker of the third line past the 258-character chunk limit. Its chunk no
    // longer starts with "J", so the value is escaped only if the choice made for the line's first
    // chunk is kept.
    const std::string x300(300, 'x');
    WriteFile(Path("in.script"), "J \"<$$TITLE>\" \"<$$ERROR>\" \"<$$ERROR,3>\"\n"
                                 "O <$$ERROR>\n"
                                 "J" + x300 + "<$$TITLE>\n"
                                 "V <$$TITLE>\n");
    ASSERT_EQ(SubstituteParams(8, Path("in.script"), Path("out.script"), p_, 0600, escaping), 1);
    EXPECT_EQ(ReadFile(Path("out.script")),
              "J \"say \\\"hi\\\" \\\\ caf\xEF\xBF\xBD\" \"one\\ntwo\\r\\nthree\" \"one\"\n"
              "O one\rtwo\r\rthree\n"
              "J" + x300 + "say \\\"hi\\\" \\\\ caf\xEF\xBF\xBD\n"
              "V say \"hi\" \\ caf\xE9\n");
}

// "<$$TIMELOGGED-RFC3339>": the logged local time with its offset, read in
// the order "DateFormat" gives; a record without a time gives the time now.
TEST_F(PlacemarkersTest, TimeLoggedAsRfc3339) {
    // The offset depends on the time zone of the machine, so only its form is checked: six
    // characters after the prefix, a sign first and a colon at the fourth. The size test comes
    // first and keeps the index accesses within the text.
    const auto offsetOk = [](const std::string& t, const std::string& prefix) {
        return t.size() == prefix.size() + 6 && t.rfind(prefix, 0) == 0 &&
               (t[prefix.size()] == '+' || t[prefix.size()] == '-') && t[prefix.size() + 3] == ':';
    };
    const std::string marker = "<$$timelogged-rfc3339>";
    EXPECT_TRUE(offsetOk(Sub(8, marker), "2026-12-17T10:00:00")) << Sub(8, marker);
    // With no logged time the marker falls back to the record's current time, hence the 18th at
    // 11:30:05.
    p_.timeLogged = "N/A";
    EXPECT_TRUE(offsetOk(Sub(8, marker), "2026-12-18T11:30:05")) << Sub(8, marker);
    SetDateFormat(2);
    // Valid in both orders, as 3 May or as March 5, so only the format setting decides. Format 2
    // reads the month first.
    p_.timeLogged = "03/05/2026 09:07:03";
    EXPECT_TRUE(offsetOk(Script(8, marker), "2026-03-05T09:07:03")) << Script(8, marker);
    // 99 is neither a day nor a month, and the fallback time is just as unusable, so nothing is
    // left to convert and the marker gives "N/A".
    p_.timeNow = p_.timeLogged = "99/99/2026 10:00:00";
    EXPECT_EQ(Sub(8, marker), "N/A");
}

TEST_F(PlacemarkersTest, ScriptFileErrors) {
    WriteFile(Path("in.script"), "<$$SERVER>");
    // One pair of quotes around the script path is removed.
    EXPECT_EQ(SubstituteParams(8, "\"" + Path("in.script") + "\"", Path("out.script"), p_), 1);
    EXPECT_EQ(ReadFile(Path("out.script")), "HOSTX");
    struct stat st{};
    ASSERT_EQ(stat(Path("out.script").c_str(), &st), 0);
    // The call names no mode, so this pins the default: the copy is readable and writable by its
    // owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A missing script: level 1 the first time, level 5 after.
    EXPECT_EQ(SubstituteParams(8, Path("missing"), Path("out2"), p_), 0);
    EXPECT_EQ(SubstituteParams(8, Path("missing"), Path("out2"), p_), 0);
    const std::string msg = "Unable to open the Alert Engine script file " + Path("missing") +
                            ". Please check this file exists and is accessible to the Ravelin "
                            "Monitor";
    const std::string log = Log();
    EXPECT_NE(log.find("1 twRVAlertEngine SubstituteParams: " + msg), std::string::npos);
    EXPECT_NE(log.find("5 twRVAlertEngine SubstituteParams: " + msg), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("out2")));

    // The copy cannot be created in a missing directory, nor where
    // something other than a file or link is (that is left alone).
    EXPECT_EQ(SubstituteParams(8, Path("in.script"), Path("nodir/out"), p_), 0);
    EXPECT_NE(Log().find("Unable to create the Alert Engine script file " + Path("nodir/out") +
                         ". The file cannot be craeted/opened"),
              std::string::npos);
    // Opening a FIFO for writing normally waits for a reader, and there is none here, so the call
    // has to notice the file type instead of just opening the path.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(SubstituteParams(8, Path("in.script"), Path("fifo"), p_), 0);
    EXPECT_TRUE(fs::is_fifo(Path("fifo")));

    // A copy that cannot be written whole is removed.
    {
        struct sigaction ignore {}, old {};
        // Writing past the file size limit raises SIGXFSZ, which ends the process by default. When
        // the signal is ignored the write fails with an error, and that is the path under test.
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
        rlimit was{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
        rlimit small = was;
        // "HOSTX" needs 5 bytes, so a limit of 2 stops the copy partway. Only the soft limit is
        // lowered; the untouched hard limit lets the process raise it again afterwards.
        small.rlim_cur = 2;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int rc = SubstituteParams(8, Path("in.script"), Path("big.script"), p_);
        // Limit and handler go back before the checks, because the limit covers the whole process
        // and would also hit files the test framework writes. The limit goes first, so the default
        // signal action never returns while the small limit still applies.
        setrlimit(RLIMIT_FSIZE, &was);
        sigaction(SIGXFSZ, &old, nullptr);
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(fs::exists(Path("big.script")));
    }
}

// Links planted where the copy goes: the copy replaces the link and the
// file it named keeps its content.
TEST_F(PlacemarkersTest, ScriptCopyNeverWritesThroughAPlantedLink) {
    WriteFile(Path("in.script"), "<$$SERVER>");
    WriteFile(Path("victim"), "keep");
    fs::create_symlink(Path("victim"), Path("soft"));
    fs::create_hard_link(Path("victim"), Path("hard"));
    for (const char* name : {"soft", "hard"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SubstituteParams(8, Path("in.script"), Path(name), p_), 1);
        EXPECT_EQ(ReadFile(Path(name)), "HOSTX");
        // symlink_status looks at the link itself. A plain is_regular_file on the path would
        // follow a surviving link and pass.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path(name))));
        // The hard-linked name started with a count of 2. A count of 1 shows that the name now
        // belongs to a new file and not to the victim's.
        EXPECT_EQ(fs::hard_link_count(Path(name)), 1u);
        EXPECT_EQ(ReadFile(Path("victim")), "keep");
    }
}

TEST_F(PlacemarkersTest, LoadParamRecordFromAlertRecord) {
    auto fake = std::make_shared<FakeSystem>();
    fake->osRelease = "NAME=x\nPRETTY_NAME=\"Test OS 1\"\n";
    fake->kernel = "9.9.9";
    SetSystemInfoSource(fake);

    // AdditionalInfo2 is left out to show that an absent value loads as "N/A". AlertLevel is
    // stored as a mask, so 4 must load as level 3, and the 300-character title is already cut to
    // 255 while loading.
    WriteFile(Path("PRF7.err"),
              "[Default]\nMessage=Disk queue too long\nMessageSize=20\nErrorType=8\n"
              "AlertLevel=4\nTime=17/12/2026 10:00:00\nAppName=Disk\nErrorTitle=" +
                  std::string(300, 'T') + "\nAdditionalInfo1=Disk\nAdditionalInfo3=12\n");
    ParamRecord r;
    ASSERT_TRUE(LoadParamRecord(Path("PRF7.err"), "18/12/2026 11:30:05", r));
    EXPECT_EQ(r.message, "Disk queue too long");
    EXPECT_EQ(r.title, std::string(255, 'T'));
    EXPECT_EQ(r.timeLogged, "17/12/2026 10:00:00");
    EXPECT_EQ(r.timeNow, "18/12/2026 11:30:05");
    EXPECT_EQ(r.info1, "Disk");
    EXPECT_EQ(r.info2, "N/A");
    EXPECT_EQ(r.info3, "12");
    EXPECT_EQ(r.source, "Disk");
    EXPECT_EQ(r.osName, "Test OS 1");
    EXPECT_EQ(r.servicePack, "9.9.9");
    EXPECT_EQ(r.alertLevel, 3);

    // "MessageSize" sizes the read; a record without it keeps its message.
    WriteFile(Path("PRF8.err"), "[Default]\nMessage=0123456789\nMessageSize=2\n");
    // The same record object is loaded again on purpose: values from the previous file must not
    // show through.
    ASSERT_TRUE(LoadParamRecord(Path("PRF8.err"), "", r));
    EXPECT_EQ(r.message, "012345");
    WriteFile(Path("PRF9.err"), "[Default]\nMessage=0123456789\n");
    ASSERT_TRUE(LoadParamRecord(Path("PRF9.err"), "", r));
    EXPECT_EQ(r.message, "0123456789");
    EXPECT_EQ(r.alertLevel, 0);

    EXPECT_FALSE(LoadParamRecord(Path("missing.err"), "", r));
    // The failed load also overwrites the record. It held "0123456789" from the previous file, and
    // a caller that ignores the result finds "N/A" instead of another alert's text.
    EXPECT_EQ(r.message, "N/A");
    EXPECT_EQ(r.title, "N/A");
}

// Every variable holds exactly what its placemarker gives, under the text
// rules and under the script rules ("DateFormat" 2 makes them differ), and
// a record's type brings only its own placemarkers.
TEST_F(PlacemarkersTest, EnvironmentVariablesHoldWhatThePlacemarkersGive) {
    SetDateFormat(2);
    p_.server = "[Server Name]";
    const std::vector<std::string> all = PlacemarkerVariableNames();
    struct Case {
        int type;
        size_t typeVariables;
        const char* typeVariable;  // one of them, or nullptr
    } cases[] = {{1, 3, "TWRV_REQDISKSPACE"}, {2, 23, "TWRV_SQLLONGRUNNINGHOST"},
                 {4, 5, "TWRV_LOGFILECHECK"}, {8, 3, "TWRV_PERFVALUE"}, {15, 0, nullptr}};
    for (const Case& c : cases) {
        for (const bool script : {false, true}) {
            SCOPED_TRACE(std::to_string(c.type) + (script ? " script" : " text"));
            const std::vector<std::string> env = PlacemarkerEnvironment(c.type, p_, script);
            // The 17 are the 16 names used in GeneralPlacemarkers plus TIMELOGGED-RFC3339. Adding
            // a general marker means raising this number.
            EXPECT_EQ(env.size(), 17 + c.typeVariables);
            bool sawTypeVariable = false;
            for (const std::string& entry : env) {
                // Splits at the first "=" only, so a value may contain that character itself.
                const std::string name = entry.substr(0, entry.find('='));
                const std::string value = entry.substr(name.size() + 1);
                EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
                // Fatal because the next step drops exactly these five characters; going on with
                // another prefix would build a wrong marker or make substr throw on a shorter
                // name.
                ASSERT_EQ(name.rfind("TWRV_", 0), 0u) << name;
                std::string marker = name.substr(5);
                // Undoes the naming rule for variables, in which the hyphen of a marker is written
                // as an underscore: TWRV_TIMELOGGED_MDY becomes "<$$TIMELOGGED-MDY>".
                std::replace(marker.begin(), marker.end(), '_', '-');
                marker = "<$$" + marker + ">";
                EXPECT_EQ(value, script ? Script(c.type, marker) : Sub(c.type, marker)) << name;
                if (c.typeVariable && name == c.typeVariable) sawTypeVariable = true;
            }
            // Type 15 names no variable, so both sides are false there; for the other types the
            // named one must have turned up.
            EXPECT_EQ(sawTypeVariable, c.typeVariable != nullptr);
        }
    }
    EXPECT_NE(std::find(all.begin(), all.end(), "TWRV_TIMELOGGED_MDY"), all.end());

    // A value too long for one environment string is cut, never inside a
    // UTF-8 sequence ("é" is two bytes and straddles the limit here).
    p_.message = std::string(kEnvironmentValueMax - 1, 'a') + "\xc3\xa9tail";
    const std::vector<std::string> env = PlacemarkerEnvironment(15, p_, true);
    // The "=" belongs to the prefix, so a longer variable name that starts the same way cannot
    // match. The following ASSERT guards the dereference in case nothing was found.
    const auto error = std::find_if(env.begin(), env.end(), [](const std::string& e) {
        return e.rfind("TWRV_ERROR=", 0) == 0;
    });
    ASSERT_NE(error, env.end());
    EXPECT_EQ(*error, "TWRV_ERROR=" + std::string(kEnvironmentValueMax - 1, 'a'));
}

TEST_F(PlacemarkersTest, OsNameAndServicePackTexts) {
    auto fake = std::make_shared<FakeSystem>();
    SetSystemInfoSource(fake);
    // Pins how the release text is read: either kind of quotes or none, backslash escapes resolved
    // inside double quotes, "$HOME" left unexpanded, a carriage return at the line end dropped,
    // and the last PRETTY_NAME winning over earlier ones. A commented-out, empty or absent name
    // gives "N/A".
    struct Case {
        std::optional<std::string> osRelease;
        const char* osName;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single quoted $HOME'\n", "Single quoted $HOME"},
        {"PRETTY_NAME=Unquoted\n", "Unquoted"},
        {"PRETTY_NAME=\"Esc \\\"q\\\" \\\\ \\$x\"\r\n", "Esc \"q\" \\ $x"},
        {"PRETTY_NAME=\"First\"\nPRETTY_NAME=\"Second\"\n", "Second"},
        {"# PRETTY_NAME=\"Comment\"\nNAME=x\n", "N/A"},
        {"PRETTY_NAME=\"\"\n", "N/A"},
        {"NAME=\"no pretty name\"", "N/A"},
        {"", "N/A"},
        {std::nullopt, "N/A"},
    };
    for (const Case& c : cases) {
        fake->osRelease = c.osRelease;
        EXPECT_EQ(OsNameText(), c.osName) << c.osRelease.value_or("(no file)");
    }
    fake->osRelease = "PRETTY_NAME=\"" + std::string(300, 'L') + "\"";
    EXPECT_EQ(OsNameText(), std::string(255, 'L'));

    // An empty kernel release has its own substitute, "[None]", unlike the "N/A" used for the OS
    // name.
    fake->kernel = "";
    EXPECT_EQ(ServicePackText(), "[None]");
    fake->kernel = "6.1.0-18-amd64";
    EXPECT_EQ(ServicePackText(), "6.1.0-18-amd64");

    // The machine's own texts are never empty.
    SetSystemInfoSource(nullptr);
    EXPECT_FALSE(OsNameText().empty());
    EXPECT_FALSE(ServicePackText().empty());
}

}  // namespace
