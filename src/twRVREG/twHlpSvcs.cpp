// twHlpSvcs: the scrambled-value helpers; see twHlpSvcs.h.
#include "twRVREG/twHlpSvcs.h"

#include <cstdint>
#include <vector>

#include "platform/paths.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/reg_remote.h"
#include "twRVREG/reg_store.h"
#include "twRVREG/scramble_key.h"
#include "twRVREG/twRVREG.h"

namespace {

constexpr const char* kModule = "twHlpSvcs";

constexpr const char* kOpenForReadFailed =
    "Internal error #1 - unable to open the requested key in the Registry";
constexpr const char* kValueTooLong =
    "Internal error #3 - insufficient memory to read the requested value from the Registry";
constexpr const char* kOpenForWriteFailed =
    "Internal error #1 - unable to save the requested value to the Registry";
constexpr const char* kWriteFailed =
    "Internal error #2 - unable to save the requested value to the Registry";

// The value is read into a buffer of this many bytes, as the stored limit of
// 128 characters of 4 bytes each needs.
constexpr size_t kReadBufferBytes = 512;
constexpr size_t kMaxScrambledChars = 128;

// The root rule: the store's current root wins; otherwise only the local
// machine's root is known.
bool RootUsable(const char* root) {
    if (twRVREG_CurrentRoot() != nullptr) return true;
    return root == nullptr || *root == '\0' || twrv::reg::EqualNoCase(root, twrv::reg::kRootName);
}

// The key of the machine whose store is in use: the local key file, or the
// remote machine's own key when the store points there.
bool LoadKey(const char* function, twrv::reg::ScrambleKey& key) {
    std::string problem;
    if (auto remote = twrv::reg::CurrentRemoteStore()) {
        std::string text;
        if (remote->FetchScrambleKey(text) == kRegOk &&
            twrv::reg::ParseScrambleKey(text, "the key of " + remote->Host(), key, problem))
            return true;
        if (problem.empty()) problem = "the key of " + remote->Host() + " cannot be read";
    } else if (twrv::reg::LoadScrambleKey(twrv::platform::ScrambleKeyPath(), key, problem)) {
        return true;
    }
    twRVLog_Write(1, 0, nullptr, kModule, function, "sss", "Scrambled values cannot be used: ",
                  problem, " (twrvreg keygen writes a new key)");
    return false;
}

}  // namespace

int twHlpSvc2(const char* root, const char* keyPath, const char* valueName, std::string& out,
              size_t bufferSize) {
    constexpr const char* kFunction = "twHlpSvc2";
    RegKeyHandle key = 0;
    if (!RootUsable(root) || !valueName || twRVREG_OpenKey(keyPath, kRegRead, &key) != kRegOk) {
        twRVLog_Write(1, 0, nullptr, kModule, kFunction, "s", kOpenForReadFailed);
        return 0;
    }
    twRVREG_CloseKey(key);
    std::vector<uint8_t> data;
    const int rc = twRVREG_ReadBinary(keyPath, valueName, data);
    if (rc == kRegNotFound) return 1;
    if (rc != kRegOk || data.size() % 4 != 0) {
        twRVLog_Write(1, 0, nullptr, kModule, kFunction, "sss", "The value ", valueName,
                      " is not a scrambled value");
        return 0;
    }
    const size_t chars = data.size() / 4;
    if (data.size() > kReadBufferBytes || bufferSize == 0 || chars > bufferSize - 1) {
        twRVLog_Write(1, 0, nullptr, kModule, kFunction, "s", kValueTooLong);
        return 0;
    }
    twrv::reg::ScrambleKey k;
    if (!LoadKey(kFunction, k)) return 0;
    std::string text;
    text.reserve(chars);
    for (size_t i = 0; i < chars; ++i) {
        const uint32_t word = static_cast<uint32_t>(data[4 * i]) |
                              (static_cast<uint32_t>(data[4 * i + 1]) << 8) |
                              (static_cast<uint32_t>(data[4 * i + 2]) << 16) |
                              (static_cast<uint32_t>(data[4 * i + 3]) << 24);
        text += static_cast<char>(twrv::reg::PowMod(word, k.inverse, k.modulus) & 0xFF);
    }
    out = std::move(text);
    return 1;
}

int twHlpSvc1(const char* text, const char* root, const char* keyPath, const char* valueName) {
    constexpr const char* kFunction = "twHlpSvc1";
    if (!text) text = "";
    const std::string plain(text);
    if (plain.size() > kMaxScrambledChars) {
        // The value holds at most 128 characters; a longer one is refused
        // rather than cut, so that what is read back is what was given.
        twRVLog_Write(1, 0, nullptr, kModule, kFunction, "sis",
                      "A scrambled value holds at most ", static_cast<int>(kMaxScrambledChars),
                      " characters; the value was not saved");
        return 0;
    }
    twrv::reg::ScrambleKey k;
    if (!LoadKey(kFunction, k)) return 0;
    std::vector<uint8_t> data;
    data.reserve(plain.size() * 4);
    for (unsigned char c : plain) {
        const uint32_t word = twrv::reg::PowMod(c, k.exponent, k.modulus);
        for (int b = 0; b < 4; ++b) data.push_back(static_cast<uint8_t>((word >> (8 * b)) & 0xFF));
    }
    RegKeyHandle key = 0;
    if (!RootUsable(root) || !valueName || twRVREG_OpenKey(keyPath, kRegWrite, &key) != kRegOk) {
        twRVLog_Write(1, 0, nullptr, kModule, kFunction, "s", kOpenForWriteFailed);
        return 0;
    }
    twRVREG_CloseKey(key);
    if (twRVREG_WriteBinary(keyPath, valueName, data) != kRegOk) {
        twRVLog_Write(1, 0, nullptr, kModule, kFunction, "s", kWriteFailed);
        return 0;
    }
    return 1;
}
