// The key of the scrambled settings: a modulus and a pair of inverse
// exponents, kept in a root-only key file rather than in the programs.
//
// The file (platform::ScrambleKeyPath(), mode 0600) is text: lines starting
// with "#" are comments, and one line holds three decimal numbers,
//     modulus exponent inverse-exponent
// with 255 < modulus < 2^32 and both exponents in [1, modulus). It is valid
// when every character code 0..255 comes back from scrambling and
// unscrambling. Scrambling hides a value from a casual look at the store; it
// is not encryption, and the store file's own mode is what protects it.
#pragma once

#include <cstdint>
#include <string>

namespace twrv::reg {

struct ScrambleKey {
    uint32_t modulus = 0;
    uint32_t exponent = 0;  // scrambles
    uint32_t inverse = 0;   // unscrambles
};

// base^exp mod m by square-and-multiply (m below 2^32, so products fit).
uint32_t PowMod(uint32_t base, uint32_t exp, uint32_t m);

bool ValidScrambleKey(const ScrambleKey& key);

// Loads the key file; false with a sentence saying what is wrong.
bool LoadScrambleKey(const std::string& path, ScrambleKey& key, std::string& problem);
// Parses a key file's text; source names it in the problem.
bool ParseScrambleKey(const std::string& text, const std::string& source, ScrambleKey& key,
                      std::string& problem);

// A fresh random key: the product of two distinct random primes between
// 300 and 65000, an exponent prime to lcm(p-1, q-1) and its inverse.
ScrambleKey GenerateScrambleKey();

std::string FormatScrambleKey(const ScrambleKey& key);

// Writes the key file mode 0600, atomically; an existing file is replaced
// only when force is set. Returns 0 or an errno value (EEXIST when the file
// exists and force is not set).
int WriteScrambleKey(const std::string& path, const ScrambleKey& key, bool force);

}  // namespace twrv::reg
