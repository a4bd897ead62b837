// Memory the allocator holds free, given back to the system.
#include "platform/memory.h"

#include <malloc.h>

namespace twrv::platform {

void ReleaseFreedMemory() { ::malloc_trim(0); }

}  // namespace twrv::platform
