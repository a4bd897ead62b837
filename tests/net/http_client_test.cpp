// The HTTP client: the request layouts byte for byte, the status parser, and
// requests against a real local HTTP server (python3's http.server recording
// what arrives), with the errors of a refused, silent or unknown peer.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "peer_servers.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"

namespace {

using twrv::net::BuildHttpRequest;
using twrv::net::HttpRequest;

// A file that cannot be opened gives an empty string and no error, so a missing log shows up as a
// failed search in the test. Binary mode keeps the bytes as they are.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// This block fits only requests to host sms.example that keep the default settings. The Connection
// line is left out because in a POST the Content-Length line comes before it.
const std::string kDefaultHeaders =
    "Accept: */*\r\nAccept-Language: en-gb\r\nAccept-Encoding: gzip, deflate\r\n"
    "Accept-charset: utf-8\r\nUser-Agent: Mozilla/4.0 (compatible; Tarnwell Ravelin Monitor)\r\n"
    "Host: sms.example\r\nContent-type: application/x-www-form-urlencoded\r\n";

TEST(HttpRequestLayout, GetHeadAndPostByteForByte) {
    HttpRequest r;
    r.host = "sms.example";
    r.url = "/send?a=1";
    // After the Connection line come an empty line and one more CRLF. A POST has its body in that
    // place.
    EXPECT_EQ(BuildHttpRequest(r), "GET /send?a=1 HTTP/1.1\r\n" + kDefaultHeaders +
                                       "Connection: Keep-Alive\r\n\r\n\r\n");
    r.method = twrv::net::kHttpHead;
    // The HEAD request line is 25 characters long: 4 + 1 + 9 + 1 + 8, and 2 for the CRLF.
    EXPECT_EQ(BuildHttpRequest(r).substr(0, 25), "HEAD /send?a=1 HTTP/1.1\r\n");

    const std::string params = "&a=1%20";  // seven characters
    r.method = twrv::net::kHttpPost;
    r.url = "/send";
    // The request holds only a pointer, so the string must stay alive until the request has been
    // built or sent.
    r.params = &params;
    // The leading "&" is sent as part of the body and counted in the length, and no line end
    // follows the body.
    EXPECT_EQ(BuildHttpRequest(r), "POST /send HTTP/1.1\r\n" + kDefaultHeaders +
                                       "Content-Length: 7\r\nConnection: Keep-Alive\r\n\r\n&a=1%20");
    r.params = nullptr;
    // A POST without parameters still states a length of 0.
    EXPECT_NE(BuildHttpRequest(r).find("Content-Length: 0\r\nConnection: Keep-Alive\r\n\r\n"),
              std::string::npos);
    r.method = 7;
    // An unknown method gives an empty text and not a malformed request.
    EXPECT_EQ(BuildHttpRequest(r), "");
}

TEST(HttpRequestLayout, SettingsReplaceDefaultsAndAreCutToTheirLength) {
    HttpRequest r;
    r.host = "h";
    r.url = "/";
    // The value is longer than allowed: 300 characters go in and 259 come out. The "\r\n" in the
    // search below matters, as without it an uncut value would match too.
    r.userAgent = std::string(300, 'u');
    r.contentType = "text/plain";
    r.httpVersion = "HTTP/1.0";
    r.connection = "close";
    const std::string text = BuildHttpRequest(r);
    EXPECT_EQ(text.substr(0, 16), "GET / HTTP/1.0\r\n");
    EXPECT_NE(text.find("User-Agent: " + std::string(259, 'u') + "\r\n"), std::string::npos);
    // The two lines are adjacent, so this also shows that a GET carries no Content-Length.
    EXPECT_NE(text.find("Content-type: text/plain\r\nConnection: close\r\n"), std::string::npos);
}

TEST(HttpStatusParser, CodesAndReasons) {
    struct Case {
        const char* response;
        int result;
        int code;
        const char* reason;
    };
    // The result is 1 only when the code is a number other than 0. For "000" and "abc" the code is
    // set to 0 and the reason is still filled in. When the line has no space, or nothing after the
    // code, neither output is changed.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", 1, 200, "OK"},
        {"HTTP/1.0 404 Not Found\r\n\r\n", 1, 404, "Not Found"},
        {"HTTP/1.1 000 Zero\r\n", 0, 0, "Zero"},
        {"HTTP/1.1 abc Bad\r\n", 0, 0, "Bad"},
        {"NoSpaceAtAll", 0, -1, ""},
        {"HTTP/1.1 200", 0, -1, ""},
    };
    for (const Case& c : cases) {
        // Starting from -1 separates a code that was never written from one that was set to 0.
        int code = -1;
        std::string reason;
        EXPECT_EQ(twHTTP_GetStatusCode(c.response, &code, &reason, 260), c.result) << c.response;
        EXPECT_EQ(code, c.code) << c.response;
        EXPECT_EQ(reason, c.reason) << c.response;
    }
    std::string reason;
    int code = 0;
    // The limit of 9 leaves room for 8 characters, as if a closing zero were counted, so the
    // reason ends after "Internal".
    twHTTP_GetStatusCode("HTTP/1.1 500 Internal Server Error\r\n", &code, &reason, 9);
    EXPECT_EQ(reason, "Internal");
}

