// The SysLog, SMTP and HTTP handlers against real peers: rsyslogd on a
// loopback UDP port, aiosmtpd, and python3's http.server recording the raw
// requests; with the answer checks and the failures of unusable files and
// unreachable or silent peers.
#include "engine/script_files.h"

#include <filesystem>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <ctime>
#include <sstream>

#include "engine_test_support.h"
#include "log_lines.h"
#include "net/http_client.h"
#include "peer_servers.h"
#include "platform/clock.h"
#include "smtp_servers.h"
#include "twRVIP/twRVIP.h"

namespace twrv::engine {
namespace {

using testing::ReadText;
using testing::WriteText;

// The peers live for the whole suite; each test clears what they recorded.
struct Peers {
    std::string dir;
    twrv::testing::HttpRecorder http;
    twrv::testing::SmtpSink smtp;
    twrv::testing::SysLogServer syslog;
    // Stays empty when the servers start; otherwise holds the reason given by the first one that
    // did not.
    std::string error;
};
// Created in SetUpTestSuite and deleted in TearDownTestSuite, so it is valid while any test of
// this suite runs.
Peers* g_peers = nullptr;

class ScriptFilesTest : public testing::EngineFixture {
protected:
    static void SetUpTestSuite() {
        g_peers = new Peers;
        char tmpl[] = "/tmp/twrv_engine_peers_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        g_peers->dir = tmpl;
        for (const char* d : {"/http", "/smtp", "/syslog"}) ::mkdir((g_peers->dir + d).c_str(), 0700);
        std::string why;
        // The chain stops at the first server that fails to start. The reason is kept rather than
        // asserted here, and SetUp turns it into a failure of each test.
        if (!g_peers->http.Start(g_peers->dir + "/http", &why) ||
            !g_peers->smtp.Start(g_peers->dir + "/smtp", &why) ||
            !g_peers->syslog.Start(g_peers->dir + "/syslog", &why))
            g_peers->error = why;
    }
    static void TearDownTestSuite() {
        // The path is copied because it lives in the object deleted next, and the directory can go
        // only after the servers using it have stopped.
        const std::string dir = g_peers->dir;
        delete g_peers;  // stops and reaps the servers
        if (!dir.empty()) { std::error_code ignored; std::filesystem::remove_all(dir, ignored); }
    }
    void SetUp() override {
        EngineFixture::SetUp();
        // Comes before the peers are touched: a server that did not start must end the test here.
        ASSERT_TRUE(g_peers->error.empty()) << g_peers->error;
        g_peers->http.Clear();
        // Undoes what an earlier test may have set, since the recorder is shared by the suite. The
        // syslog lines are not cleared, so the syslog test counts from the number it finds.
        g_peers->http.SetAnswer("");
        g_peers->http.SetSilent(false);
        g_peers->smtp.Clear();
        // Shortens the HTTP wait to 500 ms, so that the silent peer costs half a second. TearDown
        // puts it back by passing 0.
        net::SetHttpWaitLimitMsForTests(500);
        handlesBefore_ = ip::OpenHandleCount();
    }
    void TearDown() override {
        // Runs for every test of the suite, so a handler that forgets to close its connection on
        // any path, a failing one included, is caught here.
        EXPECT_EQ(ip::OpenHandleCount(), handlesBefore_) << "a connection was left open";
        net::SetHttpWaitLimitMsForTests(0);
        // Removes the manual clock a test may have installed; otherwise later tests would see its
        // fixed time.
        platform::SetClock(nullptr);
        EngineFixture::TearDown();
    }
    // Stands in for the engine's finished copy and is handed to a handler directly, so no
    // placemarkers are replaced in it. Each call overwrites the same file, so a script must be
    // used before the next one is written.
    std::string Script(const std::string& text) {
        const std::string path = File("copy.tmp");
        WriteText(path, text);
        return path;
    }
    // Puts the recorder's address and port in front, leaving the test to give just the lines it is
    // about.
    std::string HttpFile(const std::string& lines) {
        return Script("RV-HTTPServer: 127.0.0.1\nRV-Port: " + std::to_string(g_peers->http.Port()) +
                      "\n" + lines);
    }
    // Returns empty text when nothing has arrived, so a comparison then fails instead of reading
    // past an empty list.
    std::string LastRequest() const {
        const auto r = g_peers->http.Requests();
        return r.empty() ? "" : r.back();
    }
    std::size_t handlesBefore_ = 0;
};

TEST_F(ScriptFilesTest, SysLogFileReachesRsyslogAsOneExactLine) {
    // tm counts years from 1900 and months from 0, so this is 5 March 2026, 09:07:03 local time.
    // tm_isdst of -1 leaves it to mktime to find out whether summer time applies.
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    t.tm_sec = 3;
    t.tm_isdst = -1;
    auto clock = std::make_shared<platform::ManualClock>();
    clock->SetNow(std::mktime(&t));
    platform::SetClock(clock);
    // The log keeps the lines of earlier runs, so the new line is the one at this index.
    const std::string before = std::to_string(g_peers->syslog.Lines().size());
    // The file exercises the parser as well: a # line is dropped, the lower-case rv-port is
    // accepted, and the text broken over two lines with extra blanks is joined to "Disk full".
    ASSERT_EQ(AlertEngine_SysLog(Script("# to the log host\nRV-Server: 127.0.0.1\nrv-port: " +
                                        std::to_string(g_peers->syslog.Port()) +
                                        "\nRV-SysLogFacility: 4\nRV-SysLogSeverity: 2\n"
                                        "Disk \r\n  full\r\n")),
              1)
        << LogText();
    const std::size_t n = std::stoul(before);
    ASSERT_TRUE(g_peers->syslog.WaitLines(n + 1, 10000));
    // The priority is 4 * 8 + 2 = 34, from the facility and severity in the file. The day keeps
    // its leading zero.
    EXPECT_EQ(g_peers->syslog.Lines()[n], "<34> Mar 05 09:07:03 SRV1 Disk full");
}

TEST_F(ScriptFilesTest, SmtpFileReachesAiosmtpd) {
    ASSERT_EQ(AlertEngine_SMTP(Script("RV-Server: 127.0.0.1\nRV-Port: " +
                                      std::to_string(g_peers->smtp.Port()) +
                                      "\nRV-SendFrom: monitor@srv1.test\n"
                                      "RV-SendTo: oncall@sms.test, <backup@sms.test>\n"
                                      "RV-Subject: CPU alert\nLine one\n\nLine three\n")),
              1)
        << LogText();
    const auto messages = g_peers->smtp.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].from, "monitor@srv1.test");
    // The envelope gets the bare addresses, with the angle brackets taken off, while the To header
    // below keeps the list as it was written.
    EXPECT_EQ(messages[0].to, (std::vector<std::string>{"oncall@sms.test", "backup@sms.test"}));
    // The blank line inside the text survives, line ends become CRLF and one more CRLF follows the
    // last line.
    EXPECT_EQ(twrv::testing::WithoutOriginHeaders(messages[0].data),
              "To: oncall@sms.test, <backup@sms.test>\r\nSubject: CPU alert\r\n"
                                "\r\nLine one\r\n\r\nLine three\r\n\r\n");
}

