// The pure steps of a request: decoding, parameters, completeness, the
// request line and headers, the page table, image names and the response
// texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "web/web_params.h"
#include "web_test_env.h"

namespace twrv::web {
namespace {

using testing::WebFixture;
using testing::WriteText;

// The tests without a fixture log too: their lines go to a file of a
// temporary root, never to the machine's log directory.
class QuietLog : public ::testing::Environment {
public:
    // Runs before the first test, as the setup of a global environment does. When mkdtemp fails it
    // returns early, with the environment and the log file as they were and root_ empty, which
    // TearDown relies on.
    void SetUp() override {
        // A writable array, not a pointer to a literal: mkdtemp replaces the X characters in
        // place, and tmpl then holds the real path.
        char tmpl[] = "/tmp/twrv_webreq_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root_ = tmpl;
        setenv("TWRV_ROOT", root_.c_str(), 1);
        log::SetSyslogEnabled(false);
        twRVLog_SetFile((root_ + "/test.log").c_str());
    }
    void TearDown() override {
        // An empty root_ means no directory was made, so there is nothing to remove. The
        // error_code overload reports a failed removal there instead of throwing.
        if (!root_.empty()) { std::error_code ignored; std::filesystem::remove_all(root_, ignored); }
    }

private:
    // Set only once the directory exists.
    std::string root_;
};
// The initializer of this namespace-scope variable registers the environment before main runs the
// tests. The framework takes ownership of the object, so nothing here may delete it.
const auto* const kQuietLog = ::testing::AddGlobalTestEnvironment(new QuietLog);

// Decoding is a single pass: "%2b" gives "+", and that "+" is not read again as a space. Malformed
// escapes stay in the text as they are.
TEST(WebParams, DecodingTurnsPlusAndEscapesIntoBytes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a+b", "a b"},
        {"%41%62%2b", "Ab+"},       // an encoded "+" survives as "+"
        {"pw%26x", "pw&x"},         // %26 becomes "&", which then ends a value
        {"100%", "100%"},           // too short to be an escape
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},       // not hexadecimal
        {"ab%00cd", "ab"},          // the text ends at a zero byte
        {"%2e%2E/", "../"},
    };
    for (const Case& c : cases) {
        // The function overwrites its argument, so each row works on a copy and c.in stays intact
        // for the failure message.
        std::string s = c.in;
        DecodeUrlInPlace(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

// Names match in any case, as "hpassword" finds "hPassword", and only with a "=" after them. An
// empty value still counts as found, which is why the result and the value are separate.
TEST(WebParams, ParameterLookup) {
    struct Case {
        const char* params;
        const char* name;
        bool found;
        const char* value;
    } cases[] = {
        {"a=1&hPassword=secret&b=2", "hpassword", true, "secret"},
        {"AutoRefresh=On?&btnLogon=Go", "AutoRefresh", true, "On"},  // final "?" dropped
        {"NoLines=25", "NoLines", true, "25"},
        {"x=1&NoLines=", "NoLines", true, ""},
        {"myhPassword=1", "hPassword", false, ""},  // only where a parameter begins
        {"a=1", "hPassword", false, ""},
        {"hPassword", "hPassword", false, ""},
        {"ckTarnwellPrfSession=123", "ckTarnwellPrfSession", true, "123"},
    };
    for (const Case& c : cases) {
        std::string v;
        EXPECT_EQ(GetParameterValue(c.params, c.name, v), c.found) << c.params;
        // The value is compared for found rows only; the "" in the other rows is a filler.
        if (c.found) {
            EXPECT_EQ(v, c.value) << c.params;
        }
    }
}

// Cutting just "hPassword=x" out of "a=1&hPassword=x&b=2" would leave "a=1&&b=2", so one "&" has
// to go with it. At either end of the text no "&" may remain.
TEST(WebParams, RemoveHTTPHeaderKeepsOneSeparator) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a=1&hPassword=x&b=2", "a=1&b=2"},
        {"hPassword=x&b=2", "b=2"},
        {"a=1&hPassword=x", "a=1"},
        {"hPassword=x", ""},
        {"AutoRefresh=On?&hPassword=x&btnLogon=Go", "AutoRefresh=On?&btnLogon=Go"},
        {"a=1&b=2", "a=1&b=2"},
        {"", ""},
    };
    // The name is passed in capitals, so every row that removes something also shows that case is
    // ignored.
    for (const Case& c : cases) EXPECT_EQ(RemoveHTTPHeader(c.in, "HPASSWORD"), c.out) << c.in;
}

// For console messages the first number is the length of the whole message: "CSL##16##5##5000" has
// 16 bytes and is complete, while the same text ending in "500" has 15 and waits. A POST waits
// until the body has Content-Length bytes; the twenty-digit length does not fit 64 bits and must
// not wrap to a small number that looks complete.
TEST(WebRequest, MessageCompleteness) {
    using S = MessageState;
    struct Case {
        std::string received;
        S state;
    } cases[] = {
        {"GET", S::kIncomplete},
        {"GET / HTTP/1.0\r\n", S::kIncomplete},
        {"get / HTTP/1.0\r\n\r\n", S::kHttpComplete},
        {"HEAD / HTTP/1.0\r\n\r\n", S::kHttpComplete},
        {"PUT / HTTP/1.0\r\n\r\n", S::kIncomplete},  // never complete
        {"POST /x HTTP/1.0\r\nContent-Length: 5\r\n\r\nab", S::kIncomplete},
        {"POST /x HTTP/1.0\r\nContent-Length: 5\r\n\r\nabcde", S::kHttpComplete},
        {"POST /x HTTP/1.0\r\ncontent-length: 0\r\n\r\n", S::kHttpComplete},
        {"POST /x HTTP/1.0\r\n\r\nabc", S::kIncomplete},  // no length: never
        {"POST /x HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\nab", S::kIncomplete},
        {"CSL##16##5##500", S::kIncomplete},
        {"CSL##16##5##5000", S::kConsoleComplete},
        {"csl##12##0##", S::kConsoleComplete},
        {"CSL##x##5##5000", S::kConsoleInvalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckMessageComplete(c.received), c.state) << c.received;
}

// No request may make the server buffer more than a small form needs.
TEST(WebRequest, MessageSizeLimits) {
    // As long as the whole header allowance, so any request line in front of it goes over. The PUT
    // and console rows use the same padding to show that the header limit does not apply to them.
    const std::string pad(kMaxHeaderBytes, 'x');
    struct Case {
        std::string received;
        bool exceeds;
    } cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nX: " + pad, true},                   // headers never end
        {"GET / HTTP/1.0\r\nX: " + pad + "\r\n\r\n", true},     // they end too late
        {"POST /x HTTP/1.0\r\nContent-Length: 100\r\n\r\n", false},
        {"POST /x HTTP/1.0\r\nContent-Length: 1000000\r\n\r\n", true},  // said at once
        {"POST /x HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n", true},
        {"PUT / HTTP/1.0\r\n" + pad, false},                    // not HTTP we read: size alone
        {std::string(kMaxMessageBytes + 1, 'x'), true},
        {"CSL##16##5##" + pad, false},
    };
    // The text is cut to 60 characters because a row can be longer than kMaxMessageBytes.
    for (const Case& c : cases)
        EXPECT_EQ(ExceedsMessageLimit(c.received), c.exceeds) << c.received.substr(0, 60);
}

// Query and body are joined into one parameter text: "q=1" and "b=2" give "q=1?&b=2", but a query
// that already has a "?" gets only the "&". A host before the path is dropped. The session cookie
// is picked out of several; without one the header's text is kept. A GET line lacking the HTTP
// version keeps its kind but yields no url.
TEST(WebRequest, DecodeRequestLineHeadersAndBody) {
    struct Case {
        std::string request;
        int kind;
        std::string url, params, cookie;
    } cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", kRequestGet, "/", "", ""},
        {"  get /PerfStatus.twp?AutoRefresh=On HTTP/1.1\r\nHost: x\r\n\r\n", kRequestGet,
         "/PerfStatus.twp", "AutoRefresh=On", ""},
        {"HEAD /x HTTP/1.0\r\n\r\n", kRequestHead, "/x", "", ""},
        {"GET http://host:8080/PerfErrors.htm HTTP/1.0\r\n\r\n", kRequestGet, "/PerfErrors.htm",
         "", ""},
        {"GET //host/dir/images/a.jpg HTTP/1.0\r\n\r\n", kRequestGet, "/images/a.jpg", "", ""},
        {"GET /x HTTP/1.0\r\nCookie: a=1; ckTarnwellPrfSession=77; b=2\r\n\r\n", kRequestGet,
         "/x", "", "ckTarnwellPrfSession=77"},
        {"GET /x HTTP/1.0\r\ncookie:   other=1\r\n\r\n", kRequestGet, "/x", "", "other=1"},
        {"POST /t HTTP/1.0\r\nContent-Length: 11\r\n\r\nhPassword=p", kRequestPost, "/t",
         "hPassword=p", ""},
        {"POST /t?q=1 HTTP/1.0\r\nContent-Length: 3\r\n\r\nb=2", kRequestPost, "/t", "q=1?&b=2", ""},
        {"POST /t?q=1?r HTTP/1.0\r\nContent-Length: 3\r\n\r\nb=2", kRequestPost, "/t", "q=1?r&b=2",
         ""},
        // A length beyond the (decoded) body takes only what is there.
        {"POST /t HTTP/1.0\r\nContent-Length: 50\r\n\r\nb=2", kRequestPost, "/t", "b=2", ""},
        {"GET /nohttp\r\n\r\n", kRequestGet, "", "", ""},
        {"PUT / HTTP/1.0\r\n\r\n", kRequestUndecodable, "", "", ""},
        {"GETX / HTTP/1.0\r\n\r\n", kRequestUndecodable, "", "", ""},
    };
    for (const Case& c : cases) {
        // A new object for each row, so no field can carry over from the request before; rows that
        // cannot be decoded expect empty fields.
        DecodedRequest r;
        EXPECT_EQ(DecodeRequestType(c.request, r), c.kind) << c.request;
        EXPECT_EQ(r.url, c.url) << c.request;
        EXPECT_EQ(r.params, c.params) << c.request;
        EXPECT_EQ(r.cookie, c.cookie) << c.request;
    }
}

