// twRVTLS: OpenSSL over a BIO whose reads and writes are the TCP library's.
//
// The BIO blocks (bounded): a read waits until the current call's deadline,
// a write sends everything or fails. A read that times out is reported to
// OpenSSL as "retry", which leaves the TLS state intact, so a receive that
// found nothing can be followed by another one; every other transport error
// is fatal and its TCP library code is returned to the caller.
#include "twRVTLS/twRVTLS.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "twRVIP/twRVIP.h"

namespace twrv::tls {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};

// The TCP connection under one TLS session and the deadline of the call
// in progress.
struct Transport {
    uint32_t handle = 0;
    SteadyClock::time_point deadline;
    int lastError = 0;  // the TCP library's code of the last failed read or write
};

int TransportWrite(BIO* bio, const char* data, size_t len, size_t* written) {
    BIO_clear_retry_flags(bio);
    auto* t = static_cast<Transport*>(BIO_get_data(bio));
    std::size_t sent = 0;
    const int rc =
        twRVIP_SendText(&t->handle, std::string_view(data, len), ip::kSendWaitAll, &sent);
    if (rc != ip::kOk) {
        t->lastError = rc;
        return 0;
    }
    *written = len;
    return 1;
}

int TransportRead(BIO* bio, char* data, size_t len, size_t* readBytes) {
    BIO_clear_retry_flags(bio);
    auto* t = static_cast<Transport*>(BIO_get_data(bio));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(t->deadline - SteadyClock::now())
            .count();
    std::string piece;
    const int rc =
        twRVIP_ReceiveMs(&t->handle, piece, len, left > 0 ? static_cast<uint32_t>(left) : 0);
    if (rc == ip::kOk) {
        std::memcpy(data, piece.data(), piece.size());
        *readBytes = piece.size();
        return 1;
    }
    t->lastError = rc;
    if (rc == ip::kTimedOut) BIO_set_retry_read(bio);
    return 0;
}

long TransportCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int TransportCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* TransportMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "twRVIP");
        if (m) {
            BIO_meth_set_write_ex(m, TransportWrite);
            BIO_meth_set_read_ex(m, TransportRead);
            BIO_meth_set_ctrl(m, TransportCtrl);
            BIO_meth_set_create(m, TransportCreate);
        }
        return m;
    }();
    return method;
}

// OpenSSL's queued errors as one text (and the queue emptied).
std::string TakeErrors() {
    std::string text;
    char buf[256];
    while (const unsigned long e = ERR_get_error()) {
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

void SetDetail(std::string* detail, const std::string& text) {
    if (detail) *detail = text;
}

bool IsDottedAddress(const std::string& name) {
    in_addr a{};
    return ::inet_pton(AF_INET, name.c_str(), &a) == 1;
}

// Client contexts by configuration, with the CA file's change time: a CA
// file that changes on disk gives a new context.
struct ClientKey {
    bool verifyPeer;
    std::string caFile;
    int64_t caFileTime;
    int64_t caFileSize;
    bool operator<(const ClientKey& o) const {
        return std::tie(verifyPeer, caFile, caFileTime, caFileSize) <
               std::tie(o.verifyPeer, o.caFile, o.caFileTime, o.caFileSize);
    }
};

// An ASN.1 time as OpenSSL prints it ("Jan  2 00:00:00 2020 GMT").
std::string TimeText(const ASN1_TIME* t) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || ASN1_TIME_print(bio.get(), t) != 1) return "?";
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : "?";
}

// Why a server certificate cannot be offered now ("" when it can): every
// client refuses an expired or not yet valid one, so the listener refuses
// to start with it and says so.
std::string ValidityProblem(X509* cert) {
    if (!cert) return "holds no certificate";
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0)
        return "expired on " + TimeText(X509_get0_notAfter(cert));
    if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0)
        return "is not valid before " + TimeText(X509_get0_notBefore(cert));
    return {};
}

