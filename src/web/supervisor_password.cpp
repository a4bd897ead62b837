// Hashing and checking the supervisor password with libcrypt, loaded on
// first use.
#include "web/supervisor_password.h"

#include <crypt.h>
#include <string.h>

#include <memory>

#include "platform/system_library.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twHlpSvcs.h"
#include "twRVREG/twRVREG.h"
#include "web/web_run_types.h"

namespace twrv::web {
namespace {

// libcrypt's calls, from the library opened on the first password hashed or
// checked (platform/system_library.h).
struct CryptCalls {
    decltype(&::crypt_gensalt_rn) gensalt_rn = nullptr;
    decltype(&::crypt_rn) rn = nullptr;
};

// The calls, or null (and one log line for the process) when libcrypt cannot
// be loaded: no password is then hashed and none matches.
const CryptCalls* Crypt() {
    return platform::BindOnce<CryptCalls>(
        TWRV_CRYPT_SONAME,
        [](platform::SystemLibrary& lib, CryptCalls& c, std::string& why) {
            return lib.Bind("crypt_gensalt_rn", c.gensalt_rn, &why) &&
                   lib.Bind("crypt_rn", c.rn, &why);
        },
        [](const std::string& why) {
            twRVLog_Write(1, 0, nullptr, kWebModule, "VerifySupervisorPassword", "sss",
                          "Passwords cannot be checked: the system library " TWRV_CRYPT_SONAME
                          " could not be loaded (",
                          why, "). Every logon with a password fails until it is installed");
        });
}

// crypt_data is about 32 KiB: too large for a worker's stack frame.
struct CryptScratch {
    crypt_data data{};
    ~CryptScratch() { explicit_bzero(&data, sizeof data); }
};

// Equal lengths and equal bytes, in time that depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

std::string HashSupervisorPassword(std::string_view password) {
    if (password.find('\0') != std::string_view::npos) return {};
    const std::string pw(password);
    const CryptCalls* crypt = Crypt();
    if (!crypt) return {};
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt->gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) &&
        !crypt->gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt))
        return {};
    auto scratch = std::make_unique<CryptScratch>();
    const char* h = crypt->rn(pw.c_str(), salt, &scratch->data, sizeof scratch->data);
    if (!h || h[0] != '$') return {};
    std::string hash(h);
    if (hash.size() >= kSupervisorHashBufferSize) return {};
    return hash;
}

bool VerifySupervisorPassword(std::string_view password, const std::string& hash) {
    if (hash.empty() || hash[0] != '$') return false;
    if (password.find('\0') != std::string_view::npos) return false;
    const CryptCalls* crypt = Crypt();
    if (!crypt) return false;
    const std::string pw(password);
    auto scratch = std::make_unique<CryptScratch>();
    const char* h = crypt->rn(pw.c_str(), hash.c_str(), &scratch->data, sizeof scratch->data);
    // A failed crypt_rn returns null or a "*" failure token, never a hash.
    if (!h || h[0] != '$') return false;
    return ConstantTimeEqual(h, hash);
}

int ReadSupervisorPasswordHash(std::string& hash) {
    std::string value;
    if (!twHlpSvc2(nullptr, kProductKey, kSupervisorPasswordValue, value,
                   kSupervisorHashBufferSize))
        return 0;
    hash = std::move(value);
    return 1;
}

int StoreSupervisorPasswordHash(const std::string& hash) {
    return twHlpSvc1(hash.c_str(), nullptr, kProductKey, kSupervisorPasswordValue);
}

}  // namespace twrv::web
