// twRVTLS: TLS (OpenSSL 3) over connections of the TCP library.
//
// A Connection runs TLS on a connection handle of twRVIP: opened with TLS at
// once (implicit TLS, HTTPS) or upgraded in place after a plain exchange
// (STARTTLS). The records travel through the TCP library's own send and
// receive calls, so its time limits, its SIGPIPE rule and its handle checks
// hold inside TLS too. The handle stays the caller's: a Connection never
// closes it, and a handle closed under it makes its calls fail with -2.
//
// What the callers may rely on:
// - TLS 1.2 or newer only; anything older fails the handshake.
// - A client context verifies the peer's certificate chain against the
//   system's CA store (plus an optional CA file) and the peer's host name or
//   IP address, unless the caller turns verification off explicitly
//   (ClientConfig::verifyPeer); the caller logs that choice.
// - Contexts are shared and thread-safe; a Connection belongs to one thread
//   at a time.
// - Results are 0 or the TCP library's negative codes, plus the four below;
//   no exception leaves these functions. A failed call's reason, for the
//   log, is in the detail text where one is taken.
//
// The server side (Context::Server, Connection::Accept) is what an HTTPS
// listener needs: a certificate chain and key read from files, and the
// server's session cache for resumption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace twrv::tls {

inline constexpr int kSetupFailed = -30;      // a CA file, certificate or key is unusable
inline constexpr int kHandshakeFailed = -31;  // the peer does not speak TLS 1.2+ with us
inline constexpr int kVerifyFailed = -32;     // the peer's certificate or name was refused
inline constexpr int kProtocolError = -33;    // a TLS error after the handshake

// A short text for a result of this library or of the TCP library.
const char* ErrorText(int code);

struct ClientConfig {
    // false is the explicit opt-out of certificate and name verification.
    bool verifyPeer = true;
    // A PEM file of further trusted CAs, read beside the system's store.
    std::string caFile;
};

struct ServerConfig {
    std::string certificateFile;  // PEM: the certificate, then its chain
    std::string keyFile;          // PEM: the private key
};

class Context {
public:
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // A client context for config. Contexts are kept per configuration and
    // handed out again while the CA file is unchanged, because reading the
    // system's CA store costs more than a whole handshake.
    static int Client(const ClientConfig& config, std::shared_ptr<Context>* out,
                      std::string* detail);
    // A server context; the files are read now (a later change needs a new
    // context).
    static int Server(const ServerConfig& config, std::shared_ptr<Context>* out,
                      std::string* detail);

    bool VerifiesPeer() const { return verifyPeer_; }

private:
    friend class Connection;
    friend class ServerSession;
    struct Native;
    explicit Context(std::unique_ptr<Native> native, bool verifyPeer);
    std::unique_ptr<Native> native_;
    bool verifyPeer_;
};

class Connection {
public:
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The client handshake on handle within limitMs. peerName is the name or
    // dotted address the caller connected to: it is verified against the
    // certificate (when the context verifies) and sent as SNI when it is a
    // name. Bytes the caller has already received beyond the plain exchange
    // must not exist (a STARTTLS caller refuses a server that sent them).
    static int Connect(uint32_t handle, const std::shared_ptr<Context>& context,
                       const std::string& peerName, uint32_t limitMs,
                       std::unique_ptr<Connection>* out, std::string* detail);
    // The server handshake on an accepted handle within limitMs.
    static int Accept(uint32_t handle, const std::shared_ptr<Context>& context, uint32_t limitMs,
                      std::unique_ptr<Connection>* out, std::string* detail);

    // Sends all of data (bounded by the TCP library's send stall limit).
    int Send(std::string_view data);
    // Receives at most maxBytes, waiting at most waitMs: kTimedOut (-11) when
    // nothing arrived, kConnectionClosed (-8) when the peer ended TLS or the
    // connection.
    int ReceiveMs(std::string& out, std::size_t maxBytes, uint32_t waitMs);
    // Sends close_notify (once, without waiting for the peer's). The handle
    // stays open for the caller to close.
    void Shutdown();

    // The negotiated protocol and cipher, for log lines ("TLSv1.3", ...).
    std::string Protocol() const;
    std::string Cipher() const;
    // Whether the handshake resumed an earlier session.
    bool Resumed() const;
    // Why the last failed call failed (OpenSSL's error text), for the log.
    const std::string& LastDetail() const { return detail_; }

private:
    struct Native;
    explicit Connection(std::unique_ptr<Native> native);
    static int Start(uint32_t handle, const std::shared_ptr<Context>& context,
                     const std::string* peerName, uint32_t limitMs,
                     std::unique_ptr<Connection>* out, std::string* detail);
    std::unique_ptr<Native> native_;
    std::string detail_;
};

// A server-side TLS session on a non-blocking socket, for a listener that
// serves many connections from one event loop: no call ever waits. Each
// call does what the socket allows now and says what it needs next; the
// caller waits for that readiness and calls again, and bounds the whole
// with its own deadlines (a handshake that never finishes is the caller's
// request deadline to cut). The descriptor stays the caller's. A session is
// used by one thread at a time; between calls it may move to another
// thread (the web server's TLS workers take turns with its event loop).
class ServerSession {
public:
    // What a call needs before it can go on, or its outcome.
    enum Step { kDone = 0, kWantRead = 1, kWantWrite = 2, kClosed = 3, kFailed = 4 };

    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    // A session for fd (already non-blocking) with a server context; 0 or
    // kSetupFailed / kNoResources.
    static int Start(int fd, const std::shared_ptr<Context>& context,
                     std::unique_ptr<ServerSession>* out);

    // Drives the handshake: kDone when it finished, kWantRead / kWantWrite,
    // kClosed when the peer left, kFailed with Detail() set. A peer that
    // opened with plain-text HTTP instead of TLS fails with PlainText() true.
    Step Handshake();
    // Decrypted bytes into data (at most size): *count bytes and kDone, or
    // kWantRead / kWantWrite (nothing yet), kClosed (close_notify or end of
    // the connection), kFailed.
    Step Read(char* data, std::size_t size, std::size_t* count);
    // Encrypts and sends at most size bytes: *count of them taken and kDone,
    // or kWantRead / kWantWrite (call again with the same bytes), kFailed.
    Step Write(const char* data, std::size_t size, std::size_t* count);
    // Sends close_notify without waiting for the peer's (once).
    void Shutdown();

    bool PlainText() const { return plainText_; }
    bool Resumed() const;
    std::string Protocol() const;
    const std::string& Detail() const { return detail_; }

private:
    struct Native;
    explicit ServerSession(std::unique_ptr<Native> native);
    Step Outcome(int result);
    std::unique_ptr<Native> native_;
    std::string detail_;
    bool plainText_ = false;
};

}  // namespace twrv::tls