// What the HTTPS listener offers under TLS 1.2: ECDHE key exchange (forward
// secrecy) with AEAD ciphers only, for an ECDSA or an RSA certificate. No
// CBC suite (padding oracles, Lucky 13), no static RSA or finite-field DHE
// key exchange. TLS 1.3 keeps OpenSSL's own suites, all of which are AEAD.
constexpr const char* kServerCipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The key exchange groups of the HTTPS listener, fastest first (X25519 is
// several times cheaper per handshake than P-384); P-384 and P-521 stay for
// clients that offer nothing else.
struct ServerGroup {
    uint16_t id;  // the TLS code point
    const char* name;
};
constexpr ServerGroup kServerGroups[] = {
    {29, "X25519"}, {23, "P-256"}, {24, "P-384"}, {25, "P-521"}};
constexpr const char* kServerGroupList = "X25519:P-256:P-384:P-521";
// Sessions the server keeps for TLS 1.2 resumption (see ApplyServerPolicy).
constexpr long kServerSessionCacheSize = 512;

uint16_t ReadU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Whether a ClientHello extension holding a 16-bit length and then entries
// names group: supported_groups (2-byte entries) or key_share (each entry a
// group, a 16-bit length and the key).
bool ExtensionNamesGroup(const unsigned char* data, size_t size, bool keyShares, uint16_t group) {
    if (size < 2) return false;
    size_t left = std::min<size_t>(ReadU16(data), size - 2);
    const unsigned char* p = data + 2;
    while (left >= (keyShares ? 4u : 2u)) {
        if (ReadU16(p) == group) return true;
        size_t entry = 2;
        if (keyShares) entry = 4 + ReadU16(p + 2);
        if (entry > left) break;
        p += entry;
        left -= entry;
    }
    return false;
}

// OpenSSL takes the group of the client's key share when the server allows
// it, and otherwise the client's order, so a client configured with P-384
// first (Debian's system default) would cost the server a P-384 exchange.
// The session is held to the first group of kServerGroups the client
// supports: a TLS 1.3 client whose key shares miss it is asked for it with a
// HelloRetryRequest (one round trip, far less CPU than P-384), and TLS 1.2
// uses it for ECDHE.
int PreferFastGroups(SSL* ssl, int* /*alert*/, void* /*arg*/) {
    const unsigned char* groups = nullptr;
    size_t groupsSize = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_groups, &groups, &groupsSize) != 1)
        return SSL_CLIENT_HELLO_SUCCESS;  // no list: OpenSSL's own choice
    for (const ServerGroup& g : kServerGroups) {
        if (!ExtensionNamesGroup(groups, groupsSize, false, g.id)) continue;
        const unsigned char* shares = nullptr;
        size_t sharesSize = 0;
        if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_key_share, &shares, &sharesSize) == 1 &&
            ExtensionNamesGroup(shares, sharesSize, true, g.id))
            return SSL_CLIENT_HELLO_SUCCESS;  // its key share is the best group already
        SSL_set1_groups_list(ssl, g.name);
        return SSL_CLIENT_HELLO_SUCCESS;
    }
    return SSL_CLIENT_HELLO_SUCCESS;  // no group in common: the handshake fails as before
}

// The server's protocol rules: TLS 1.2 or newer, the cipher list above, the
// groups above whatever the system's configuration orders, no compression
// (CRIME), and no renegotiation at all: the server never asks for one, and
// one started by a client only costs the server a handshake. Legacy
// (unsafe) renegotiation and connections to peers without RFC 5746 are
// cleared explicitly, whatever the system's configuration set.
bool ApplyServerPolicy(SSL_CTX* ctx) {
    if (!SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION)) return false;
    if (SSL_CTX_set_cipher_list(ctx, kServerCipherList) != 1) return false;
    if (SSL_CTX_set1_groups_list(ctx, kServerGroupList) != 1) return false;
    SSL_CTX_set_client_hello_cb(ctx, PreferFastGroups, nullptr);
    SSL_CTX_clear_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT |
                                   SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION |
                                   SSL_OP_ALLOW_CLIENT_RENEGOTIATION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // TLS 1.2 sessions are kept for resumption; OpenSSL's default of 20,480
    // (a kilobyte or two each) would let a crowd of clients hold tens of
    // megabytes until they expire. The oldest goes when the cache is full.
    // TLS 1.3 resumes from its ticket and keeps nothing here.
    SSL_CTX_sess_set_cache_size(ctx, kServerSessionCacheSize);
    return true;
}

std::mutex g_clientsMutex;
std::map<ClientKey, std::shared_ptr<Context>> g_clients;
constexpr std::size_t kMaxCachedClients = 16;

}  // namespace

struct Context::Native {
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
};

struct Connection::Native {
    std::shared_ptr<Context> context;  // keeps the SSL_CTX alive
    Transport transport;
    std::unique_ptr<SSL, SslFree> ssl;
    bool shutDown = false;
};

Context::Context(std::unique_ptr<Native> native, bool verifyPeer)
    : native_(std::move(native)), verifyPeer_(verifyPeer) {}
Context::~Context() = default;

