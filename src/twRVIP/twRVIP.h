// twRVIP: the TCP library the SMTP and HTTP clients, the console sender and
// the embedded web server talk through.
//
// Connections and listening endpoints are named by opaque 32-bit handles
// (0 = none) kept in a process-wide, thread-safe table. Every operation
// returns 0 for success or one of the negative codes below; none throws.
// Callers keep the handle in a variable and pass its address (the "handle
// slot"); close and graceful close clear the slot.
//
// What the callers may rely on:
// - No operation waits longer than the limit it is given; accept waits for a
//   connection or for a shut-down of its listener and nothing else.
// - A handle closed by one thread wakes any operation another thread is
//   blocked in on it; the descriptor is closed when the last of them returns,
//   so a descriptor number is never reused under a running call. Freed
//   handle numbers are not handed out again until the 32-bit counter wraps.
// - Nothing raises SIGPIPE: sends use MSG_NOSIGNAL, and send file keeps the
//   signal blocked around sendfile(2) and discards one it caused.
// - Only IPv4 is used (the web access list compares dotted addresses).
//
// See docs/tcp-library.md for the time limits and the results in detail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace twrv::ip {

// Results. -1, -4, -11 and -25 carry the meanings the callers test for; the
// others are for logs and are explained by ErrorText.
inline constexpr int kOk = 0;
inline constexpr int kShutDown = -1;          // listener shut down or closed (accept)
inline constexpr int kBadHandle = -2;         // no such handle, or of the wrong kind
inline constexpr int kBadArgument = -3;       // empty host, port 0 or above 65535, ...
inline constexpr int kTryAgain = -4;          // send would block; nothing was sent
inline constexpr int kHostNotFound = -5;      // name did not resolve to an IPv4 address
inline constexpr int kConnectRefused = -6;
inline constexpr int kConnectTimedOut = -7;
inline constexpr int kConnectionClosed = -8;  // the peer closed its side (EOF, EPIPE)
inline constexpr int kConnectionReset = -9;
inline constexpr int kSocketError = -10;      // any other socket failure (see LastErrno)
inline constexpr int kTimedOut = -11;         // nothing arrived within the wait limit
inline constexpr int kAddressInUse = -12;     // bind: the port is taken
inline constexpr int kNotListening = -13;     // accept before start listening
inline constexpr int kFileError = -14;        // send file: cannot open or read the file
inline constexpr int kNoResources = -15;      // out of descriptors or memory
inline constexpr int kSendTimedOut = -16;     // the peer took nothing for the send stall limit
inline constexpr int kInvalidInbound = -25;   // accept: the inbound connection was unusable

// Default time limits.
inline constexpr int kDefaultConnectSeconds = 10;
inline constexpr int kDefaultSendFileSeconds = 60;
inline constexpr uint32_t kDefaultSendStallMs = 30000;

// Send flags.
inline constexpr int kSendWaitAll = 1;   // wait (bounded) until the whole text has gone
inline constexpr int kSendTryOnce = 0;   // -4 when the socket can take nothing now

// A short text for a result, for log lines.
const char* ErrorText(int code);
// The errno behind the calling thread's last kSocketError/kConnect*/kFileError.
int LastErrno();

// How long a send may wait without the peer taking a single byte (default
// kDefaultSendStallMs). Process-wide; tests shorten it.
void SetSendStallLimitMs(uint32_t ms);
uint32_t SendStallLimitMs();

// Number of open handles (for tests and diagnostics).
std::size_t OpenHandleCount();

}  // namespace twrv::ip

// Connects to host (dotted IPv4 or a host name) and port. purpose is the
// caller's purpose number (6 SMTP, 9 HTTP client, 1 console sender), kept for
// diagnostics; localAddress, when not empty, is the dotted address to connect
// from; limitSeconds bounds the whole connect (0 gives kDefaultConnectSeconds;
// the name lookup is bounded by the resolver's own time-outs).
int twRVIP_Connect(uint32_t* slot, const char* host, unsigned port, int purpose,
                   const char* localAddress, int limitSeconds);

// Closes a connection or a listening endpoint at once and clears the slot.
int twRVIP_Close(uint32_t* slot);

