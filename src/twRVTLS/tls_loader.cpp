// The calls of twRVTLS.h for the monitor, which does not link OpenSSL: each
// forwards to the TLS module (tls_module.cpp and twRVTLS.cpp, built as
// twrv-tls.so), loaded by the first call that needs TLS. Until then neither
// the module nor OpenSSL is in the process: an idle monitor without a TLS
// feature configured keeps their memory (about 1.7 MB resident) free.
#include "twRVTLS/tls_loader.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"
#include "twRVTLS/tls_module_abi.h"
#include "twRVTLS/twRVTLS.h"

namespace twrv::tls {
namespace {

constexpr const char* kModule = "twRVTLS";
constexpr const char* kModuleName = "twrv-tls.so";

// ---- The host's side of the boundary -------------------------------------------

int HostSendAll(uint32_t* handle, const char* data, size_t size, size_t* sent) {
    return twRVIP_SendText(handle, std::string_view(data, size), ip::kSendWaitAll, sent);
}

int HostReceiveMs(uint32_t* handle, char* data, size_t size, size_t* got, uint32_t waitMs) {
    *got = 0;
    std::string piece;
    const int rc = twRVIP_ReceiveMs(handle, piece, size, waitMs);
    if (rc == ip::kOk) {
        const size_t n = piece.size() < size ? piece.size() : size;
        std::memcpy(data, piece.data(), n);
        *got = n;
    }
    return rc;
}

// No exception may unwind through the module's frames.
void HostSetText(void* target, const char* data, size_t size) {
    auto* text = static_cast<std::string*>(target);
    try {
        text->assign(data, size);
    } catch (...) {
        text->clear();
    }
}

const TwrvTlsHost kHost = {kTwrvTlsAbiVersion, HostSendAll, HostReceiveMs, ip::ErrorText,
                           HostSetText};

// ---- Loading ---------------------------------------------------------------------

std::mutex g_loadLock;
bool g_tried = false;                               // under g_loadLock
std::string g_failure;                              // why it did not load; under g_loadLock
std::string g_pathOverride;                         // tests; under g_loadLock
std::atomic<const TwrvTlsModule*> g_api{nullptr};  // set once

// Owned by root or by us, and not writable by others (a directory may be,
// with the sticky bit, as /tmp is): nobody else can have put the module
// there or swap it.
bool Trusted(const struct stat& st, bool directory) {
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return directory && (st.st_mode & S_ISVTX) != 0;
}

// Opens the module for loading after the checks; the reason when refused.
platform::UniqueFd OpenChecked(const std::string& path, std::string& reason) {
    if (path.empty() || path[0] != '/') {
        reason = "the program's own location is unknown";
        return {};
    }
    for (std::string dir = path.substr(0, path.rfind('/')); !dir.empty();
         dir = dir.substr(0, dir.rfind('/'))) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) {
            reason = dir + ": " + std::strerror(errno);
            return {};
        }
        if (!Trusted(st, true)) {
            reason = "the directory " + dir + " may be written by other users";
            return {};
        }
    }
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        reason = std::strerror(errno);
        return {};
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return {};
    }
    if (!Trusted(st, false)) {
        reason = "the file may be written by other users";
        return {};
    }
    return fd;
}

// Loads the module (under g_loadLock); the failure text when it did not.
std::string Load(const std::string& path) {
    std::string reason;
    platform::UniqueFd fd = OpenChecked(path, reason);
    if (!fd) return reason;
    // The checked descriptor is what gets loaded, not the path again.
    const std::string byFd = "/proc/self/fd/" + std::to_string(fd.Get());
    void* handle = ::dlopen(byFd.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = ::dlerror();
        return e ? e : "dlopen failed";
    }
    auto open = reinterpret_cast<TwrvTlsOpenFn>(::dlsym(handle, TWRV_TLS_OPEN_SYMBOL));
    const TwrvTlsModule* api = open ? open(&kHost) : nullptr;
    if (!api || api->version != kTwrvTlsAbiVersion) {
        ::dlclose(handle);
        return open ? "the module is of another version" : "the module has no entry point";
    }
    g_api.store(api);  // the module stays loaded for the life of the process
    return {};
}