TEST_F(ScriptFilesTest, HttpRequestsArriveByteForByte) {
    // The part shared by the GET and POST requests below; what differs stands before and after it.
    const std::string head =
        " HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-gb\r\nAccept-Encoding: gzip, deflate\r\n"
        "Accept-charset: utf-8\r\nUser-Agent: Mozilla/4.0 (compatible; Tarnwell Ravelin Monitor)\r\n"
        "Host: 127.0.0.1\r\nContent-type: application/x-www-form-urlencoded\r\n";
    // Path and parameter values are encoded: the space becomes %20 and the & inside "x&y" becomes
    // %26, so it cannot start a third parameter.
    ASSERT_EQ(AlertEngine_HTTP(HttpFile("RV-URL: /send sms\nRV-Method: GET\nRV-Param: a=1 2\n"
                                        "RV-Param: b=x&y\n")),
              1)
        << LogText();
    EXPECT_EQ(LastRequest(), "GET /send%20sms?a=1%202&b=x%26y" + head +
                                 "Connection: Keep-Alive\r\n\r\n\r\n");

    // The method is accepted in lower case and sent in upper case, and without parameters no
    // question mark is added.
    ASSERT_EQ(AlertEngine_HTTP(HttpFile("RV-URL: /ping\nRV-Method: get\n")), 1);
    EXPECT_EQ(LastRequest(), "GET /ping" + head + "Connection: Keep-Alive\r\n\r\n\r\n");

    for (const char* method : {"RV-Method: POST\n", ""}) {  // no method: the POST it announces
        ASSERT_EQ(AlertEngine_HTTP(HttpFile(std::string("RV-URL: /send\n") + method +
                                            "RV-Param: a=1 2\nRV-Param: b=x&y\n")),
                  1);
        // In a POST the parameters form the body, each with its own leading &, the first one too.
        // "&a=1%202" and "&b=x%26y" are 8 bytes each, which gives the Content-Length of 16.
        EXPECT_EQ(LastRequest(), "POST /send" + head +
                                     "Content-Length: 16\r\nConnection: Keep-Alive\r\n\r\n"
                                     "&a=1%202&b=x%26y");
    }
    ASSERT_EQ(AlertEngine_HTTP(Script("RV-HTTPServer: http://localhost\nRV-Port: " +
                                      std::to_string(g_peers->http.Port()) + "\nRV-URL: /\n")),
              1)
        << LogText();
    EXPECT_NE(LastRequest().find("\r\nHost: localhost\r\n"), std::string::npos);
}