int Context::Client(const ClientConfig& config, std::shared_ptr<Context>* out,
                    std::string* detail) {
    try {
        if (!out) return ip::kBadArgument;
        out->reset();
        ClientKey key{config.verifyPeer, config.caFile, 0, 0};
        if (!config.caFile.empty()) {
            struct stat st {};
            if (::stat(config.caFile.c_str(), &st) != 0) {
                SetDetail(detail, "the CA file " + config.caFile +
                                      " cannot be read: " + std::strerror(errno));
                return kSetupFailed;
            }
            key.caFileTime =
                static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            key.caFileSize = static_cast<int64_t>(st.st_size);
        }
        {
            std::lock_guard<std::mutex> lock(g_clientsMutex);
            if (auto it = g_clients.find(key); it != g_clients.end()) {
                *out = it->second;
                return ip::kOk;
            }
        }
        ERR_clear_error();
        std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
        if (!ctx || !SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION)) {
            SetDetail(detail, TakeErrors());
            return kSetupFailed;
        }
        if (config.verifyPeer) {
            if (!SSL_CTX_set_default_verify_paths(ctx.get())) {
                SetDetail(detail, "the system's CA store cannot be read: " + TakeErrors());
                return kSetupFailed;
            }
            if (!config.caFile.empty() &&
                !SSL_CTX_load_verify_locations(ctx.get(), config.caFile.c_str(), nullptr)) {
                SetDetail(detail, "the CA file " + config.caFile +
                                      " holds no usable certificate: " + TakeErrors());
                return kSetupFailed;
            }
            SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
        } else {
            SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
        }
        auto native = std::make_unique<Native>();
        native->ctx = std::move(ctx);
        std::shared_ptr<Context> made(new Context(std::move(native), config.verifyPeer));
        std::lock_guard<std::mutex> lock(g_clientsMutex);
        if (g_clients.size() >= kMaxCachedClients) g_clients.clear();
        g_clients[key] = made;
        *out = std::move(made);
        return ip::kOk;
    } catch (const std::bad_alloc&) {
        return ip::kNoResources;
    }
}

int Context::Server(const ServerConfig& config, std::shared_ptr<Context>* out,
                    std::string* detail) {
    try {
        if (!out) return ip::kBadArgument;
        out->reset();
        ERR_clear_error();
        std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_server_method()));
        if (!ctx || !ApplyServerPolicy(ctx.get())) {
            SetDetail(detail, TakeErrors());
            return kSetupFailed;
        }
        if (SSL_CTX_use_certificate_chain_file(ctx.get(), config.certificateFile.c_str()) != 1) {
            SetDetail(detail, "the certificate file " + config.certificateFile +
                                  " cannot be used: " + TakeErrors());
            return kSetupFailed;
        }
        if (const std::string why = ValidityProblem(SSL_CTX_get0_certificate(ctx.get()));
            !why.empty()) {
            SetDetail(detail, "the certificate in " + config.certificateFile + " " + why);
            return kSetupFailed;
        }
        if (SSL_CTX_use_PrivateKey_file(ctx.get(), config.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            SetDetail(detail,
                      "the key file " + config.keyFile + " cannot be used: " + TakeErrors());
            return kSetupFailed;
        }
        if (SSL_CTX_check_private_key(ctx.get()) != 1) {
            SetDetail(detail, "the key in " + config.keyFile + " does not match the certificate " +
                                  config.certificateFile);
            return kSetupFailed;
        }
        auto native = std::make_unique<Native>();
        native->ctx = std::move(ctx);
        out->reset(new Context(std::move(native), false));
        return ip::kOk;
    } catch (const std::bad_alloc&) {
        return ip::kNoResources;
    }
}

Connection::Connection(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Connection::~Connection() = default;

namespace {

// A failed handshake's result and reason.
int HandshakeFailure(SSL* ssl, const Transport& t, int sslError, bool client, std::string* detail) {
    const std::string errors = TakeErrors();
    if (client) {
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            SetDetail(detail, X509_verify_cert_error_string(verify));
            return kVerifyFailed;
        }
    }
    if (sslError == SSL_ERROR_WANT_READ && t.lastError == ip::kTimedOut) {
        SetDetail(detail, "the peer did not finish the TLS handshake in time");
        return ip::kTimedOut;
    }
    if (t.lastError != 0 && t.lastError != ip::kTimedOut) {
        SetDetail(detail, errors.empty() ? ip::ErrorText(t.lastError) : errors);
        return t.lastError;
    }
    SetDetail(detail,
              errors.empty() ? "the peer closed the connection during the handshake" : errors);
    return kHandshakeFailed;
}

}  // namespace

