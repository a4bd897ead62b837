// The HTTP client: request layouts, the first-block receive and the status
// line parser, with their log texts.
#include "net/http_client.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>

#include "twRVIP/twRVIP.h"
#include "twRVTLS/twRVTLS.h"
#include "twRVLog/twRVLog.h"

namespace {

// Builds HTTP request text, carries it over a plain or TLS connection and picks the status out of
// the answer. A caller connects, sends a request, reads the status from the text returned and then
// disconnects. The connection handle ties these steps together: a TLS connect stores its session
// in a shared, mutex-guarded map under the handle, and sending and disconnecting look there to
// learn which transport to use. A handle without an entry is treated as a plain connection, so
// callers use the same send and disconnect calls for both kinds.
constexpr const char* kModule = "twHTTP";

// Texts whose names end in 1 and 2 are logged on either side of the host name, so their outer
// spaces are part of the message.
constexpr const char* kTxtNoConnect1 =
    "Unable to connect to the HTTP server as a connection to the target server ";
constexpr const char* kTxtNoConnect2 = " could not be established. Error ";
constexpr const char* kTxtNoHandle = "Unable to disconnect. No HTTP connection specified";
constexpr const char* kTxtDisconnectError =
    "An error occurred whilst disconnecting from the HTTP server. Error ";
constexpr const char* kTxtNoUrl = "Unable to retrieve HTML Page. No URL was specified";
// The "%d" here and in the next text is filled in by WithCode, not by a printf function.
constexpr const char* kTxtSendError = "Unable to retrieve HTML Page due to error %d";
constexpr const char* kTxtReceiveError = "Unable to retrieve HTTP response due to error %d";
constexpr const char* kTxtNoMemoryBody =
    "Unable to retrieve HTML Page. Insufficient memory available to allocate outbound "
    "parameter string";
constexpr const char* kTxtNoMemory = "Unable to retrieve HTML Page. Insufficient memory available";

constexpr const char* kTxtTlsRefused1 =
    "Unable to connect to the HTTP server as the certificate of the target server ";
constexpr const char* kTxtTlsRefused2 = " was refused: ";
constexpr const char* kTxtTlsFailed1 =
    "Unable to connect to the HTTP server as the TLS session with the target server ";
constexpr const char* kTxtTlsFailed2 = " could not be established. Error ";
constexpr const char* kTxtTlsUnverified1 = "The certificate of the HTTP server ";
constexpr const char* kTxtTlsUnverified2 =
    " is not verified (verification is turned off); the answer may come from anyone on the path";

// Longest TLS handshake of a connection.
constexpr uint32_t kHandshakeLimitMs = 10000;

// Zero leaves the normal limits in force. It is read afresh for each handshake and each request,
// and is atomic because it is shared by the whole process.
std::atomic<uint32_t> g_waitLimitMsForTests{0};

// The TLS sessions of the open connections, by handle. A session belongs to
// the thread that holds its handle; the map only finds it.
std::mutex g_tlsMutex;
std::map<uint32_t, std::unique_ptr<twrv::tls::Connection>> g_tls;

// Null means that the handle has no TLS session, which callers take as the sign to use the plain
// transport. The pointer outlives the lock because the map owns the session through a unique_ptr:
// entries added or removed for other handles do not move it. It becomes invalid once this handle
// is disconnected, so a handle must not be closed while another call is using it.
twrv::tls::Connection* TlsOf(uint32_t handle) {
    std::lock_guard<std::mutex> lock(g_tlsMutex);
    const auto it = g_tls.find(handle);
    return it == g_tls.end() ? nullptr : it->second.get();
}

// Moves the session out and drops its entry under the lock, so that the caller can shut it down
// and destroy it after the lock is released. Network traffic to one slow peer then does not hold
// up lookups for other connections.
std::unique_ptr<twrv::tls::Connection> TakeTls(uint32_t handle) {
    std::lock_guard<std::mutex> lock(g_tlsMutex);
    const auto it = g_tls.find(handle);
    if (it == g_tls.end()) return nullptr;
    auto session = std::move(it->second);
    g_tls.erase(it);
    return session;
}

// With a TLS session the bytes must come through it, as a direct read of the handle would yield
// encrypted records. The slot is used only for a plain connection.
int Receive(uint32_t& slot, twrv::tls::Connection* tls, std::string& out, std::size_t max,
            uint32_t waitMs) {
    return tls ? tls->ReceiveMs(out, max, waitMs) : twRVIP_ReceiveMs(&slot, out, max, waitMs);
}

std::string Setting(const std::string& value, const char* def, std::size_t longest) {
    if (value.empty()) return def;
    return value.size() > longest ? value.substr(0, longest) : value;
}

// The size counts a terminator as a C buffer would: 1000 keeps at most 999 characters, and 1 keeps
// none. Zero is handled first because size - 1 would wrap round to a huge value.
std::string Cut(std::string text, std::size_t size) {
    if (size == 0) return {};
    if (text.size() > size - 1) text.resize(size - 1);
    return text;
}

// Replaces only the first "%d" and leaves a text without one unchanged; code 5 turns "due to error
// %d" into "due to error 5".
std::string WithCode(const char* format, int code) {
    std::string text = format;
    const auto at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(code));
    return text;
}

