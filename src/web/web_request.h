// One browser request: reading it, decoding it, routing it to a page and
// writing the answer in the server's byte layouts.
//
// A plain connection carries one request and one answer (HTTP/1.0, no
// keep-alive); an HTTPS one may carry more (web_connection.h).
// Messages that begin with "CSL" are console messages and go to the console
// handler instead. The pure steps (completeness, decoding, the page table,
// the image name check, the response texts) are exposed so that they can be
// tested and fuzzed apart from the sockets.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "web/web_run_types.h"

namespace twrv::web {

inline constexpr const char* kSharedHtmlModule = "twRVSharedHTML";
inline constexpr size_t kReceiveChunk = 99999;
// The largest message the server reads. The largest real request is a small
// form; a longer one is answered 413 (HTTP) or closed (anything else), so
// that no client can make the monitor buffer more than this.
inline constexpr size_t kMaxMessageBytes = 64u * 1024u;
// The headers of a request must end within this many bytes.
inline constexpr size_t kMaxHeaderBytes = 32u * 1024u;
// Page lines longer than this are sent in pieces of this size.
inline constexpr size_t kPageLinePiece = 1998;
// Most bytes of a page gathered into one send.
inline constexpr size_t kPageSendBatch = 16384;

// ---- Reading -----------------------------------------------------------------

// kConsoleInvalid: a console message whose length field is not a number;
// it can never be whole (the worker logs that once and reads on until the
// receive ends).
enum class MessageState { kIncomplete, kHttpComplete, kConsoleComplete, kConsoleInvalid };
// Whether the bytes received so far make a whole message. Fewer than 5
// bytes, or a message of any other kind than CSL, GET, HEAD and POST, are
// never complete.
MessageState CheckMessageComplete(std::string_view received);
// True when an incomplete message can never be accepted: more than
// kMaxMessageBytes, HTTP headers that have not ended within kMaxHeaderBytes,
// or a POST whose "Content-Length" would take it past kMaxMessageBytes.
bool ExceedsMessageLimit(std::string_view received);
// True when the message begins with an HTTP method the server decodes.
bool IsHttpMessage(std::string_view received);
// True when the headers of an HTTP message have all arrived.
bool HttpHeadersComplete(std::string_view received);

// ---- Decoding ----------------------------------------------------------------

inline constexpr int kRequestUndecodable = 0;
inline constexpr int kRequestHead = 1;
inline constexpr int kRequestGet = 2;
inline constexpr int kRequestPost = 3;

struct DecodedRequest {
    int kind = kRequestUndecodable;
    std::string url;          // the target without its query ("" = none)
    std::string cookie;       // cookie text ("" = none)
    std::string params;       // parameter text ("" = none)
    bool hasCookie = false;
    bool hasParams = false;
};

// Parses an already URL-decoded request. The kind is the result. With the
// client's address, its log line counts against that address's limit.
int DecodeRequestType(std::string_view request, DecodedRequest& out,
                      const std::string* clientAddress = nullptr);

// ---- Routing -----------------------------------------------------------------

enum class Page {
    kImage, kHome, kLogout, kLogon, kRecentErrors, kStatus, kPerformanceLog, kRemoteExec,
    kConfigCheck, kNotFound
};
// The page a URL names (before the access list and the logon gate).
Page FindPage(std::string_view url);
// True for the remote command page, the one page that changes anything.
bool IsRemoteExecUrl(std::string_view url);

// The file an image URL's name (the URL after its first 8 characters) names
// inside imagesDir: false when the name is empty, absolute, names a drive,
// holds a parent-directory step (plain or still %-encoded) or a control
// character, or when the resolved file lies outside the resolved directory
// or is not a regular file.
bool ResolveImagePath(const std::string& imagesDir, std::string_view name, std::string& path);
// The name checks of ResolveImagePath alone (no file system access).
bool ImageNameAcceptable(std::string_view name);
// Opens the image name under the image directory's descriptor in one step,
// the kernel refusing any path that would leave it (openat2 with
// RESOLVE_BENEATH): the descriptor, -1 when refused or missing, -2 when
// the path check of ResolveImagePathIn must decide (an absolute symbolic
// link, or a kernel without openat2).
int OpenImageBeneath(int imagesDirFd, std::string_view name);
// As ResolveImagePath, with the image directory already resolved (realpath).
bool ResolveImagePathIn(const std::string& resolvedImagesDir, std::string_view name,
                        std::string& path);

// ---- Responses ---------------------------------------------------------------

// "%s, %02d %s %04d %02d:%02d:%02d GMT" (RFC 1123, UTC).
std::string HttpDate(std::time_t t);
// The attributes every session cookie is sent with: never readable by a
// page's scripts, and never sent with a request that another site starts.
// (Over HTTPS the event loop adds "; Secure".)
inline constexpr const char* kCookieAttributes = "; HttpOnly; SameSite=Strict";
// The headers that forbid any page, of this site or another, to show a page
// in a frame (so nobody can make a user click its buttons unseen).
inline constexpr const char* kDenyFramingHeaders =
    "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n";
// Appends "Set-Cookie: " and the Set-Cookie text with kCookieAttributes and
// CR LF (nothing for an empty text); bytes that cannot stand in a header
// are %-encoded.
void AppendSetCookieLine(std::string& head, std::string_view setCookie);
// The status line and headers of a page (with the empty line after them);
// Content-Length only when bodyLength is not 0, Set-Cookie only when given,
// then, with denyFraming, kDenyFramingHeaders.
std::string PageHeader(size_t bodyLength, std::string_view setCookie, bool denyFraming = false);
// The whole 302 answer. Bytes of the URL parts that cannot stand in a header
// (controls, spaces, "%", "#", non-ASCII) are sent %-encoded.
std::string RedirectResponse(std::string_view target, std::string_view requestedUrl,
                             std::string_view forwarded, std::string_view setCookie);
// The whole error answer: status line, headers and the HTML explanation.
std::string ErrorResponse(int status, std::string_view reason, std::string_view text);

// An answer as the event loop writes it: the text (head, then body), an
// image file's bytes after it, then the close.
struct WebAnswer {
    enum class Kind { kText, kPage, kImage };
    Kind kind = Kind::kText;
    std::string head;               // status line and headers, or a whole text answer
    std::string body;
    platform::UniqueFd file;        // an image: its bytes follow the head
    uint64_t fileBytes = 0;
    std::string name;               // the page file or image, for the log
    bool endTransmission = false;   // shut the sending side once written (error answers)
    uint32_t holdMs = 0;            // then keep the connection this long (501 and 403)
    bool graceful = true;           // false: close at once, without the graceful close
    int closeLimitSeconds = -1;     // graceful close limit; -1: "WebSessionIPShutdownTimeout"
    bool empty() const { return head.empty() && body.empty() && !file; }
};

// The 200 answer of a page's text: each line with its CR LF as the page
// layout gives it (an empty line as one space, long lines in pieces of
// kPageLinePiece), behind its header; name names the page in log lines.
void RenderPageText(std::string_view page, std::string name, std::string_view setCookie,
                    WebAnswer& out, bool denyFraming = false);
// The same for a page file, read once. 1 done, 0 when the file cannot be
// read (logged).
int RenderWebPage(const std::string& pageFile, std::string_view setCookie, WebAnswer& out);
// Sends the page file as the 200 answer on a connection; 1 sent, 0 failed.
int SendWebPageToClient(uint32_t* connection, const std::string& pageFile,
                        std::string_view setCookie);
// Sends a redirect; 1 sent.
int SendWebRedirect(uint32_t* connection, std::string_view target, std::string_view requestedUrl,
                    std::string_view forwarded, std::string_view setCookie);
// Sends an error answer and ends the transmission; 1 sent.
int SendWebErrorResponse(uint32_t* connection, int status, std::string_view reason,
                         std::string_view text);
// The error answer as the event loop writes it (with the end of transmission).
WebAnswer ErrorAnswer(int status, std::string_view reason, std::string_view text);
// Logs an answer that could not be written whole (code: the socket's result).
void LogAnswerNotSent(const WebAnswer& answer, const std::string& clientAddress, int code);

// ---- The request -------------------------------------------------------------

// One whole request, from the event loop to a worker.
struct WebRequestJob {
    uint64_t connectionId = 0;
    std::string address;        // dotted, at most 99 characters
    bool admitted = false;      // the access list's answer, taken at accept
    std::string message;        // as received; HTTP: URL-decoded by PrepareWebRequest
    DecodedRequest request;     // HTTP: filled by PrepareWebRequest
    std::string rawParams;      // remote command page: its parameters before the decoding
    platform::UniqueFd console; // a console message: the connection, for the console handler
};

enum class RequestStep { kAnswered, kToWorker };
// The steps of a whole HTTP request that need no page: reports switched
// off, decoding, HEAD, a missing URL, images and the access list's refusal. kAnswered with the answer
// (an empty answer closes without one), or kToWorker for a page.
RequestStep PrepareWebRequest(const WebServerConfig& config, WebRequestJob& job,
                              WebAnswer& answer);

// The worker's part: the access list, the logon gate and the page builders
// of a prepared request; fills the answer.
void ProcessWebClientMessage(const WebServerConfig& config, WebRequestJob& job,
                             WebAnswer& answer);
// A whole console message on its connection (the worker owns the socket in
// job.console): "EnableConsoleSupport", then the console handler's answer.
// Returns when the connection is closed.
void ServeConsoleMessage(const WebServerConfig& config, WebRequestJob& job);

// Where console messages go. checkComplete answers 1 when the message is
// whole, 0 when not yet, and -1 when its length field is not a number (the
// worker logs that, once per request); serve answers it (access check,
// reply) and closes the connection.
// The defaults are the console protocol (src/console), admitted by the web
// access list; tests install their own.
struct ConsoleHandler {
    std::function<int(std::string_view message)> checkComplete;
    std::function<void(uint32_t* connection, const std::string& message,
                       const std::string& clientAddress, int shutdownTimeout)>
        serve;
};
// Install before the web server thread starts; an empty serve logs and closes.
void InstallConsoleHandler(ConsoleHandler handler);
const ConsoleHandler& InstalledConsoleHandler();

// Forgets the retry settings read on first use (tests).
void ResetWebRequestState();

}  // namespace twrv::web