TEST_F(ScriptFilesTest, HttpAnswerChecks) {
    struct Case {
        const char* answer;
        const char* checks;
        int result;
        const char* logged;
    };
    // The cases fix how the checks work. Texts are compared without regard to case, so "queued"
    // finds QUEUED. An empty RV-ErrorText is no check, or it would match any answer. An expected
    // code of 0 is a real check that 200 fails. An answer without a status line fails as well, and
    // no particular log line is asked for there.
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nMessage QUEUED", "RV-HTTPResult: 200\nRV-SuccessText: queued\n", 1,
         nullptr},
        {"HTTP/1.0 404 Not Found\r\n\r\nnothing", "RV-HTTPResult: 200\n", 0,
         "The HTTP alert was sent but the expected HTTP return code (200) was not found in the "
         "result: HTTP/1.0 404 Not Found"},
        {"HTTP/1.0 200 OK\r\n\r\nerror: no credit", "RV-ErrorText: ERROR: NO CREDIT\n", 0,
         "The HTTP alert was sent but the error text was found in the result: "},
        {"HTTP/1.0 200 OK\r\n\r\nrejected", "RV-SuccessText: queued\nRV-ErrorText:\n", 0,
         "The HTTP alert was sent but the success text was not found in the result: "},
        {"HTTP/1.0 200 OK\r\n\r\nfine", "RV-HTTPResult: 0\n", 0,
         "expected HTTP return code (0) was not found"},
        {"garbage", "RV-HTTPResult: 200\n", 0, nullptr},
    };
    for (const Case& c : cases) {
        // The recorder sends this text as it stands, which allows answers that are not valid HTTP.
        g_peers->http.SetAnswer(c.answer);
        EXPECT_EQ(AlertEngine_HTTP(HttpFile(std::string("RV-URL: /\nRV-Method: GET\n"
                                                        "RV-Param: password=s3cret\n") +
                                            c.checks)),
                  c.result)
            << c.answer;
        if (c.logged) {
            EXPECT_NE(LogText().find(c.logged), std::string::npos) << c.logged;
        }
    }
    // Log lines show the request with its parameter values hidden.
    EXPECT_NE(LogText().find(". The original request was GET /?password=***** HTTP/1.1\\r\\n"
                             "Accept: */*\\r\\n"),
              std::string::npos);
    // The answer's line breaks stay inside its log line.
    EXPECT_NE(LogText().find("in the result: HTTP/1.0 200 OK\\r\\n\\r\\nrejected. The original"),
              std::string::npos);
    // The log holds the lines of all the cases by now, so this covers each failure message written
    // above.
    EXPECT_EQ(LogText().find("s3cret"), std::string::npos);
}

