// Memory the allocator holds free, given back to the system.
//
// glibc keeps what the threads free: the top of each arena is returned only
// past a threshold that grows with the largest block freed, and pages in the
// middle of an arena stay resident until malloc_trim asks for them. After the
// start (the settings store parsed and copied, the checks loaded) and after
// a burst of web or TLS work the monitor would otherwise keep tens of
// megabytes it no longer uses. The main thread of the service calls this at
// the end of the start and then at a fixed interval while it runs.
#pragma once

#include <cstdint>

namespace twrv::platform {

// How often the running service gives freed memory back.
inline constexpr uint32_t kReleaseFreedMemoryEveryMs = 30000;

// malloc_trim(0): every arena's free pages go back to the system (the
// allocator keeps the address space). Costs a walk of the free lists, some
// tens of microseconds on the monitor's heap; nothing is moved.
void ReleaseFreedMemory();

}  // namespace twrv::platform
