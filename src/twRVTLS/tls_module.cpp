// The TLS module's side of tls_module_abi.h: the C table over the TLS layer
// of twRVTLS.cpp, and the TCP library calls that layer makes, forwarded to
// the monitor's own (the handles live in the monitor's table).
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "twRVIP/twRVIP.h"
#include "twRVTLS/tls_module_abi.h"
#include "twRVTLS/twRVTLS.h"

namespace {

// Puts a table of plain C functions over the C++ TLS layer, so that the monitor can use that layer
// through opaque pointers. A call comes in through the table, the pointer is cast back to its C++
// object, and texts go out through the host's setText. The layer's own TCP calls run the other
// way, through the functions at the end, into the monitor's handles. Both directions depend on
// g_host, so twrv_tls_module_open has to succeed before anything else here runs.
const TwrvTlsHost* g_host = nullptr;

// The host copies the bytes during the call, so a temporary string may be passed. A null target
// means the caller does not want the text.
void Give(void* target, const std::string& text) {
    if (target) g_host->setText(target, text.data(), text.size());
}

// A detail text as the layer leaves it: the caller's text is only replaced
// when the layer gave one.
void GiveDetail(void* target, const std::string& text) {
    if (!text.empty()) Give(target, text);
}

// Carries a shared_ptr across the boundary as one void*. Each box holds one reference, and several
// boxes may hold the same Context.
struct ContextBox {
    std::shared_ptr<twrv::tls::Context> context;
};
using twrv::tls::Connection;
using twrv::tls::ServerSession;

std::shared_ptr<twrv::tls::Context>& Ctx(void* context) {
    return static_cast<ContextBox*>(context)->context;
}
Connection* Conn(void* connection) { return static_cast<Connection*>(connection); }
ServerSession* Session(void* session) { return static_cast<ServerSession*>(session); }

// Context results: 0 with *out set, or the layer's code with the detail.
template <typename Make>
int MakeContext(Make make, void** out, void* detail) {
    *out = nullptr;
    std::string text;
    // A failed allocation becomes a result code instead of an exception crossing the boundary. On
    // a failing make the unique_ptr frees the box and *out stays null.
    std::unique_ptr<ContextBox> box(new (std::nothrow) ContextBox);
    if (!box) return twrv::ip::kNoResources;
    const int rc = make(&box->context, &text);
    GiveDetail(detail, text);
    if (rc != twrv::ip::kOk) return rc;
    *out = box.release();
    return rc;
}

int ClientContext(int verifyPeer, const char* caFile, void** out, void* detail) {
    return MakeContext(
        [&](std::shared_ptr<twrv::tls::Context>* ctx, std::string* text) {
            // A null path becomes an empty string, since building a std::string from a null
            // pointer is undefined.
            return twrv::tls::Context::Client({verifyPeer != 0, caFile ? caFile : ""}, ctx, text);
        },
        out, detail);
}

int ServerContext(const char* certificateFile, const char* keyFile, void** out, void* detail) {
    return MakeContext(
        [&](std::shared_ptr<twrv::tls::Context>* ctx, std::string* text) {
            return twrv::tls::Context::Server(
                {certificateFile ? certificateFile : "", keyFile ? keyFile : ""}, ctx, text);
        },
        out, detail);
}

int ContextVerifiesPeer(void* context) { return Ctx(context)->VerifiesPeer() ? 1 : 0; }
// The address of the Context, not of the box: two boxes sharing one Context give the same value,
// which the loader uses as its map key.
const void* ContextIdentity(void* context) { return Ctx(context).get(); }
void ReleaseContext(void* context) { delete static_cast<ContextBox*>(context); }

// Shared by Connect and Accept. The detail is handed over before the result is checked, so a
// failure carries its text too; ownership passes to the caller only with kOk.
int Open(bool client, uint32_t handle, void* context, const char* peerName, uint32_t limitMs,
         void** out, void* detail) {
    *out = nullptr;
    std::string text;
    std::unique_ptr<Connection> connection;
    const int rc = client ? Connection::Connect(handle, Ctx(context), peerName ? peerName : "",
                                                limitMs, &connection, &text)
                          : Connection::Accept(handle, Ctx(context), limitMs, &connection, &text);
    GiveDetail(detail, text);
    if (rc == twrv::ip::kOk) *out = connection.release();
    return rc;
}

int Connect(uint32_t handle, void* context, const char* peerName, uint32_t limitMs, void** out,
            void* detail) {
    return Open(true, handle, context, peerName, limitMs, out, detail);
}
int Accept(uint32_t handle, void* context, uint32_t limitMs, void** out, void* detail) {
    return Open(false, handle, context, nullptr, limitMs, out, detail);
}
int Send(void* connection, const char* data, size_t size) {
    return Conn(connection)->Send(std::string_view(data, size));
}
// The target is replaced whatever the result, so an empty piece also clears the caller's text,
// unlike in GiveDetail.
int ReceiveMs(void* connection, void* out, size_t maxBytes, uint32_t waitMs) {
    std::string piece;
    const int rc = Conn(connection)->ReceiveMs(piece, maxBytes, waitMs);
    Give(out, piece);
    return rc;
}
void Shutdown(void* connection) { Conn(connection)->Shutdown(); }
void Protocol(void* connection, void* out) { Give(out, Conn(connection)->Protocol()); }
void Cipher(void* connection, void* out) { Give(out, Conn(connection)->Cipher()); }
int Resumed(void* connection) { return Conn(connection)->Resumed() ? 1 : 0; }
void LastDetail(void* connection, void* out) { Give(out, Conn(connection)->LastDetail()); }
void ReleaseConnection(void* connection) { delete Conn(connection); }

int SessionStart(int fd, void* context, void** out) {
    *out = nullptr;
    std::unique_ptr<ServerSession> session;
    const int rc = ServerSession::Start(fd, Ctx(context), &session);
    if (rc == twrv::ip::kOk) *out = session.release();
    return rc;
}
// The step crosses as a plain int and the loader casts it back, so both sides must be built with
// the same Step values.
int SessionHandshake(void* session) { return Session(session)->Handshake(); }
int SessionRead(void* session, char* data, size_t size, size_t* count) {
    return Session(session)->Read(data, size, count);
}
int SessionWrite(void* session, const char* data, size_t size, size_t* count) {
    return Session(session)->Write(data, size, count);
}
void SessionShutdown(void* session) { Session(session)->Shutdown(); }
int SessionPlainText(void* session) { return Session(session)->PlainText() ? 1 : 0; }
int SessionResumed(void* session) { return Session(session)->Resumed() ? 1 : 0; }
void SessionProtocol(void* session, void* out) { Give(out, Session(session)->Protocol()); }
void SessionDetail(void* session, void* out) { Give(out, Session(session)->Detail()); }
void ReleaseSession(void* session) { delete Session(session); }

// Filled by position, so the order must match TwrvTlsModule. Swapping entries of equal signature,
// such as Protocol and Cipher, would still compile.
const TwrvTlsModule kModule = {
    kTwrvTlsAbiVersion, ClientContext,    ServerContext,    ContextVerifiesPeer, ContextIdentity,
    ReleaseContext,
    Connect,            Accept,           Send,             ReceiveMs,           Shutdown,
    Protocol,           Cipher,           Resumed,          LastDetail,          ReleaseConnection,
    SessionStart,       SessionHandshake, SessionRead,      SessionWrite,        SessionShutdown,
    SessionPlainText,   SessionResumed,   SessionProtocol,  SessionDetail,       ReleaseSession,
};

}  // namespace