// The request in a log line is the one that went on the wire, its
// Content-Length included, with only the parameter values hidden.
TEST_F(ScriptFilesTest, LoggedRequestIsTheRequestSentWithItsValuesHidden) {
    // Turns each CR and LF into the two characters the log shows for it, a backslash and a letter.
    // Stepping on by 2 continues behind the replacement.
    auto oneLine = [](std::string text) {
        for (std::size_t at = 0; (at = text.find_first_of("\r\n", at)) != std::string::npos;)
            text.replace(at, 1, text[at] == '\r' ? "\\r" : "\\n"), at += 2;
        return text;
    };
    g_peers->http.SetAnswer("HTTP/1.0 200 OK\r\n\r\nrejected");
    const std::string prefix =
        "The HTTP alert was sent but the success text was not found in the result: "
        "HTTP/1.0 200 OK\\r\\n\\r\\nrejected. The original request was ";
    for (const char* method : {"POST", "GET"}) {
        // The log grows across both passes, so what was there before is cut off and the comparison
        // sees this pass alone.
        const std::string before = LogText();
        ASSERT_EQ(AlertEngine_HTTP(HttpFile(std::string("RV-URL: /send\nRV-Method: ") + method +
                                            "\nRV-Param: user=ann\nRV-Param: pw=s3 cret&x\n"
                                            "RV-SuccessText: queued\n")),
                  0);
        std::string sent = LastRequest();
        // A POST body starts with & and a GET query with ?, and that one character is kept when
        // the values are masked below.
        const std::string values = std::string(method) == "POST" ? "&user=ann&pw=s3%20cret%26x"
                                                                 : "?user=ann&pw=s3%20cret%26x";
        const std::size_t at = sent.find(values);
        ASSERT_NE(at, std::string::npos) << sent;
        sent.replace(at, values.size(), values.substr(0, 1) + "user=*****&pw=*****");
        const auto lines = twrv::testing::LogMessages(LogText().substr(before.size()), 1,
                                                      "twRVAlertEngine", "AlertEngine_HTTP");
        // The list must hold exactly one message, so a second line about the same failure would be
        // noticed too.
        EXPECT_EQ(lines, std::vector<std::string>{prefix + oneLine(sent)}) << method;
    }
    // 26 is the length of the real body "&user=ann&pw=s3%20cret%26x". With its values masked it
    // would be 20 bytes, so the logged length was not recomputed from the hidden text.
    EXPECT_NE(LogText().find("Content-Length: 26\\r\\n"), std::string::npos);
    // The short prefix catches the password both as written and in its encoded form.
    EXPECT_EQ(LogText().find("s3"), std::string::npos);
}

