// The HTTP client of the alert-engine HTTP files: one connection, one
// request built from the file's settings, the first block of the answer.
//
// The request layouts are fixed byte for byte (see docs/alert-engine.md):
// GET and HEAD end with one more empty line after the header block, POST
// carries "Content-Length" and the parameter text as its body. Further
// headers of the caller's come after "Connection". Settings left
// empty take the defaults of the table below; longer ones are cut.
//
// The answer is read as one block of at most 999 bytes. When the first piece
// to arrive ends inside the header block, or before the end of a body whose
// "Content-Length" is given, the client reads on (still within the wait
// limit and the 999 bytes), so that a server that writes its headers and its
// body separately is not judged on its headers alone.
//
// twHTTP_ConnectTlsEx opens the connection with TLS (see twRVTLS): the
// peer's certificate chain and name are verified unless the caller turns
// that off, which is logged at level 1 on every connection. The request and
// answer are the same bytes inside the TLS stream.
//
// Results: 1 for success, 0 for failure after logging (module "twHTTP").
// No exception leaves these functions. The connection handle belongs to the
// caller, who closes it on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace twrv::net {

inline constexpr int kHttpHead = 1;
inline constexpr int kHttpGet = 2;
inline constexpr int kHttpPost = 3;

// Longest block of the answer that is read.
inline constexpr std::size_t kHttpReceiveMax = 999;
// Wait limit used when the caller gives a negative one.
inline constexpr int kHttpDefaultWaitSeconds = 120;

// Defaults and the longest text kept of each request setting.
inline constexpr const char* kDefaultContentType = "application/x-www-form-urlencoded";
inline constexpr const char* kDefaultAcceptLanguage = "en-gb";
inline constexpr const char* kDefaultAcceptCharset = "utf-8";
inline constexpr const char* kDefaultAcceptEncoding = "gzip, deflate";
inline constexpr const char* kDefaultConnection = "Keep-Alive";
inline constexpr const char* kDefaultUserAgent = "Mozilla/4.0 (compatible; Tarnwell Ravelin Monitor)";
inline constexpr const char* kDefaultHttpVersion = "HTTP/1.1";

// Peer verification of a TLS connection.
struct HttpTlsOptions {
    std::string caFile;       // a PEM file of further trusted CAs
    bool verifyPeer = true;   // false: the explicit, logged opt-out
};

// One request. Empty texts take the defaults.
struct HttpRequest {
    int method = kHttpGet;     // kHttpHead, kHttpGet or kHttpPost; others send nothing
    std::string host;          // the Host header
    std::string url;           // request path, as it goes on the request line
    std::string contentType;   // cut to 99
    std::string acceptLanguage;  // cut to 149
    std::string acceptCharset;   // cut to 149
    std::string acceptEncoding;  // cut to 149
    std::string connection;      // cut to 149
    std::string userAgent;       // cut to 259
    std::string httpVersion;     // cut to 99
    const std::string* params = nullptr;  // POST body; null: none
    // Further header lines, written after "Connection" in this order. The
    // caller has checked them: no CR, LF or other control character.
    std::vector<std::pair<std::string, std::string>> headers;
};

// The request text exactly as it goes on the wire ("" for an unknown method).
std::string BuildHttpRequest(const HttpRequest& request);

// Test seam: when not 0, every receive wait and the TLS handshake limit is
// this many milliseconds instead of the caller's seconds. Process-wide.
void SetHttpWaitLimitMsForTests(uint32_t ms);

}  // namespace twrv::net

// 1 connected (*connection filled), 0 failed. Port 0 means 80.
int twHTTP_ConnectEx(uint32_t* connection, const std::string& host, unsigned port);

// As twHTTP_ConnectEx, then the TLS handshake (at most 10 seconds). Port 0 means 443. On failure the connection is
// closed again and *connection stays 0.
int twHTTP_ConnectTlsEx(uint32_t* connection, const std::string& host, unsigned port,
                        const twrv::net::HttpTlsOptions& options);

// 1 closed (*connection cleared; a TLS session is ended first), 0 when there was none or the close failed.
int twHTTP_DisconnectEx(uint32_t* connection);

// Sends the request on the connection and receives the answer's first block.
// 1 when an answer arrived: *response receives it, cut to responseSize - 1.
// 0 otherwise, with the reason in *errorText (cut to errorTextSize - 1).
// waitSeconds < 0 gives 120. *requestText, when given, receives the request
// as it was sent.
int twHTTP_SendRequestWithTextReturn(uint32_t connection, const twrv::net::HttpRequest& request,
                                     std::string* errorText, std::size_t errorTextSize,
                                     std::string* response, std::size_t responseSize,
                                     int waitSeconds, std::string* requestText = nullptr);

// Status line of an answer: 1 with *statusCode when a code other than 0 was
// found, 0 otherwise. *reason (when given) receives the reason text, cut to
// reasonSize - 1.
int twHTTP_GetStatusCode(const std::string& response, int* statusCode, std::string* reason,
                         std::size_t reasonSize);
