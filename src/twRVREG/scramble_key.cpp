// The key of the scrambled settings; see scramble_key.h.
#include "twRVREG/scramble_key.h"

#include <cerrno>
#include <cstring>
#include <numeric>
#include <random>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/whole_file.h"
#include "twRVREG/reg_file.h"

namespace twrv::reg {

namespace {

constexpr uint32_t kPrimeLow = 300;
constexpr uint32_t kPrimeHigh = 65000;

bool IsPrime(uint32_t n) {
    if (n < 2) return false;
    for (uint32_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

// The inverse of a modulo m (gcd(a, m) == 1), by the extended Euclid.
uint64_t Inverse(uint64_t a, uint64_t m) {
    int64_t t = 0, newT = 1;
    int64_t r = static_cast<int64_t>(m), newR = static_cast<int64_t>(a % m);
    while (newR != 0) {
        const int64_t q = r / newR;
        t -= q * newT;
        std::swap(t, newT);
        r -= q * newR;
        std::swap(r, newR);
    }
    if (t < 0) t += static_cast<int64_t>(m);
    return static_cast<uint64_t>(t);
}

bool ParseNumber(const std::string& word, uint64_t& out) {
    if (word.empty() || word.size() > 10) return false;
    uint64_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out = v;
    return true;
}

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace

uint32_t PowMod(uint32_t base, uint32_t exp, uint32_t m) {
    if (m == 0) return 0;
    uint64_t result = 1 % m, b = base % m;
    while (exp) {
        if (exp & 1) result = result * b % m;
        b = b * b % m;
        exp >>= 1;
    }
    return static_cast<uint32_t>(result);
}

bool ValidScrambleKey(const ScrambleKey& key) {
    if (key.modulus <= 255 || key.exponent == 0 || key.inverse == 0 ||
        key.exponent >= key.modulus || key.inverse >= key.modulus)
        return false;
    for (uint32_t c = 0; c < 256; ++c)
        if (PowMod(PowMod(c, key.exponent, key.modulus), key.inverse, key.modulus) != c) return false;
    return true;
}

bool LoadScrambleKey(const std::string& path, ScrambleKey& key, std::string& problem) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!fd || !platform::ReadWholeFd(fd.Get(), text)) {
        problem = "the key file " + path + " cannot be read: " + std::strerror(errno);
        return false;
    }
    return ParseScrambleKey(text, "the key file " + path, key, problem);
}

bool ParseScrambleKey(const std::string& text, const std::string& source, ScrambleKey& key,
                      std::string& problem) {
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> words;
    int dataLines = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string w;
        if (!(ls >> w) || w[0] == '#') continue;
        ++dataLines;
        words.push_back(w);
        while (ls >> w) words.push_back(w);
    }
    uint64_t n = 0, e = 0, d = 0;
    if (dataLines != 1 || words.size() != 3 || !ParseNumber(words[0], n) ||
        !ParseNumber(words[1], e) || !ParseNumber(words[2], d) || n > UINT32_MAX) {
        problem = source + " must hold one line \"modulus exponent inverse\" of decimal numbers";
        return false;
    }
    ScrambleKey k{static_cast<uint32_t>(n), static_cast<uint32_t>(e), static_cast<uint32_t>(d)};
    if (!ValidScrambleKey(k)) {
        problem = source + " does not hold a valid key (the modulus must be above 255 and the exponents "
                  "inverse to each other)";
        return false;
    }
    key = k;
    return true;
}

ScrambleKey GenerateScrambleKey() {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
    std::uniform_int_distribution<uint32_t> primeDist(kPrimeLow, kPrimeHigh);
    auto randomPrime = [&] {
        uint32_t p;
        do p = primeDist(gen);
        while (!IsPrime(p));
        return p;
    };
    while (true) {
        const uint32_t p = randomPrime();
        uint32_t q;
        do q = randomPrime();
        while (q == p);
        const uint64_t lambda = std::lcm(static_cast<uint64_t>(p - 1), static_cast<uint64_t>(q - 1));
        std::uniform_int_distribution<uint64_t> expDist(3, lambda - 1);
        uint64_t e;
        do e = expDist(gen);
        while (std::gcd(e, lambda) != 1);
        const uint64_t d = Inverse(e, lambda);
        ScrambleKey key{p * q, static_cast<uint32_t>(e), static_cast<uint32_t>(d)};
        // An exponent that is its own inverse would scramble and unscramble
        // alike; draw again.
        if (key.exponent != key.inverse && ValidScrambleKey(key)) return key;
    }
}

std::string FormatScrambleKey(const ScrambleKey& key) {
    return "# Key of the scrambled settings: modulus exponent inverse-exponent.\n"
           "# Values scrambled with it cannot be read back once it is replaced.\n" +
           std::to_string(key.modulus) + " " + std::to_string(key.exponent) + " " +
           std::to_string(key.inverse) + "\n";
}

int WriteScrambleKey(const std::string& path, const ScrambleKey& key, bool force) {
    const std::string dir = DirOf(path);
    if (!platform::MakeDirs(dir)) return errno ? errno : EACCES;
    if (force) {
        if (const int err = ReplaceFileAtomically(path, FormatScrambleKey(key), nullptr)) return err;
        return ::chmod(path.c_str(), 0600) == 0 ? 0 : errno;
    }
    // Written beside the target, then linked into place: link fails when a
    // key file exists, so an existing key is never replaced by accident and
    // no half-written key file is ever visible.
    std::string tmpl = platform::JoinPath(dir, ".scramble-key.XXXXXX");
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return errno;
    const std::string tmp(name.data());
    const std::string text = FormatScrambleKey(key);
    int err = 0;
    if (::fchmod(fd.Get(), 0600) != 0 ||
        ::write(fd.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd.Get()) != 0 || ::link(tmp.c_str(), path.c_str()) != 0)
        err = errno;
    ::unlink(tmp.c_str());
    return err;
}

}  // namespace twrv::reg