// "RV-Header:" lines follow the client's own headers; "RV-Body:" lines,
// joined with LF, are the body with its Content-Length, and the parameters
// then form the query. The log hides the header values and the body.
TEST_F(ScriptFilesTest, HeaderAndBodyLinesArriveByteForByte) {
    g_peers->http.SetAnswer("HTTP/1.0 204 No Content\r\n\r\n");
    // The lines mix LF and CRLF ends and upper and lower case on purpose. The empty RV-Body line
    // must become an empty line of the body, and the blanks after the last RV-Body: are dropped.
    const std::string file = "RV-URL: /hook\nRV-Method: POST\nRV-ContentType: application/json\n"
                             "RV-Header: Authorization: Bearer t0ken\r\n"
                             "rv-header: X-Empty:\nRV-Param: a=1 2\n"
                             "RV-Body: {\"k\": [1,\t2],\r\nRV-Body:\nRV-Body:    \"v\": \"x\"}\n";
    // 2xx accepts the whole class, here the 204 set above.
    ASSERT_EQ(AlertEngine_HTTP(HttpFile(file + "RV-HTTPResult: 2xx\n")), 1) << LogText();
    // The tab inside the first line is kept, while the CR that ended it in the file is gone. The
    // three lines joined with two LF make 24 bytes.
    const std::string body = "{\"k\": [1,\t2],\n\n\"v\": \"x\"}";
    const std::string request =
        "POST /hook?a=1%202 HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-gb\r\n"
        "Accept-Encoding: gzip, deflate\r\nAccept-charset: utf-8\r\n"
        "User-Agent: Mozilla/4.0 (compatible; Tarnwell Ravelin Monitor)\r\nHost: 127.0.0.1\r\n"
        "Content-type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: Keep-Alive\r\nAuthorization: Bearer t0ken\r\nX-Empty: \r\n\r\n" + body;
    EXPECT_EQ(LastRequest(), request);

    // A status outside the class fails, and its log line hides the secrets.
    ASSERT_EQ(AlertEngine_HTTP(HttpFile(file + "RV-HTTPResult: 3XX\n")), 0);
    // The successful call before may have logged lines of its own, so the checks below look at the
    // last one.
    const auto lines = twrv::testing::LogMessages(LogText(), 1, "twRVAlertEngine",
                                                  "AlertEngine_HTTP");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("expected HTTP return code (3xx)"), std::string::npos);
    EXPECT_NE(lines.back().find("POST /hook?a=***** HTTP/1.1\\r\\n"), std::string::npos)
        << lines.back();
    // Header names stay readable and their values are masked, including the empty value of
    // X-Empty; the body shrinks to a single mask.
    EXPECT_NE(lines.back().find("\\r\\nAuthorization: *****\\r\\nX-Empty: *****\\r\\n\\r\\n*****"),
              std::string::npos)
        << lines.back();
    // The length is still that of the body that was sent, not of its mask.
    EXPECT_NE(lines.back().find("Content-Length: " + std::to_string(body.size())),
              std::string::npos);
    EXPECT_EQ(LogText().find("t0ken"), std::string::npos);
    EXPECT_EQ(LogText().find("\"v\""), std::string::npos);
}

// A malformed new line makes the file a logged failure and sends nothing.
TEST_F(ScriptFilesTest, MalformedHeaderAndBodyLinesSendNothing) {
    // The start of the message shared by the lines whose header name or value is malformed; the
    // reserved names have a message of their own.
    const std::string header = "Invalid RV-Header line found in Alert Script file (must be";
    // The space after \x01 in one of the cases is needed: a hex escape takes all hex digits that
    // follow, so "\x01b" would be one single character. The GET case names its method because a
    // file without one is sent as a POST, which may have a body.
    struct Case {
        const char* lines;
        std::string logged;
    } cases[] = {
        {"RV-Header: NoColon\n", header},
        {"RV-Header: : empty name\n", header},
        {"RV-Header: Two Words: x\n", header},
        {"RV-Header: X-Split: a\rb\n", header},
        {"RV-Header: X-Nul: a\x01 b\n", header},
        {"RV-Header: content-length: 5\n",
         "Invalid RV-Header line found in Alert Script file (the header content-length is written "
         "by the monitor itself"},
        {"RV-Header: Host: elsewhere\n", "(the header Host is written by the monitor itself"},
        {"RV-Body: a\rb\n", "Invalid RV-Body line found in Alert Script file (a line break"},
        {"RV-Method: GET\nRV-Body: {}\n",
         "Invalid RV-Body line found in Alert Script file (a request with a body must use the "
         "POST method)"},
    };
    for (const Case& c : cases) {
        const std::string before = LogText();
        // The log is cut at its earlier length, as several cases share one message and a line from
        // a previous case would otherwise satisfy the check.
        EXPECT_EQ(AlertEngine_HTTP(HttpFile(std::string("RV-URL: /\n") + c.lines)), 0) << c.lines;
        EXPECT_NE(LogText().substr(before.size()).find(c.logged), std::string::npos)
            << c.lines << LogText().substr(before.size());
    }
    // SetUp cleared the recorder, so a request from any of the cases would show here.
    EXPECT_TRUE(g_peers->http.Requests().empty());
}