int Connection::Start(uint32_t handle, const std::shared_ptr<Context>& context,
                      const std::string* peerName, uint32_t limitMs,
                      std::unique_ptr<Connection>* out, std::string* detail) {
    try {
        if (!out || !context) return ip::kBadArgument;
        out->reset();
        ERR_clear_error();
        auto native = std::make_unique<Native>();
        native->context = context;
        native->transport.handle = handle;
        native->ssl.reset(SSL_new(context->native_->ctx.get()));
        const BIO_METHOD* method = TransportMethod();
        if (!native->ssl || !method) {
            SetDetail(detail, TakeErrors());
            return ip::kNoResources;
        }
        BIO* bio = BIO_new(method);
        if (!bio) {
            SetDetail(detail, TakeErrors());
            return ip::kNoResources;
        }
        BIO_set_data(bio, &native->transport);
        SSL* ssl = native->ssl.get();
        SSL_set_bio(ssl, bio, bio);
        if (peerName) {
            // A dotted address is matched against the certificate's IP
            // entries and never sent as SNI (RFC 6066 allows names only).
            bool ok = true;
            if (IsDottedAddress(*peerName)) {
                ok = !context->VerifiesPeer() ||
                     X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), peerName->c_str());
            } else {
                ok = SSL_set_tlsext_host_name(ssl, peerName->c_str()) &&
                     (!context->VerifiesPeer() || SSL_set1_host(ssl, peerName->c_str()));
            }
            if (!ok) {
                SetDetail(detail,
                          "the peer name " + *peerName + " cannot be checked: " + TakeErrors());
                return kSetupFailed;
            }
            SSL_set_connect_state(ssl);
        } else {
            SSL_set_accept_state(ssl);
        }
        native->transport.deadline = SteadyClock::now() + std::chrono::milliseconds(limitMs);
        const int r = SSL_do_handshake(ssl);
        if (r != 1) {
            return HandshakeFailure(ssl, native->transport, SSL_get_error(ssl, r),
                                    peerName != nullptr, detail);
        }
        out->reset(new Connection(std::move(native)));
        return ip::kOk;
    } catch (const std::bad_alloc&) {
        return ip::kNoResources;
    }
}

int Connection::Connect(uint32_t handle, const std::shared_ptr<Context>& context,
                        const std::string& peerName, uint32_t limitMs,
                        std::unique_ptr<Connection>* out, std::string* detail) {
    return Start(handle, context, &peerName, limitMs, out, detail);
}

int Connection::Accept(uint32_t handle, const std::shared_ptr<Context>& context, uint32_t limitMs,
                       std::unique_ptr<Connection>* out, std::string* detail) {
    return Start(handle, context, nullptr, limitMs, out, detail);
}

int Connection::Send(std::string_view data) {
    try {
        Transport& t = native_->transport;
        ERR_clear_error();
        t.lastError = 0;
        t.deadline = SteadyClock::now();
        std::size_t written = 0;
        while (!data.empty()) {
            const int r = SSL_write_ex(native_->ssl.get(), data.data(), data.size(), &written);
            if (r != 1) {
                const std::string errors = TakeErrors();
                detail_ = errors.empty() ? ErrorText(t.lastError) : errors;
                return t.lastError != 0 ? t.lastError : kProtocolError;
            }
            data.remove_prefix(written);
        }
        return ip::kOk;
    } catch (const std::bad_alloc&) {
        return ip::kNoResources;
    }
}

int Connection::ReceiveMs(std::string& out, std::size_t maxBytes, uint32_t waitMs) {
    try {
        out.clear();
        if (maxBytes == 0) return ip::kBadArgument;
        Transport& t = native_->transport;
        ERR_clear_error();
        t.lastError = 0;
        t.deadline = SteadyClock::now() + std::chrono::milliseconds(waitMs);
        out.resize(maxBytes);
        std::size_t got = 0;
        const int r = SSL_read_ex(native_->ssl.get(), out.data(), maxBytes, &got);
        out.resize(r == 1 ? got : 0);
        if (r == 1) return ip::kOk;
        const int err = SSL_get_error(native_->ssl.get(), r);
        const std::string errors = TakeErrors();
        if (err == SSL_ERROR_ZERO_RETURN) return ip::kConnectionClosed;
        if (err == SSL_ERROR_WANT_READ) return ip::kTimedOut;
        if (t.lastError != 0) {
            detail_ = errors.empty() ? ErrorText(t.lastError) : errors;
            return t.lastError;
        }
        detail_ = errors;
        // A peer that closes the connection without close_notify.
        return errors.empty() ? ip::kConnectionClosed : kProtocolError;
    } catch (const std::bad_alloc&) {
        return ip::kNoResources;
    }
}

void Connection::Shutdown() {
    if (native_->shutDown) return;
    native_->shutDown = true;
    native_->transport.deadline = SteadyClock::now();
    (void)SSL_shutdown(native_->ssl.get());
    ERR_clear_error();
}

