// Locations of one installed instance.
//
// TWRV_ROOT (environment, default "/") is the root of an instance; every
// default location lives under it, so a test, the README's local run and a
// system install differ only in that variable. Read on every call, so a test
// may point it elsewhere with setenv before touching a module.
#pragma once

#include <string>

namespace twrv::platform {

// The instance root without a trailing slash ("" for "/").
std::string InstanceRoot();
// Joins the instance root and a relative path ("etc/twrv/registry.reg").
std::string UnderRoot(const std::string& relative);

std::string RegistryFilePath();   // etc/twrv/registry.reg (or TWRV_REGISTRY)
std::string ScrambleKeyPath();    // etc/twrv/scramble.key
std::string DefaultHomeDir();     // var/lib/twrv
std::string DefaultDataDir();     // var/lib/twrv/data
std::string DefaultHtmlDir();     // var/lib/twrv/html
std::string DefaultImagesDir();   // usr/share/twrv/images
std::string LogDir();             // var/log/twrv
std::string ScmDir();             // var/lib/twrv/scm (built-in service manager)

// Joins a directory and a name with exactly one "/".
std::string JoinPath(const std::string& dir, const std::string& name);

// The regular file that name reaches inside dir, with every symbolic link
// resolved: true with its real path when it exists and lies inside dir (which
// must itself be a resolved path, as realpath(3) gives it), false when it is
// missing, not a regular file, or leads outside dir.
bool ResolveFileInside(const std::string& resolvedDir, const std::string& name, std::string& path);

// Creates a directory and its parents (mode 0755); true when it exists after.
bool MakeDirs(const std::string& dir);

}  // namespace twrv::platform