// The TCP library calls of twRVTLS.cpp, on the monitor's handles.
int twRVIP_SendText(uint32_t* slot, std::string_view text, int /*flag: always wait-all*/,
                    std::size_t* sent) {
    // The flag can be dropped because the host's sendAll passes kSendWaitAll itself.
    return g_host->sendAll(slot, text.data(), text.size(), sent);
}

int twRVIP_ReceiveMs(uint32_t* slot, std::string& out, std::size_t maxBytes, uint32_t waitMs) {
    try {
        // Sized up front so the host can write straight into the string, then cut to what came:
        // with maxBytes 4096 and 300 bytes received, out ends at 300, and on an error at 0.
        out.resize(maxBytes);
    } catch (const std::bad_alloc&) {
        out.clear();
        return twrv::ip::kNoResources;
    }
    std::size_t got = 0;
    const int rc = g_host->receiveMs(slot, out.data(), maxBytes, &got, waitMs);
    out.resize(rc == twrv::ip::kOk ? got : 0);
    return rc;
}

namespace twrv::ip {
const char* ErrorText(int code) { return g_host->ipErrorText(code); }
}  // namespace twrv::ip

// Keeps the host pointer rather than a copy, so the host's table must outlive the module's use.
// extern "C" leaves the name unmangled for the loader's dlsym.
extern "C" __attribute__((visibility("default"))) const TwrvTlsModule* twrv_tls_module_open(
    const TwrvTlsHost* host) {
    if (!host || host->version != kTwrvTlsAbiVersion) return nullptr;
    g_host = host;
    return &kModule;
}