// ---- Against a real server -------------------------------------------------

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/twrv-http-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The root is pointed at the new directory before the log is set up and the server
        // started, so the test works in its own tree.
        setenv("TWRV_ROOT", dir_.c_str(), 1);
        twrv::log::SetSyslogEnabled(false);
        twRVLog_SetLevel(5);
        log_ = dir_ + "/http.log";
        ASSERT_NE(twRVLog_SetFile(log_.c_str()), 0);
        std::string why;
        ASSERT_TRUE(server_.Start(dir_, &why)) << why;
        // The short limit keeps the silent peer test to about half a second of waiting.
        twrv::net::SetHttpWaitLimitMsForTests(500);
        // Taken after the server has started, so only handles opened by the test itself can make a
        // difference.
        handlesBefore_ = twrv::ip::OpenHandleCount();
    }
    // Handles are compared before anything is shut down. The server is stopped before its
    // directory is removed, and the error_code overload keeps a failed removal from throwing.
    void TearDown() override {
        EXPECT_EQ(twrv::ip::OpenHandleCount(), handlesBefore_) << "a connection was left open";
        twrv::net::SetHttpWaitLimitMsForTests(0);
        server_.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // One request on a fresh connection; the client's result.
    int Request(const HttpRequest& r, std::string& answer, std::string& error,
                std::string* sent = nullptr) {
        uint32_t c = 0;
        // -1 marks a failed connect, so a test that expects 0 knows that the connection was made
        // and the request itself failed.
        if (!twHTTP_ConnectEx(&c, "127.0.0.1", server_.Port())) return -1;
        const int rc = twHTTP_SendRequestWithTextReturn(c, r, &error, 260, &answer, 5000, 120, sent);
        // Disconnecting must succeed even after a failed request, and it sets the caller's handle
        // to 0.
        EXPECT_EQ(twHTTP_DisconnectEx(&c), 1);
        EXPECT_EQ(c, 0u);
        return rc;
    }
    std::string Log() const { return ReadFile(log_); }

    std::string dir_, log_;
    twrv::testing::HttpRecorder server_;
    std::size_t handlesBefore_ = 0;
};