// Whether the block holds the whole answer as far as the client can tell:
// the header block has ended and a body announced by Content-Length is
// complete (an answer without Content-Length is complete with its headers).
bool AnswerComplete(const std::string& block) {
    const auto end = block.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const std::size_t bodyStart = end + 4;
    std::size_t pos = 0;
    // The last header line ends where the blank-line marker starts, so each search for a line end
    // succeeds, and the step past that line moves pos beyond end and stops the loop.
    while (pos < end) {
        const auto lineEnd = block.find("\r\n", pos);
        const std::string_view line(block.data() + pos, lineEnd - pos);
        constexpr std::string_view kName = "content-length:";
        // The name must be followed by at least one character, and its letter case is ignored. The
        // first such line decides the result.
        if (line.size() > kName.size() &&
            strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
            // The copy gives strtol the terminated string it needs, which a view into the block is
            // not; strtol itself skips the space after the colon.
            const long length = std::strtol(std::string(line.substr(kName.size())).c_str(),
                                            nullptr, 10);
            // With the marker at 100 the body starts at 104, so a length of 50 is complete once
            // the block holds 154 bytes. A zero, negative or unreadable length counts as complete
            // at once.
            return length <= 0 || block.size() - bodyStart >= static_cast<std::size_t>(length);
        }
        pos = lineEnd + 2;
    }
    return true;
}

}  // namespace

namespace twrv::net {

std::string BuildHttpRequest(const HttpRequest& r) {
    const char* method = r.method == kHttpHead   ? "HEAD"
                         : r.method == kHttpGet  ? "GET"
                         : r.method == kHttpPost ? "POST"
                                                 : nullptr;
    // Decided before any text is written, so an unknown method gives an empty string and not part
    // of a request.
    if (!method) return {};
    std::string text;
    text.reserve(512 + r.url.size() + (r.params ? r.params->size() : 0));
    text.append(method).append(" ").append(r.url).append(" ");
    text.append(Setting(r.httpVersion, kDefaultHttpVersion, 99)).append("\r\n");
    text.append("Accept: */*\r\n");
    text.append("Accept-Language: ").append(Setting(r.acceptLanguage, kDefaultAcceptLanguage, 149));
    text.append("\r\nAccept-Encoding: ").append(Setting(r.acceptEncoding, kDefaultAcceptEncoding, 149));
    text.append("\r\nAccept-charset: ").append(Setting(r.acceptCharset, kDefaultAcceptCharset, 149));
    text.append("\r\nUser-Agent: ").append(Setting(r.userAgent, kDefaultUserAgent, 259));
    text.append("\r\nHost: ").append(r.host);
    text.append("\r\nContent-type: ").append(Setting(r.contentType, kDefaultContentType, 99));
    // Only POST announces a length, and it is the exact byte count of the parameter text: "&a=1"
    // gives 4, a null pointer gives 0.
    if (r.method == kHttpPost) {
        text.append("\r\nContent-Length: ").append(std::to_string(r.params ? r.params->size() : 0));
    }
    text.append("\r\nConnection: ").append(Setting(r.connection, kDefaultConnection, 149));
    for (const auto& [name, value] : r.headers)
        text.append("\r\n").append(name).append(": ").append(value);
    text.append("\r\n\r\n");
    // The POST body follows the blank line with nothing after it, so the bytes sent agree with
    // Content-Length. Parameters set for GET or HEAD are not written.
    if (r.method == kHttpPost) {
        if (r.params) text.append(*r.params);
    } else {
        text.append("\r\n");
    }
    return text;
}

void SetHttpWaitLimitMsForTests(uint32_t ms) { g_waitLimitMsForTests.store(ms); }

}  // namespace twrv::net

