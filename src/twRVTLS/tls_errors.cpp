// The texts of the TLS layer's result codes, shared by the layer linked with
// OpenSSL and the loader that forwards to the TLS module.
#include "twRVTLS/twRVTLS.h"
#include "twRVIP/twRVIP.h"

namespace twrv::tls {

const char* ErrorText(int code) {
    switch (code) {
        case kSetupFailed: return "the TLS certificate, key or CA file is unusable";
        case kHandshakeFailed: return "the TLS handshake failed";
        case kVerifyFailed: return "the peer's certificate was refused";
        case kProtocolError: return "TLS protocol error";
        default: return ip::ErrorText(code);
    }
}

}  // namespace twrv::tls
