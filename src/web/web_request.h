// One browser request: reading it, decoding it, routing it to a page and
// writing the answer in the server's byte layouts.
//
// A connection carries one request and one answer (HTTP/1.0, no keep-alive).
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

#include "web/web_server.h"

namespace twrv::web {

inline constexpr const char* kSharedHtmlModule = "twRVSharedHTML";
inline constexpr size_t kReceiveChunk = 99999;
// The largest message a worker accepts; a longer one is dropped without an
// answer (a client must not be able to exhaust the monitor's memory).
inline constexpr size_t kMaxMessageBytes = 8u * 1024u * 1024u;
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

// ---- Responses ---------------------------------------------------------------

// "%s, %02d %s %04d %02d:%02d:%02d GMT" (RFC 1123, UTC).
std::string HttpDate(std::time_t t);
// The status line and headers of a page (with the empty line after them);
// Content-Length only when bodyLength is not 0, Set-Cookie only when given.
std::string PageHeader(size_t bodyLength, std::string_view setCookie);
// The whole 302 answer. Bytes of the URL parts that cannot stand in a header
// (controls, spaces, "%", "#", non-ASCII) are sent %-encoded.
std::string RedirectResponse(std::string_view target, std::string_view requestedUrl,
                             std::string_view forwarded, std::string_view setCookie);
// The whole error answer: status line, headers and the HTML explanation.
std::string ErrorResponse(int status, std::string_view reason, std::string_view text);

// Sends the page file as the 200 answer; 1 sent, 0 failed.
int SendWebPageToClient(uint32_t* connection, const std::string& pageFile,
                        std::string_view setCookie);
// Sends a redirect; 1 sent.
int SendWebRedirect(uint32_t* connection, std::string_view target, std::string_view requestedUrl,
                    std::string_view forwarded, std::string_view setCookie);
// Sends an error answer and ends the transmission; 1 sent.
int SendWebErrorResponse(uint32_t* connection, int status, std::string_view reason,
                         std::string_view text);

// ---- The worker --------------------------------------------------------------

// The worker thread body: serves the connection of the record and ends.
void ProcessWebClientMessage(std::unique_ptr<WebClientHandOff> handOff);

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