std::string Connection::Protocol() const { return SSL_get_version(native_->ssl.get()); }

std::string Connection::Cipher() const {
    const char* name = SSL_get_cipher_name(native_->ssl.get());
    return name ? name : "";
}

bool Connection::Resumed() const { return SSL_session_reused(native_->ssl.get()) == 1; }

// ---- ServerSession -----------------------------------------------------

struct ServerSession::Native {
    std::shared_ptr<Context> context;  // keeps the SSL_CTX alive
    std::unique_ptr<SSL, SslFree> ssl;
    int fd = -1;
    bool shutDown = false;
};

ServerSession::ServerSession(std::unique_ptr<Native> native) : native_(std::move(native)) {}
ServerSession::~ServerSession() = default;

int ServerSession::Start(int fd, const std::shared_ptr<Context>& context,
                         std::unique_ptr<ServerSession>* out) {
    try {
        if (!out || !context || fd < 0) return ip::kBadArgument;
        out->reset();
        ERR_clear_error();
        auto native = std::make_unique<Native>();
        native->context = context;
        native->fd = fd;
        native->ssl.reset(SSL_new(context->native_->ctx.get()));
        if (!native->ssl || SSL_set_fd(native->ssl.get(), fd) != 1) {
            ERR_clear_error();
            return kSetupFailed;
        }
        // Write may take part of a buffer, and a retried write may come from
        // a buffer that has moved (the caller's answer string grows).
        SSL_set_mode(native->ssl.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_set_accept_state(native->ssl.get());
        out->reset(new ServerSession(std::move(native)));
        return ip::kOk;
    } catch (const std::bad_alloc&) {
        return ip::kNoResources;
    }
}

ServerSession::Step ServerSession::Outcome(int result) {
    const int e = SSL_get_error(native_->ssl.get(), result);
    switch (e) {
        case SSL_ERROR_WANT_READ: return kWantRead;
        case SSL_ERROR_WANT_WRITE: return kWantWrite;
        case SSL_ERROR_ZERO_RETURN: return kClosed;
        case SSL_ERROR_SYSCALL: {
            const int saved = errno;
            detail_ = TakeErrors();
            if (detail_.empty() && (result == 0 || saved == ECONNRESET || saved == EPIPE))
                return kClosed;  // the peer left without close_notify
            if (detail_.empty()) detail_ = std::strerror(saved);
            return kFailed;
        }
        default:
            detail_ = TakeErrors();
            if (detail_.empty()) detail_ = "TLS error " + std::to_string(e);
            return kFailed;
    }
}

ServerSession::Step ServerSession::Handshake() {
    SSL* ssl = native_->ssl.get();
    if (SSL_in_before(ssl)) {
        // Nothing read yet: a first byte other than a TLS handshake record
        // (22) that is printable text is a plain-text client on this port.
        unsigned char first = 0;
        const ssize_t n = ::recv(native_->fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return kClosed;
        if (n == 1 && first != 22 && first >= 0x20 && first < 0x7f) {
            plainText_ = true;
            detail_ = "the client sent plain text instead of a TLS handshake";
            return kFailed;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWantRead;
    }
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl);
    if (r == 1) return kDone;
    const Step step = Outcome(r);
    if (step == kFailed) {
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) detail_ = X509_verify_cert_error_string(verify);
    }
    return step;
}

ServerSession::Step ServerSession::Read(char* data, std::size_t size, std::size_t* count) {
    *count = 0;
    ERR_clear_error();
    std::size_t n = 0;
    const int r = SSL_read_ex(native_->ssl.get(), data, size, &n);
    if (r == 1) {
        *count = n;
        return kDone;
    }
    return Outcome(r);
}

ServerSession::Step ServerSession::Write(const char* data, std::size_t size, std::size_t* count) {
    *count = 0;
    if (size == 0) return kDone;
    ERR_clear_error();
    std::size_t n = 0;
    const int r = SSL_write_ex(native_->ssl.get(), data, size, &n);
    if (r == 1) {
        *count = n;
        return kDone;
    }
    const Step step = Outcome(r);
    return step == kClosed ? kFailed : step;
}

void ServerSession::Shutdown() {
    if (native_->shutDown) return;
    native_->shutDown = true;
    (void)SSL_shutdown(native_->ssl.get());
    ERR_clear_error();
}

bool ServerSession::Resumed() const { return SSL_session_reused(native_->ssl.get()) == 1; }

std::string ServerSession::Protocol() const { return SSL_get_version(native_->ssl.get()); }

}  // namespace twrv::tls
