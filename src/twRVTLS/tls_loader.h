// The TLS layer loaded on first use (tls_loader.cpp): the calls of
// twRVTLS.h for a program that does not link OpenSSL. The first call that
// needs TLS loads the TLS module, twrv-tls.so, from the fixed place beside
// the program (lib/twrv/ beside the program's directory), never from a
// path of the environment or the working directory. A module that is
// missing, unusable or of another version is one level-1 log line; every TLS
// call then fails with kSetupFailed and a detail saying so, and the program
// goes on without TLS.
#pragma once

#include <string>

namespace twrv::tls {

// The module's path: "<prefix>/lib/twrv/twrv-tls.so" for the program
// "<prefix>/<dir>/<program>" (/usr/sbin/twRVPerf: /usr/lib/twrv/twrv-tls.so).
std::string ModulePath();

// Whether the module is loaded (false before the first TLS call).
bool ModuleLoaded();

// Tests: the module to load instead of the fixed one; only before the first
// TLS call of the process.
void SetModulePathForTests(const std::string& path);

}  // namespace twrv::tls
