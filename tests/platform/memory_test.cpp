// The service's allocator limits: what a thread's large page used leaves its
// arena once freed, instead of staying resident at the arena's top (glibc's
// own thresholds, raised by the first large block freed, keep megabytes).
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <thread>
#include <vector>

namespace platform = twrv::platform;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;  // the sanitizer's allocator has no arenas
#else
constexpr bool kOwnAllocator = false;
#endif

size_t ArenaBytes() { return ::mallinfo2().arena; }

// What a worker does for one large page: the answer grows through blocks
// past the mmap threshold, then the page's pieces come from the arena.
void LargePageOnAThread() {
    std::thread([] {
        {
            auto big = std::make_unique<char[]>(4u << 20);
            std::memset(big.get(), 1, 4u << 20);
        }
        std::vector<std::unique_ptr<char[]>> pieces;
        for (int i = 0; i < 24; ++i) {
            pieces.push_back(std::make_unique<char[]>(100u << 10));
            std::memset(pieces.back().get(), 1, 100u << 10);
        }
    }).join();
}

TEST(AllocatorLimits, ThreadArenaKeepsNothingOfALargePage) {
    if (kOwnAllocator) GTEST_SKIP() << "not glibc's allocator";
    for (const char* v : {"MALLOC_ARENA_MAX", "MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_",
                          "MALLOC_TOP_PAD_", "GLIBC_TUNABLES"})
        ::unsetenv(v);
    platform::SetAllocatorLimits();
    const size_t before = ArenaBytes();
    LargePageOnAThread();
    platform::ReleaseFreedMemory();
    // The pieces (2.4 MiB) are gone; with glibc's raised thresholds the
    // thread's arena would keep them all.
    EXPECT_LT(ArenaBytes(), before + (256u << 10)) << "before " << before;
}

}  // namespace
