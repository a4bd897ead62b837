// One connection of the web server's event loop: its state, its request and
// answer buffers, its deadline and its TLS session, and the pure steps that
// shape an answer for HTTPS.
//
// Every connection is a small state machine driven by epoll readiness and
// one deadline at a time:
//   reading  - the request arrives (each wait for data at most
//              receiveWaitMs, the whole request within requestLimitMs, at
//              most kMaxMessageBytes);
//   working  - a whole page request is in a worker's hands (no events);
//   writing  - the answer goes out (head and body in one gathered send,
//              an image's file after its head with sendfile), the whole
//              answer within requestLimitMs however slowly the peer reads;
//   holding  - the 501 and 403 refusals keep the connection a while;
//   draining - the graceful close: the sending side is shut, input is read
//              off until the peer's end of file or the close limit.
// An HTTPS connection whose client asks to keep it goes back to reading
// after an answer (kKeepAliveRequests answers at most, kKeepAliveIdleMs
// idle between them); the plain port answers once per connection.
// The loop (web_loop_internal.h) drives it; the transitions are in
// web_connection.cpp.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "twRVTLS/twRVTLS.h"
#include "web/web_request.h"

namespace twrv::web::loop {

using platform::UniqueFd;

// A moment of the loop's time: milliseconds of the clock seam's tick,
// carried on past its 32 bits (the loop reads the tick at least every 25
// days while anything is due, so no wrap is missed).
using TimePoint = uint64_t;

// An HTTPS connection kept open between answers: the most answers it gets,
// and how long it may wait idle for its next request.
inline constexpr unsigned kKeepAliveRequests = 100;
inline constexpr uint32_t kKeepAliveIdleMs = 15000;

enum class State { kReading, kWorking, kWriting, kHolding, kDraining };

struct Connection {
    uint64_t id = 0;
    UniqueFd fd;               // empty while a worker holds the socket
    int sock = -1;             // its number, for epoll while a worker holds it
    std::string address;
    bool admitted = false;
    State state = State::kReading;
    uint32_t watched = 0;      // the epoll events asked for (0: not registered)
    TimePoint acceptedAt;
    TimePoint requestStart{};  // the request limit runs from here (accept, or its first byte)
    TimePoint deadline{};      // in the loop's deadline set when hasDeadline
    bool hasDeadline = false;
    std::string in;            // the request so far
    bool invalidLogged = false; // a console length that can never be whole, logged
    WebAnswer answer;
    size_t textSent = 0;       // of head and body
    bool writeShut = false;    // the sending side is shut already
    off_t fileOffset = 0;
    std::list<uint64_t>::iterator byAddress;
    // HTTPS: the session (declared after fd, so it goes first), whether its
    // handshake is still running, and the piece of an image being sent.
    std::unique_ptr<tls::ServerSession> tls;  // started by the first TLS step
    bool overTls = false;
    bool handshaking = false;
    std::string tlsChunk;
    size_t tlsChunkSent = 0;
    // A TLS step of this connection is in a TLS worker's hands: the loop
    // leaves its session, socket and buffers alone (and does not close it)
    // until the step is back; a deadline that passes meanwhile is acted on
    // then.
    bool tlsBusy = false;
    bool expiredWhileBusy = false;
    // HTTPS keep-alive: the client asked for it with its request, this
    // answer leaves the connection open, the answers it has had, whether it
    // waits idle for its next request, and the bytes that came after the
    // request (its next one, sent early).
    bool keepAliveAsked = false;
    bool keepOpen = false;
    unsigned answered = 0;
    bool idle = false;
    std::string early;
};

// Whether a whole HTTP request asks to keep its connection: HTTP/1.1
// without "Connection: close", or HTTP/1.0 with "Connection: keep-alive".
bool AsksKeepAlive(std::string_view request);

// The length of the first HTTP request in bytes (its headers, and a POST's
// body by its Content-Length), or 0 while its headers have not all arrived.
size_t FirstRequestLength(std::string_view received);

// Frames an HTTPS answer (its whole text in head, bodyExtra more bytes of a
// file after it) for the connection: with keep true and a body length the
// answer can be given (a Content-Length that matches, or none, which is
// added), "Connection: keep-alive" and the "Keep-Alive" hint with the
// answers left (left); otherwise "Connection: close". True when the
// connection stays open. A head that is no HTTP answer is left as it is.
bool FrameHttpsAnswer(std::string& head, uint64_t bodyExtra, bool keep, unsigned left);

// Adds the Secure attribute to each cookie of an answer's header block, for
// answers that go out over HTTPS.
void MarkCookiesSecure(std::string& head);

// Tells a browser to use HTTPS only for this host for a year (RFC 6797),
// for answers that go out over HTTPS: the header goes at the end of the
// header block, before the empty line. A head that is no HTTP answer is
// left as it is.
void AddStrictTransportSecurity(std::string& head);

// The twRVIP result for a send's errno.
int SocketResult(int err);

}  // namespace twrv::web::loop