// The module's table, loading it on the first call; null with *detail set
// when TLS is not available.
const TwrvTlsModule* Api(std::string* detail) {
    if (const TwrvTlsModule* api = g_api.load()) return api;
    std::lock_guard<std::mutex> lock(g_loadLock);
    if (const TwrvTlsModule* api = g_api.load()) return api;
    const std::string path = g_pathOverride.empty() ? ModulePath() : g_pathOverride;
    if (!g_tried) {
        g_tried = true;
        try {
            const std::string reason = Load(path);
            if (!reason.empty()) {
                g_failure = "TLS is not available: the TLS module " + path +
                            " could not be loaded (" + reason + ")";
                twRVLog_Write(1, 0, nullptr, kModule, "LoadTlsModule", "ss", g_failure.c_str(),
                              ". HTTPS, mail and alert files over TLS fail until the module is "
                              "installed and the monitor restarted");
            }
        } catch (const std::bad_alloc&) {
            g_tried = false;
            if (detail) *detail = "TLS is not available: out of memory";
            return nullptr;
        }
    }
    if (const TwrvTlsModule* api = g_api.load()) return api;
    if (detail) *detail = g_failure;
    return nullptr;
}

const TwrvTlsModule& Loaded() { return *g_api.load(); }

}  // namespace

std::string ModulePath() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    // The link names the program's real path, so the parent of its
    // directory is a plain cut: <prefix>/sbin/twRVPerf -> <prefix>/lib/twrv.
    std::string prefix(self, static_cast<size_t>(n));
    prefix.resize(prefix.rfind('/'));
    prefix.resize(prefix.rfind('/') == std::string::npos ? 0 : prefix.rfind('/'));
    return prefix + "/lib/twrv/" + kModuleName;
}

bool ModuleLoaded() { return g_api.load() != nullptr; }

void SetModulePathForTests(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_loadLock);
    g_pathOverride = path;
}

// ---- twRVTLS.h over the module -------------------------------------------------

struct Context::Native {
    void* context = nullptr;
    ~Native() {
        if (context) Loaded().releaseContext(context);
    }
};

Context::Context(std::unique_ptr<Native> native, bool verifyPeer)
    : native_(std::move(native)), verifyPeer_(verifyPeer) {}
Context::~Context() = default;

namespace {
// The module's context for make's call: 0 with *raw set, or the code.
template <typename Make>
int MakeContext(Make make, std::shared_ptr<Context>* out, void** raw, std::string* detail) {
    if (!out) return ip::kBadArgument;
    out->reset();
    const TwrvTlsModule* api = Api(detail);
    if (!api) return kSetupFailed;
    return make(*api, raw);
}

// Our contexts by the layer's context behind them, so that a context the
// layer shares is one object here too. An entry lives as long as our
// context; while it does, so does the layer's, whose address stays unique.
std::mutex g_contextsLock;
std::map<const void*, std::weak_ptr<Context>> g_contexts;  // under g_contextsLock

// The module's context in ours: wrap(raw, verifies) takes raw over (and
// clears it) and builds the context.
template <typename Wrap>
int Adopt(void* raw, std::shared_ptr<Context>* out, Wrap wrap) {
    const TwrvTlsModule& api = Loaded();
    try {
        const void* identity = api.contextIdentity(raw);
        std::lock_guard<std::mutex> lock(g_contextsLock);
        for (auto it = g_contexts.begin(); it != g_contexts.end();)
            it = it->second.expired() ? g_contexts.erase(it) : std::next(it);
        auto& known = g_contexts[identity];
        if (auto shared = known.lock()) {
            api.releaseContext(raw);
            *out = std::move(shared);
            return ip::kOk;
        }
        *out = wrap(raw, api.contextVerifiesPeer(raw) != 0);
        known = *out;
        return ip::kOk;
    } catch (const std::bad_alloc&) {
        if (raw) api.releaseContext(raw);
        return ip::kNoResources;
    }
}
}  // namespace

int Context::Client(const ClientConfig& config, std::shared_ptr<Context>* out,
                    std::string* detail) {
    void* raw = nullptr;
    const int rc = MakeContext(
        [&](const TwrvTlsModule& api, void** made) {
            return api.clientContext(config.verifyPeer ? 1 : 0, config.caFile.c_str(), made,
                                     detail);
        },
        out, &raw, detail);
    if (rc != ip::kOk) return rc;
    return Adopt(raw, out, [](void*& context, bool verifies) {
        auto native = std::make_unique<Native>();
        native->context = std::exchange(context, nullptr);
        return std::shared_ptr<Context>(new Context(std::move(native), verifies));
    });
}

int Context::Server(const ServerConfig& config, std::shared_ptr<Context>* out,
                    std::string* detail) {
    void* raw = nullptr;
    const int rc = MakeContext(
        [&](const TwrvTlsModule& api, void** made) {
            return api.serverContext(config.certificateFile.c_str(), config.keyFile.c_str(), made,
                                     detail);
        },
        out, &raw, detail);
    if (rc != ip::kOk) return rc;
    return Adopt(raw, out, [](void*& context, bool verifies) {
        auto native = std::make_unique<Native>();
        native->context = std::exchange(context, nullptr);
        return std::shared_ptr<Context>(new Context(std::move(native), verifies));
    });
}

