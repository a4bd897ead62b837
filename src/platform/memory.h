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

#include <cstddef>
#include <cstdint>

namespace twrv::platform {

// How often the running service gives freed memory back.
inline constexpr uint32_t kReleaseFreedMemoryEveryMs = 30000;

// The allocator's limits the service sets before its first thread starts.
inline constexpr int kAllocatorArenas = 8;
inline constexpr size_t kAllocatorMmapThreshold = 128 * 1024;
inline constexpr size_t kAllocatorTrimThreshold = 64 * 1024;
inline constexpr size_t kAllocatorTopPad = 16 * 1024;

// Sets the service's allocator limits; call first in main, before any thread.
//
// Arenas: every web worker is a thread of its own; without a limit busy
// threads get up to eight arenas per processor, megabytes under load. Eight
// keep the workers from queueing on the allocator's locks (with two, a loaded
// web server answered a third fewer pages) for well under a megabyte.
//
// Thresholds: glibc raises its mmap threshold to the largest mmapped block
// freed (up to 32 MiB) and its trim threshold to twice that. One large page
// (the status page with two thousand custom counters is some 700 KiB) thus
// lets each arena keep megabytes free at its top; and malloc_trim returns a
// thread arena's free pages inside the heap but never its top. Fixed, a
// block of 128 KiB or more (glibc's own starting value) is mapped for itself
// and unmapped when freed, and an arena's free top beyond 64 KiB goes back at
// the next large free down to 16 KiB (glibc keeps 128 KiB of pad, which
// every worker's arena held resident): a large page costs one mmap and
// munmap more, and what it used leaves with it.
//
// An administrator's MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_,
// MALLOC_TRIM_THRESHOLD_, MALLOC_TOP_PAD_ (or the same in GLIBC_TUNABLES)
// wins over the matching setting.
void SetAllocatorLimits();

// malloc_trim(0): every arena's free pages go back to the system (the
// allocator keeps the address space). Costs a walk of the free lists, some
// tens of microseconds on the monitor's heap; nothing is moved.
void ReleaseFreedMemory();

}  // namespace twrv::platform
