// twHlpSvcs: the scrambled-value helpers, for the two settings kept
// scrambled in the store (the database logon name and password).
//
// A scrambled text is a binary value of one 32-bit little-endian word per
// character (no terminator, at most 128 characters); each character code c
// is stored as c^exponent mod modulus, read back as word^inverse mod
// modulus. The key comes from the key file (see scramble_key.h); a missing
// or malformed key file is logged at level 1 and the helper returns 0.
//
// root is nullptr or "HKEY_LOCAL_MACHINE" for the machine's own store; when
// the store has been pointed at another machine (twRVREG_CurrentRoot), that
// machine is used whatever root says.
#pragma once

#include <cstddef>
#include <string>

// Reads and unscrambles a value into out. 1 on success, and 1 with out
// untouched when the value does not exist; 0 when the key cannot be opened,
// the value holds bufferSize characters or more (bufferSize counts the
// terminator), or the value cannot be unscrambled.
int twHlpSvc2(const char* root, const char* keyPath, const char* valueName, std::string& out,
              size_t bufferSize);

// Scrambles text and writes it as a binary value. 1 on success, else 0.
int twHlpSvc1(const char* text, const char* root, const char* keyPath, const char* valueName);