// Page names match in any case, and image addresses match by their leading directory, whatever
// file follows.
TEST(WebRequest, PageTable) {
    struct Case {
        const char* url;
        Page page;
    } cases[] = {
        {"/", Page::kHome},
        {"/rvhome.HTM", Page::kHome},
        {"/RVHome.htmx", Page::kNotFound},  // the home page is an exact match
        {"/images/Line1.jpg", Page::kImage},
        {"/RVLogout.htm", Page::kLogout},
        {"/RVLogon.twp", Page::kLogon},
        {"/RecErrors.twp", Page::kRecentErrors},
        {"/perfstatus.HTM", Page::kStatus},
        {"/PerfPerfLog.twp", Page::kPerformanceLog},
        {"/RVRExec.twp", Page::kRemoteExec},
        {"/RVConfigCheck.htm", Page::kConfigCheck},
        {"/favicon.ico", Page::kNotFound},
    };
    for (const Case& c : cases) EXPECT_EQ(FindPage(c.url), c.page) << c.url;
}

TEST(WebRequest, HttpDateIsRfc1123InUtc) {
    EXPECT_EQ(HttpDate(1700000000), "Tue, 14 Nov 2023 22:13:20 GMT");
    EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // A leap day in a century year: 2000 divides by 400, so 29 February exists.
    EXPECT_EQ(HttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

class ImagePathTest : public WebFixture {};

// The refused targets include files that really exist, so a refusal comes from the check and not
// from a missing file. "sub/../../secret.txt" goes down one level and up two, ending beside the
// image directory.
TEST_F(ImagePathTest, NamesThatLeaveTheImageDirectoryAreRefused) {
    const std::string images = root_ + "/images";
    ASSERT_TRUE(platform::MakeDirs(images + "/sub"));
    WriteText(images + "/Line1.jpg", "jpg");
    WriteText(images + "/sub/a.gif", "gif");
    WriteText(root_ + "/secret.txt", "secret");
    // The name itself looks harmless; only following the link shows that it leads outside.
    ASSERT_EQ(::symlink((root_ + "/secret.txt").c_str(), (images + "/link.jpg").c_str()), 0);

    std::string path;
    EXPECT_TRUE(ResolveImagePath(images, "Line1.jpg", path));
    EXPECT_EQ(path, images + "/Line1.jpg");
    EXPECT_TRUE(ResolveImagePath(images, "sub/a.gif", path));
    const char* refused[] = {
        "",
        "../secret.txt",
        "sub/../../secret.txt",
        "..\\secret.txt",
        "%2e%2e/secret.txt",      // still encoded after the decoding (sent twice encoded)
        "..%2fsecret.txt",
        "/etc/passwd",
        "\\etc\\passwd",
        "C:/secret.txt",
        "link.jpg",               // resolves outside the directory
        "sub",                    // not a file
        "missing.jpg",
    };
    // Only the result is checked, since path may still hold the name resolved before.
    for (const char* name : refused) EXPECT_FALSE(ResolveImagePath(images, name, path)) << name;
}

// Location is built as page, "?", url, "?", parameters. The checks are all EXPECT, so a failure
// still reaches the last line, which takes the manual clock away again.
TEST(WebResponses, RedirectLayoutAndHeaderSafety) {
    state::Settings().computerName = "box";
    auto clock = std::make_shared<platform::ManualClock>();
    // Fixes the Date and Last-Modified lines, which could not be compared as text with a running
    // clock.
    clock->SetNow(1700000000);
    platform::SetClock(clock);
    EXPECT_EQ(RedirectResponse("RVLogon.twp", "/PerfStatus.twp", "AutoRefresh=On",
                               "ckTarnwellPrfSession="),
              "HTTP/1.0 302 Redirect\r\n"
              "Set-Cookie: ckTarnwellPrfSession=; HttpOnly; SameSite=Strict\r\n"
              "Location: RVLogon.twp?/PerfStatus.twp?AutoRefresh=On\r\n"
              "Content-type: text/html\r\n"
              "Server: Tarnwell Ravelin Monitor (box)\r\n"
              "Date: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
              "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n\r\n");
    // A decoded CR LF in the URL can never start a header of its own.
    const std::string r = RedirectResponse("RVLogon.twp", "/x\r\nSet-Cookie: evil=1", "", "");
    // The cookie argument was empty in this call, so the response has no Set-Cookie line of its
    // own that this search could find.
    EXPECT_EQ(r.find("\r\nSet-Cookie"), std::string::npos);
    EXPECT_NE(r.find("Location: RVLogon.twp?/x%0D%0ASet-Cookie:%20evil=1\r\n"), std::string::npos);
    platform::SetClock(nullptr);
}

}  // namespace
}  // namespace twrv::web