int twHTTP_ConnectEx(uint32_t* connection, const std::string& host, unsigned port) {
    if (port == 0) port = 80;
    const int rc = twRVIP_Connect(connection, host.c_str(), port, 9, "", 0);
    if (rc != 0) {
        twRVLog_Write(1, 0, nullptr, kModule, "twHTTP_ConnectEx", "sssi", kTxtNoConnect1, host,
                      kTxtNoConnect2, rc);
        return 0;
    }
    return 1;
}

int twHTTP_ConnectTlsEx(uint32_t* connection, const std::string& host, unsigned port,
                        const twrv::net::HttpTlsOptions& options) {
    constexpr const char* kFn = "twHTTP_ConnectTlsEx";
    if (connection == nullptr) return 0;
    *connection = 0;
    try {
        // Settled before twHTTP_ConnectEx is called, which would turn a port of 0 into 80.
        if (port == 0) port = 443;
        std::string detail;
        std::shared_ptr<twrv::tls::Context> context;
        // The context is made before the connection is opened, so a failure here leaves no handle
        // to close.
        int rc = twrv::tls::Context::Client({options.verifyPeer, options.caFile}, &context, &detail);
        if (rc != 0) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "sssiss", kTxtTlsFailed1, host,
                          kTxtTlsFailed2, rc, ": ", detail);
            return 0;
        }
        if (!options.verifyPeer) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "sss", kTxtTlsUnverified1, host,
                          kTxtTlsUnverified2);
        }
        // The handle stays local until the session is registered, so the caller's variable remains
        // 0 on each failure path.
        uint32_t handle = 0;
        if (!twHTTP_ConnectEx(&handle, host, port)) return 0;
        std::unique_ptr<twrv::tls::Connection> session;
        const uint32_t forTests = g_waitLimitMsForTests.load();
        rc = twrv::tls::Connection::Connect(handle, context, host,
                                            forTests ? forTests : kHandshakeLimitMs, &session,
                                            &detail);
        if (rc != 0) {
            // A refused certificate gets its own text, so the log separates a trust problem from a
            // handshake that failed for another reason.
            if (rc == twrv::tls::kVerifyFailed) {
                twRVLog_Write(1, 0, nullptr, kModule, kFn, "ssss", kTxtTlsRefused1, host,
                              kTxtTlsRefused2, detail);
            } else {
                twRVLog_Write(1, 0, nullptr, kModule, kFn, "sssiss", kTxtTlsFailed1, host,
                              kTxtTlsFailed2, rc, ": ", detail.empty() ? twrv::tls::ErrorText(rc)
                                                                       : detail);
            }
            // The caller has not been given this handle and could not close it.
            twRVIP_Close(&handle);
            return 0;
        }
        // Logged before the move below, which leaves session empty.
        twRVLog_Write(4, 0, nullptr, kModule, kFn, "sssss", "TLS session with ", host, ": ",
                      session->Protocol(), ", " + session->Cipher());
        {
            // The session must be in the map before the caller gets the handle; a request on a
            // handle without an entry would go out unencrypted.
            std::lock_guard<std::mutex> lock(g_tlsMutex);
            g_tls[handle] = std::move(session);
        }
        *connection = handle;
        return 1;
    } catch (...) {
        twRVLog_Write(1, 0, nullptr, kModule, kFn, "s", kTxtNoMemory);
        return 0;
    }
}

int twHTTP_DisconnectEx(uint32_t* connection) {
    if (connection == nullptr || *connection == 0) {
        twRVLog_Write(1, 0, nullptr, kModule, "twHTTP_DisconnectEx", "s", kTxtNoHandle);
        return 0;
    }
    // The session ends while the handle is still open, because the shutdown may have to write to
    // it. Its entry is gone before the close, so a later connection given the same number cannot
    // find the old session.
    if (auto session = TakeTls(*connection)) session->Shutdown();
    // The caller's handle is cleared even if this close fails, so a second call reports that there
    // is no connection.
    const int rc = twRVIP_Close(connection);
    *connection = 0;
    if (rc != 0) {
        twRVLog_Write(1, 0, nullptr, kModule, "twHTTP_DisconnectEx", "si", kTxtDisconnectError, rc);
        return 0;
    }
    return 1;
}

