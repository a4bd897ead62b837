// Settings of the web server that are checked as they are read: a value
// out of range is clamped or replaced by the default with a level-2 line
// that names it, never used silently.
#pragma once

#include <string>

namespace twrv::web {

// Longest idle life of a web session, minutes (one day).
inline constexpr long kMaxWebSessionTimeout = 1440;

// "Port" of section "RavelinPerformance" of twRVWebServer.ini in the home
// directory: 80 when the key is missing or 0. A value that is not a port
// number (1 to 65535), a home directory that is not set and a file that
// cannot be read also give 80, each with a level-2 line.
long ReadWebServerPort(const std::string& home);

// "WebSessionTimeout", minutes: 5 when missing; 0 gives 1 and anything above
// kMaxWebSessionTimeout (a DWORD above 2^31 included) gives that, with a
// level-2 line.
long ReadWebSessionTimeout();

}  // namespace twrv::web