// Through the engine, a file without the new lines sends what it always
// sent: its values are placed as they are, even under a JSON content type.
TEST_F(ScriptFilesTest, FilesWithoutTheNewLinesKeepTheirBytesThroughTheEngine) {
    // The RV-Body line is commented out. It must neither add a body nor switch the title to JSON
    // escaping, even though the content type is JSON.
    WriteText(File("old.txt"), "RV-HTTPServer: 127.0.0.1\r\nRV-Port: " +
                                   std::to_string(g_peers->http.Port()) +
                                   "\r\nRV-URL: /send\r\nRV-ContentType: application/json\r\n"
                                   "RV-Param: t=<$$TITLE>\r\n# RV-Body: <$$TITLE>\r\n");
    // The record is written by hand, so the title can hold quotes and a backslash in a known form.
    WriteText(File("PRF1.err"), "[Default]\nMessage=m\nErrorType=8\nErrorTitle=a \"b\" \\c\n");
    ASSERT_EQ(RunAlertEngine(kKindHTTP, File("PRF1.err"), File("old.txt")), 1);
    // Only the spaces of the title are encoded; the quotes and the backslash go out as they are.
    // The body "&t=a%20"b"%20\c" counts 15 bytes.
    EXPECT_EQ(LastRequest(),
              "POST /send HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-gb\r\n"
              "Accept-Encoding: gzip, deflate\r\nAccept-charset: utf-8\r\n"
              "User-Agent: Mozilla/4.0 (compatible; Tarnwell Ravelin Monitor)\r\n"
              "Host: 127.0.0.1\r\nContent-type: application/json\r\nContent-Length: 15\r\n"
              "Connection: Keep-Alive\r\n\r\n&t=a%20\"b\"%20\\c");
}

// The shipped JSON webhook file, with only its server and port edited, run
// by the engine for a stored alert: the body parses as JSON (python3's json)
// and holds the title and message exactly, quotes, backslashes, tabs and
// non-ASCII text included; a byte that is not UTF-8 arrives as U+FFFD.
TEST_F(ScriptFilesTest, ShippedWebhookFileSendsJsonThatParses) {
    std::string text = ReadText(std::string(TWRV_SHARE_DIR) + "/engine/webhook-json.txt");
    // Replaces the rest of the line that starts with the given label. The line break in front ties
    // the match to the start of a line, so a mention of the label inside a comment is left alone.
    // A failed ASSERT leaves just this lambda, not the test.
    const auto edit = [&](const std::string& line, const std::string& value) {
        const std::size_t at = text.find("\n" + line);
        ASSERT_NE(at, std::string::npos) << line;
        text.replace(at + 1, text.find('\n', at + 1) - at - 1, line + " " + value);
    };
    edit("RV-HTTPServer:", "127.0.0.1");
    edit("RV-Port:", std::to_string(g_peers->http.Port()));
    WriteText(File("webhook.txt"), text);
    g_peers->http.SetAnswer("HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");

    // C3 A9 is a valid UTF-8 pair, while the lone E9 at the end is not and has to be replaced. The
    // backslash before the quote would end the JSON string early if it were not escaped.
    const std::string title = "Disk \"C:\\\" caf\xC3\xA9 \xE9";
    // The message has a real tab and also a backslash followed by t, which must stay different
    // after parsing. The < and > must not be taken for the ends of a placemarker.
    const std::string message = "said \"full\"\tat C:\\temp\\ \xE2\x82\xAC 5 < 6 > 4";
    WriteText(File("PRF1.err"), "[Default]\nMessage=" + message + "\nErrorType=8\nAlertLevel=4\n"
                                "Time=05/03/2026 09:07:03\nErrorTitle=" + title +
                                "\nAppName=Disk check\nAdditionalInfo1=C:\n");
    ASSERT_EQ(RunAlertEngine(kKindHTTP, File("PRF1.err"), File("webhook.txt")), 1);
    EXPECT_TRUE(InternalErrors().empty()) << LogText();
    const std::string sent = LastRequest();
    ASSERT_NE(sent.find("\r\n\r\n"), std::string::npos) << sent;
    // The body starts 4 bytes after the start of the first blank line, behind its two CRLF pairs.
    WriteText(File("body.json"), sent.substr(sent.find("\r\n\r\n") + 4));
    const std::string out = File("fields.txt");
    // The fields are joined with NUL, which none of them contains, so tabs and quotes need no
    // further escaping. A body that is not valid JSON makes python3 exit with an error and the
    // assertion on std::system fails. The time is cut to 19 characters, up to its seconds.
    const std::string script =
        "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
        "open(sys.argv[2],'wb').write('\\0'.join([d['title'],d['message'],d['server'],"
        "str(d['level']),d['time'][:19],d['info'][0],d['text']]).encode('utf-8'))";
    ASSERT_EQ(std::system(("python3 -c \"" + script + "\" '" + File("body.json") + "' '" + out +
                           "'").c_str()),
              0)
        << sent;
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string fixedTitle = "Disk \"C:\\\" caf\xC3\xA9 " + fffd;
    // Level 4 arrives as 3, the place of its bit counted from 1: 1, 2, 4. The record's time is day
    // first, so 05/03/2026 becomes 2026-03-05. The replaced byte shows in both the title and the
    // combined text.
    const std::vector<std::string> expected = {
        fixedTitle, message, "SRV1", "3", "2026-03-05T09:07:03", "C:",
        fixedTitle + " on SRV1: " + message};
    std::vector<std::string> fields;
    std::stringstream all(ReadText(out));
    // Splits at the NUL characters the script put between the fields.
    for (std::string f; std::getline(all, f, '\0');) fields.push_back(f);
    EXPECT_EQ(fields, expected);
}