int twHTTP_SendRequestWithTextReturn(uint32_t connection, const twrv::net::HttpRequest& request,
                                     std::string* errorText, std::size_t errorTextSize,
                                     std::string* response, std::size_t responseSize,
                                     int waitSeconds, std::string* requestText) {
    constexpr const char* kFn = "twHTTP_SendRequestWithTextReturn";
    // Every failure goes through here: the caller's copy of the reason is cut to its size, the log
    // gets the full text, and the result is 0.
    auto fail = [&](const std::string& why) {
        if (errorText) *errorText = Cut(why, errorTextSize);
        twRVLog_Write(1, 0, nullptr, kModule, kFn, "s", why);
        return 0;
    };
    try {
        if (request.url.empty()) return fail(kTxtNoUrl);
        std::string text;
        // The inner try exists to name the parameter text in the message when memory runs out
        // while the request is being built.
        try {
            text = twrv::net::BuildHttpRequest(request);
        } catch (const std::bad_alloc&) {
            return fail(request.params ? kTxtNoMemoryBody : kTxtNoMemory);
        }
        // Copied before sending, so the caller has the request text even when the send fails.
        if (requestText) *requestText = text;

        uint32_t slot = connection;
        twrv::tls::Connection* tls = TlsOf(connection);
        int rc = tls ? tls->Send(text) : twRVIP_SendText(&slot, text, twrv::ip::kSendWaitAll);
        if (rc != 0) return fail(WithCode(kTxtSendError, rc));

        if (waitSeconds < 0) waitSeconds = twrv::net::kHttpDefaultWaitSeconds;
        const uint32_t forTests = g_waitLimitMsForTests.load();
        const uint32_t limitMs =
            forTests ? forTests : static_cast<uint32_t>(waitSeconds) * 1000u;
        // One deadline covers all the reads and starts after the send. With a limit of 120000 ms,
        // a first piece that takes 30000 leaves 90000 for the rest.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        std::string block;
        rc = Receive(slot, tls, block, twrv::net::kHttpReceiveMax, limitMs);
        // Only a failure of this first read fails the request. Later, a timeout or a closed
        // connection just ends the loop, and what has arrived is returned as the answer.
        if (rc != 0) return fail(WithCode(kTxtReceiveError, rc));
        // The rest of a block that arrived in pieces (see the header).
        while (block.size() < twrv::net::kHttpReceiveMax && !AnswerComplete(block)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            std::string more;
            // Asking only for the space that is left keeps the block within its maximum: with 400
            // bytes held, at most 599 more are read.
            if (Receive(slot, tls, more, twrv::net::kHttpReceiveMax - block.size(),
                        static_cast<uint32_t>(left)) != 0)
                break;
            block += more;
        }
        if (response) *response = Cut(std::move(block), responseSize);
        return 1;
    } catch (...) {
        return fail(kTxtNoMemory);
    }
}

// For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the code is the three characters
// from 9 and the reason runs from 13 to the line end. With fewer than two spaces in the text the
// result is 0 and the outputs are left untouched.
int twHTTP_GetStatusCode(const std::string& response, int* statusCode, std::string* reason,
                         std::size_t reasonSize) {
    const auto first = response.find(' ');
    if (first == std::string::npos) return 0;
    const auto second = response.find(' ', first + 1);
    if (second == std::string::npos) return 0;
    std::string code = response.substr(first + 1, std::min<std::size_t>(second - first - 1, 19));
    if (reason) {
        const auto lineEnd = response.find("\r\n", second + 1);
        *reason = Cut(response.substr(second + 1, lineEnd == std::string::npos
                                                      ? std::string::npos
                                                      : lineEnd - second - 1),
                      reasonSize);
    }
    // A code that is not a number becomes 0, which is still stored, along with the reason,
    // although the result is 0.
    const int value = std::atoi(code.c_str());
    if (statusCode) *statusCode = value;
    return value != 0 ? 1 : 0;
}
