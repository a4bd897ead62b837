// The boundary between the monitor and its TLS module (twrv-tls.so).
//
// The monitor does not link OpenSSL: the TLS layer (twRVTLS.cpp, unchanged)
// is built into a module of its own that the monitor loads the first time a
// TLS feature is used (docs/tls.md, "Loaded on first use"). Only plain C
// crosses this boundary: opaque object pointers, numbers, byte ranges, and
// texts handed back through the host's SetText into a string the host owns.
// The module keeps its own C++ runtime; no exception, allocation or C++
// object passes from one side to the other.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Raised whenever a function, argument or meaning below changes; the monitor
// refuses a module of another version.
inline constexpr uint32_t kTwrvTlsAbiVersion = 1;

// What the monitor gives the module: the TCP library's send and receive
// (the module's BIO runs on the monitor's handles) and the text setter.
struct TwrvTlsHost {
    uint32_t version;
    // twRVIP_SendText(handle, data, kSendWaitAll, sent).
    int (*sendAll)(uint32_t* handle, const char* data, size_t size, size_t* sent);
    // twRVIP_ReceiveMs into data (at most size bytes; *got of them).
    int (*receiveMs)(uint32_t* handle, char* data, size_t size, size_t* got, uint32_t waitMs);
    // twrv::ip::ErrorText.
    const char* (*ipErrorText)(int code);
    // Stores size bytes of data into the host's text target.
    void (*setText)(void* target, const char* data, size_t size);
};

// What the module offers: the calls of twRVTLS.h, one to one. Contexts,
// connections and sessions are the module's objects, freed by their release.
struct TwrvTlsModule {
    uint32_t version;
    int (*clientContext)(int verifyPeer, const char* caFile, void** context, void* detail);
    int (*serverContext)(const char* certificateFile, const char* keyFile, void** context,
                         void* detail);
    int (*contextVerifiesPeer)(void* context);
    // The layer's context behind context: equal for the contexts it shares.
    const void* (*contextIdentity)(void* context);
    void (*releaseContext)(void* context);

    int (*connect)(uint32_t handle, void* context, const char* peerName, uint32_t limitMs,
                   void** connection, void* detail);
    int (*accept)(uint32_t handle, void* context, uint32_t limitMs, void** connection,
                  void* detail);
    int (*send)(void* connection, const char* data, size_t size);
    int (*receiveMs)(void* connection, void* out, size_t maxBytes, uint32_t waitMs);
    void (*shutdown)(void* connection);
    void (*protocol)(void* connection, void* out);
    void (*cipher)(void* connection, void* out);
    int (*resumed)(void* connection);
    void (*lastDetail)(void* connection, void* out);
    void (*releaseConnection)(void* connection);

    int (*sessionStart)(int fd, void* context, void** session);
    int (*sessionHandshake)(void* session);
    int (*sessionRead)(void* session, char* data, size_t size, size_t* count);
    int (*sessionWrite)(void* session, const char* data, size_t size, size_t* count);
    void (*sessionShutdown)(void* session);
    int (*sessionPlainText)(void* session);
    int (*sessionResumed)(void* session);
    void (*sessionProtocol)(void* session, void* out);
    void (*sessionDetail)(void* session, void* out);
    void (*releaseSession)(void* session);
};

// The module's one exported symbol: its table, bound to host (kept for the
// life of the process), or null when the host's version is not its own.
typedef const TwrvTlsModule* (*TwrvTlsOpenFn)(const TwrvTlsHost* host);
#define TWRV_TLS_OPEN_SYMBOL "twrv_tls_module_open"

}  // extern "C"
