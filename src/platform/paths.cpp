// Locations of one installed instance; see paths.h.
#include "platform/paths.h"

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

namespace twrv::platform {

std::string InstanceRoot() {
    const char* env = std::getenv("TWRV_ROOT");
    // A variable set to nothing counts as unset.
    std::string root = (env && *env) ? env : "/";
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

// Leading slashes are dropped because the "/" is added here. With the root "/", InstanceRoot gives
// "" and "etc/twrv" becomes "/etc/twrv".
std::string UnderRoot(const std::string& relative) {
    std::string rel = relative;
    while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
    return InstanceRoot() + "/" + rel;
}

std::string RegistryFilePath() {
    // This value is returned as it stands, not placed under the instance root.
    const char* env = std::getenv("TWRV_REGISTRY");
    if (env && *env) return env;
    return UnderRoot("etc/twrv/registry.reg");
}
std::string ScrambleKeyPath() { return UnderRoot("etc/twrv/scramble.key"); }
std::string DefaultHomeDir() { return UnderRoot("var/lib/twrv"); }
std::string DefaultDataDir() { return UnderRoot("var/lib/twrv/data"); }
std::string DefaultHtmlDir() { return UnderRoot("var/lib/twrv/html"); }
std::string DefaultImagesDir() { return UnderRoot("usr/share/twrv/images"); }
std::string LogDir() { return UnderRoot("var/log/twrv"); }
std::string ScmDir() { return UnderRoot("var/lib/twrv/scm"); }

std::string JoinPath(const std::string& dir, const std::string& name) {
    // An empty dir leaves name untouched, its leading slashes included.
    if (dir.empty()) return name;
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    std::string n = name;
    while (!n.empty() && n.front() == '/') n.erase(n.begin());
    // The loop above keeps the last slash of a root directory, which would otherwise be doubled:
    // "/" and "a" give "/a".
    if (d == "/") return "/" + n;
    return d + "/" + n;
}

// path is written only on success.
bool ResolveFileInside(const std::string& resolvedDir, const std::string& name, std::string& path) {
    if (resolvedDir.empty()) return false;
    char full[PATH_MAX];
    if (!::realpath(JoinPath(resolvedDir, name).c_str(), full)) return false;
    // The closing slash makes the prefix test stop at a whole directory name: "/srv/html" must not
    // accept "/srv/html2/x".
    const std::string base = resolvedDir + (resolvedDir == "/" ? "" : "/");
    if (std::string_view(full).substr(0, base.size()) != base) return false;
    struct stat st {};
    if (::stat(full, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    path = full;
    return true;
}

bool MakeDirs(const std::string& dir) {
    if (dir.empty()) return false;
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::string::size_type pos = 0;
    while (true) {
        // Searching from pos + 1 steps over a leading slash, so "/a/b" creates "/a" and then
        // "/a/b".
        pos = dir.find('/', pos + 1);
        std::string part = dir.substr(0, pos);
        if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) break;
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so the result rests on this
    // last look.
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace twrv::platform