TEST_F(ScriptFilesTest, UnusableFilesAndUnreachablePeersFailWithTheirLogLines) {
    // A port nobody listens on.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so bind picks a free one and getsockname reports it. The socket never
    // listens and is closed before use, so a connection to that port is refused.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string closedPort = std::to_string(ntohs(a.sin_port));
    ::close(fd);

    EXPECT_EQ(AlertEngine_HTTP(Script("RV-HTTPServer: 127.0.0.1\nRV-Port: " + closedPort +
                                      "\nRV-URL: /\n")),
              0);
    EXPECT_NE(LogText().find("Unable to connect to the HTTP server 127.0.0.1 on port " +
                             closedPort + ". The HTTP alert could not be sent"),
              std::string::npos);

    // The .invalid domain is reserved and does not resolve, so these three calls fail before any
    // connection is made.
    EXPECT_EQ(AlertEngine_HTTP(Script("RV-HTTPServer: nowhere.invalid\nRV-URL: /\n")), 0);
    EXPECT_EQ(AlertEngine_SysLog(Script("RV-Server: nowhere.invalid\ntext\n")), 0);
    EXPECT_EQ(AlertEngine_SMTP(Script("RV-Server: nowhere.invalid\nRV-SendFrom: a@b\n"
                                      "RV-SendTo: c@d\ntext\n")),
              0);
    EXPECT_NE(LogText().find("Unable to resolve the host name nowhere.invalid"), std::string::npos);

    // The recorder accepts the request but gives no answer, so the call ends at the 500 ms limit
    // set in SetUp. Both the URL and the request in the log line must have the parameter value
    // masked.
    g_peers->http.SetSilent(true);
    EXPECT_EQ(AlertEngine_HTTP(HttpFile("RV-URL: /quiet\nRV-Method: GET\nRV-Param: k=v\n")), 0);
    EXPECT_NE(LogText().find("Unable to access the requested URL /quiet?k=*****. The error was "
                             "Unable to retrieve HTTP response due to error -11. The HTTP alert "
                             "cannot be sent. The original request was GET /quiet?k=*****"),
              std::string::npos)
        << LogText();
    g_peers->http.SetSilent(false);

    // The handlers are called through a pointer, where default arguments do not apply, so the
    // second argument has to be written out.
    for (auto handler : {AlertEngine_SysLog, AlertEngine_SMTP, AlertEngine_HTTP})
        EXPECT_EQ(handler(File("no-such-copy.tmp"), {}), 0);
    EXPECT_NE(LogText().find("Unable to open the temporary Alert Engine file " +
                             File("no-such-copy.tmp") + ". The file does not exist"),
              std::string::npos);
    // Syslog facilities run from 0 to 23, so 30 makes the file unusable although its server
    // address is valid.
    EXPECT_EQ(AlertEngine_SysLog(Script("RV-Server: 127.0.0.1\nRV-SysLogFacility: 30\ntext\n")), 0);
}

}  // namespace
}  // namespace twrv::engine
