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
// The loop (web_loop_internal.h) drives it; the transitions are in
// web_connection.cpp.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "platform/unique_fd.h"
#include "twRVTLS/twRVTLS.h"
#include "web/web_request.h"

namespace twrv::web::loop {

using platform::UniqueFd;

// A moment of the loop's time: milliseconds of the clock seam's tick,
// carried on past its 32 bits (the loop reads the tick at least every 25
// days while anything is due, so no wrap is missed).
using TimePoint = uint64_t;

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
};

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
