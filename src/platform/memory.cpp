// Memory the allocator holds free, given back to the system.
#include "platform/memory.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace twrv::platform {
namespace {

// True when the administrator set the allocator's setting, as the variable of
// its own or as "glibc.malloc.NAME" in GLIBC_TUNABLES.
bool SetOutside(const char* variable, const char* tunable) {
    if (std::getenv(variable)) return true;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables && std::strstr(tunables, tunable);
}

}  // namespace

void SetAllocatorLimits() {
    if (!SetOutside("MALLOC_ARENA_MAX", "glibc.malloc.arena_max"))
        ::mallopt(M_ARENA_MAX, kAllocatorArenas);
    // Either threshold set turns glibc's raising of both off.
    if (!SetOutside("MALLOC_MMAP_THRESHOLD_", "glibc.malloc.mmap_threshold"))
        ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kAllocatorMmapThreshold));
    if (!SetOutside("MALLOC_TRIM_THRESHOLD_", "glibc.malloc.trim_threshold"))
        ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kAllocatorTrimThreshold));
    if (!SetOutside("MALLOC_TOP_PAD_", "glibc.malloc.top_pad"))
        ::mallopt(M_TOP_PAD, static_cast<int>(kAllocatorTopPad));
}

void ReleaseFreedMemory() { ::malloc_trim(0); }

}  // namespace twrv::platform
