#include "platform/system_library.h"

#include <dlfcn.h>

namespace twrv::platform {

bool SystemLibrary::Open(std::string* why) {
    if (handle_) return true;
    // A bare soname: the system's library directories, as at start.
    handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle_) return true;
    const char* e = ::dlerror();
    if (why) *why = e ? e : std::string(soname_) + ": dlopen failed";
    return false;
}

void* SystemLibrary::Symbol(const char* name, std::string* why) {
    if (!handle_ && !Open(why)) return nullptr;
    // An object of the global scope first (the program's own preloads), as
    // the link at start would have bound, then the library itself.
    void* p = ::dlsym(RTLD_DEFAULT, name);
    if (!p) p = ::dlsym(handle_, name);
    if (!p && why) *why = std::string(soname_) + " has no " + name;
    return p;
}

}  // namespace twrv::platform