// Sends text. kSendWaitAll (1): returns when all of it has gone, or with an
// error. kSendTryOnce (0): kTryAgain when the socket can take nothing now (the
// caller retries the same text later); once part has gone, the rest is sent
// as the peer makes room, so a retry never repeats bytes. Both give
// kSendTimedOut when the peer takes nothing for the send stall limit.
// *sent, when given, receives the number of bytes that went, whatever the
// result.
int twRVIP_SendText(uint32_t* slot, std::string_view text, int flag,
                    std::size_t* sent = nullptr);

// Receives what arrives, at most maxBytes, waiting at most waitSeconds (0:
// only what is there now). out is replaced by the bytes received. kTimedOut
// when nothing arrived in time, kConnectionClosed when the peer has closed.
int twRVIP_Receive(uint32_t* slot, std::string& out, std::size_t maxBytes, int waitSeconds);
int twRVIP_ReceiveMs(uint32_t* slot, std::string& out, std::size_t maxBytes, uint32_t waitMs);

// As receive, into a caller's buffer: at most buffer.size() - 1 bytes,
// followed by a terminating zero; *received is the count.
int twRVIP_ReceiveWithLength(uint32_t* slot, std::span<char> buffer, std::size_t* received,
                             int waitSeconds);

// Sends a file's bytes with sendfile(2), nothing before or after them.
// limitSeconds bounds the whole transfer (0 gives kDefaultSendFileSeconds).
int twRVIP_SendFile(uint32_t* slot, const char* path, int limitSeconds);

// End of transmission: no more data will be sent (shutdown of the write
// side); the peer sees end of file once it has read everything.
int twRVIP_EndOfTransmission(uint32_t* slot);

// Ends the write side, then reads and discards until the peer closes or the
// limit passes (0: no wait), then closes and clears the slot. The peer thus
// gets every byte sent before it, rather than a reset caused by unread input.
int twRVIP_GracefulClose(uint32_t* slot, int limitSeconds);

// The peer's dotted IPv4 address.
int twRVIP_PeerAddress(uint32_t* slot, std::string& address);

// Opens a listening endpoint bound to port (0: a free port) on bindAddress
// (null or empty: every local address). reuseAddress 1 sets SO_REUSEADDR;
// *boundPort, when given, receives the port actually bound; backlog 0 gives
// SOMAXCONN. kAddressInUse when the port is taken.
int twRVIP_OpenListener(uint32_t* slot, unsigned port, int reuseAddress, uint32_t* boundPort,
                        int backlog, const char* bindAddress = nullptr);

// Starts listening on an endpoint opened by twRVIP_OpenListener.
int twRVIP_Listen(uint32_t* listenSlot);

// Accepts the next connection: 0 with *connection and the client's dotted
// address (at most 99 characters); kShutDown once the endpoint has been shut
// down or closed from another thread; kInvalidInbound for a connection that
// failed while being accepted; other codes are errors (after a short pause
// when the process is out of descriptors, so a caller's loop cannot spin).
// wait 1 waits for a connection; wait 0 gives kTimedOut when none is pending.
int twRVIP_Accept(uint32_t* listenSlot, uint32_t* connection, std::string& clientAddress,
                  int wait);

// Shuts a listening endpoint down from any thread: a waiting accept returns
// kShutDown, as does every later one. The handle stays valid until closed.
int twRVIP_ShutdownListener(uint32_t listenHandle);

// For a caller that runs its own event loop over the sockets.
// The descriptor of a listening endpoint, to wait on for readiness (it stays
// owned by the handle); -1 for a bad handle.
int twRVIP_ListenerDescriptor(uint32_t listenHandle);
// Takes the descriptor out of a connection handle: the handle is closed
// (the slot cleared) and the caller owns the non-blocking socket; -1 for a
// bad handle.
int twRVIP_TakeDescriptor(uint32_t* slot);
// Makes a handle of a connected socket the caller owned (from here on the
// handle owns it); kNoResources when no handle could be made (then the
// socket is closed).
int twRVIP_AdoptConnection(int fd, uint32_t* slot);
