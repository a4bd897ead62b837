// The web supervisor password: kept only as a salted crypt(3) hash.
//
// The hash lives in the setting "Data2" of the product key, scrambled as the
// other scrambled settings are (twHlpSvc1/twHlpSvc2). An empty or missing
// "Data2" means that no password has been set, which keeps the start-up rule
// of the web server: a logon mode that needs a password refuses to start
// without one. The password itself is never stored, logged or shown; a logon
// hashes what the browser sent with the stored salt and compares the two
// hashes in constant time. It sits with the scrambled-value helpers so that
// the web server and the configuration utility share it without either
// linking the other.
#pragma once

#include <string>
#include <string_view>

namespace twrv::reg {

inline constexpr const char* kSupervisorPasswordValue = "Data2";
// Room for the stored hash: the scrambled form holds at most 128 characters.
inline constexpr size_t kSupervisorHashBufferSize = 129;

// A new salted hash of password ("$y$" yescrypt, or "$6$" SHA-512 where
// yescrypt is missing); "" when none could be made.
std::string HashSupervisorPassword(std::string_view password);

// True when password hashes to hash. A hash not in crypt(3) form (not
// beginning with "$") never matches.
bool VerifySupervisorPassword(std::string_view password, const std::string& hash);

// Reads "Data2" into hash ("" when not set); 1 when read or missing, 0 when
// the store or the scramble key cannot be used.
int ReadSupervisorPasswordHash(std::string& hash);

// Stores hash in "Data2"; 1 when stored.
int StoreSupervisorPasswordHash(const std::string& hash);

}  // namespace twrv::reg