struct Connection::Native {
    std::shared_ptr<Context> context;  // outlives the module's connection
    void* connection = nullptr;
    ~Native() {
        if (connection) Loaded().releaseConnection(connection);
    }
};

Connection::Connection(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Connection::~Connection() = default;

int Connection::Connect(uint32_t handle, const std::shared_ptr<Context>& context,
                        const std::string& peerName, uint32_t limitMs,
                        std::unique_ptr<Connection>* out, std::string* detail) {
    if (!out || !context) return ip::kBadArgument;
    out->reset();
    auto native = std::make_unique<Native>();
    native->context = context;
    const int rc = Loaded().connect(handle, context->native_->context, peerName.c_str(), limitMs,
                                    &native->connection, detail);
    if (rc == ip::kOk) out->reset(new Connection(std::move(native)));
    return rc;
}

int Connection::Accept(uint32_t handle, const std::shared_ptr<Context>& context, uint32_t limitMs,
                       std::unique_ptr<Connection>* out, std::string* detail) {
    if (!out || !context) return ip::kBadArgument;
    out->reset();
    auto native = std::make_unique<Native>();
    native->context = context;
    const int rc =
        Loaded().accept(handle, context->native_->context, limitMs, &native->connection, detail);
    if (rc == ip::kOk) out->reset(new Connection(std::move(native)));
    return rc;
}

int Connection::Send(std::string_view data) {
    const int rc = Loaded().send(native_->connection, data.data(), data.size());
    if (rc != ip::kOk) Loaded().lastDetail(native_->connection, &detail_);
    return rc;
}

int Connection::ReceiveMs(std::string& out, std::size_t maxBytes, uint32_t waitMs) {
    out.clear();
    const int rc = Loaded().receiveMs(native_->connection, &out, maxBytes, waitMs);
    if (rc != ip::kOk) Loaded().lastDetail(native_->connection, &detail_);
    return rc;
}

void Connection::Shutdown() { Loaded().shutdown(native_->connection); }

std::string Connection::Protocol() const {
    std::string text;
    Loaded().protocol(native_->connection, &text);
    return text;
}

std::string Connection::Cipher() const {
    std::string text;
    Loaded().cipher(native_->connection, &text);
    return text;
}

bool Connection::Resumed() const { return Loaded().resumed(native_->connection) != 0; }

struct ServerSession::Native {
    std::shared_ptr<Context> context;
    void* session = nullptr;
    ~Native() {
        if (session) Loaded().releaseSession(session);
    }
};

ServerSession::ServerSession(std::unique_ptr<Native> native) : native_(std::move(native)) {}
ServerSession::~ServerSession() = default;

int ServerSession::Start(int fd, const std::shared_ptr<Context>& context,
                         std::unique_ptr<ServerSession>* out) {
    if (!out || !context || fd < 0) return ip::kBadArgument;
    out->reset();
    try {
        auto native = std::make_unique<Native>();
        native->context = context;
        const int rc = Loaded().sessionStart(fd, context->native_->context, &native->session);
        if (rc != ip::kOk) return rc;
        out->reset(new ServerSession(std::move(native)));
        return ip::kOk;
    } catch (const std::bad_alloc&) {
        return ip::kNoResources;
    }
}

namespace {
ServerSession::Step AsStep(int step) { return static_cast<ServerSession::Step>(step); }
}  // namespace

// The session's detail and plain-text flag as the module's session has them
// after each call.
ServerSession::Step ServerSession::Handshake() {
    const Step step = AsStep(Loaded().sessionHandshake(native_->session));
    plainText_ = Loaded().sessionPlainText(native_->session) != 0;
    Loaded().sessionDetail(native_->session, &detail_);
    return step;
}

ServerSession::Step ServerSession::Read(char* data, std::size_t size, std::size_t* count) {
    const Step step = AsStep(Loaded().sessionRead(native_->session, data, size, count));
    if (step != kDone) Loaded().sessionDetail(native_->session, &detail_);
    return step;
}

ServerSession::Step ServerSession::Write(const char* data, std::size_t size, std::size_t* count) {
    const Step step = AsStep(Loaded().sessionWrite(native_->session, data, size, count));
    if (step != kDone) Loaded().sessionDetail(native_->session, &detail_);
    return step;
}

void ServerSession::Shutdown() { Loaded().sessionShutdown(native_->session); }

bool ServerSession::Resumed() const { return Loaded().sessionResumed(native_->session) != 0; }

std::string ServerSession::Protocol() const {
    std::string text;
    Loaded().sessionProtocol(native_->session, &text);
    return text;
}

}  // namespace twrv::tls