TEST_F(HttpClientTest, RequestArrivesAsBuiltAndTheAnswerIsReturned) {
    const std::string params = "&to=123&text=disk%20full";
    HttpRequest r;
    r.method = twrv::net::kHttpPost;
    r.host = "127.0.0.1";
    r.url = "/sms";
    r.params = &params;
    server_.SetAnswer("HTTP/1.0 201 Created\r\nContent-Length: 5\r\n\r\nQUEUE");
    std::string answer, error, sent;
    ASSERT_EQ(Request(r, answer, error, &sent), 1) << error;
    // The caller gets the status line and headers too, not just the body.
    EXPECT_EQ(answer, "HTTP/1.0 201 Created\r\nContent-Length: 5\r\n\r\nQUEUE");
    ASSERT_EQ(server_.Requests().size(), 1u);
    // Together with the next check this ties three texts to each other: what the server received,
    // what the client says it sent and what BuildHttpRequest returns.
    EXPECT_EQ(server_.Requests()[0], sent);
    EXPECT_EQ(sent, BuildHttpRequest(r));
}

TEST_F(HttpClientTest, AnswerWrittenInTwoPiecesIsReadWholeAndLongOnesAreCut) {
    HttpRequest r;
    r.host = "127.0.0.1";
    r.url = "/";
    // With the answer arriving in two pieces, a client that stopped after its first read would
    // return only part of it.
    server_.SetSplit(true);
    server_.SetAnswer("HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nSUCCESS");
    std::string answer, error;
    ASSERT_EQ(Request(r, answer, error), 1) << error;
    EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nSUCCESS");

    server_.SetSplit(false);
    server_.SetAnswer("HTTP/1.0 200 OK\r\n\r\n" + std::string(3000, 'x'));
    ASSERT_EQ(Request(r, answer, error), 1) << error;
    // The answer is 19 characters of head and 3000 of body, and it is cut to exactly the limit.
    // The call still returns 1, so the cut is not reported as an error.
    EXPECT_EQ(answer.size(), twrv::net::kHttpReceiveMax);
}

TEST_F(HttpClientTest, FailuresGiveTheirTextsAndLogLines) {
    HttpRequest r;
    r.host = "127.0.0.1";
    std::string answer, error;
    // No URL has been set yet. The result is 0 and not -1, so the connection was made and the
    // request was turned down afterwards.
    EXPECT_EQ(Request(r, answer, error), 0);
    EXPECT_EQ(error, "Unable to retrieve HTML Page. No URL was specified");

    r.url = "/";
    // The server takes the request but gives no answer, so the wait limit from SetUp ends the
    // call.
    server_.SetSilent(true);
    EXPECT_EQ(Request(r, answer, error), 0);
    EXPECT_EQ(error, "Unable to retrieve HTTP response due to error -11");

    // A send on a connection that is gone.
    uint32_t c = 0;
    ASSERT_EQ(twHTTP_ConnectEx(&c, "127.0.0.1", server_.Port()), 1);
    // Disconnecting sets the variable to 0, so the old handle number is kept in a copy to try a
    // send on it.
    uint32_t stale = c;
    ASSERT_EQ(twHTTP_DisconnectEx(&c), 1);
    EXPECT_EQ(twHTTP_SendRequestWithTextReturn(stale, r, &error, 260, &answer, 5000, 1), 0);
    EXPECT_EQ(error, "Unable to retrieve HTML Page due to error " +
                         std::to_string(twrv::ip::kBadHandle));
    // The handle variable is 0 by now, so this second disconnect fails and writes the "No HTTP
    // connection specified" line looked for below.
    EXPECT_EQ(twHTTP_DisconnectEx(&c), 0);

    // The top-level domain "invalid" is reserved and never resolves, so this fails without
    // depending on any real host.
    EXPECT_EQ(twHTTP_ConnectEx(&c, "name.invalid", 80), 0);
    EXPECT_EQ(c, 0u);
    // The log is read once, after all the failures, so the searches below do not check the order
    // of the lines.
    const std::string log = Log();
    EXPECT_NE(log.find("Unable to connect to the HTTP server as a connection to the target server "
                       "name.invalid could not be established. Error "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Unable to disconnect. No HTTP connection specified"), std::string::npos);
    EXPECT_NE(log.find("Unable to retrieve HTTP response due to error -11"), std::string::npos);
}

}  // namespace
