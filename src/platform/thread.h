// Detached threads with a chosen stack size, which std::thread cannot give.
//
// The stack size matters for threads started at a high rate: the C library
// keeps the stacks of ended threads (about 40 MB of them) and hands them to
// new threads, so with stacks well below the default 8 MB a new thread
// reuses a cached stack instead of mapping one and unmapping it at its end.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace twrv::platform {

namespace detail {
// pthread_create with a stack size, detached; false when it fails.
bool StartRawDetachedThread(std::size_t stackBytes, void* (*entry)(void*), void* arg);

template <typename Fn>
void* RunOwned(void* arg) {
    std::unique_ptr<Fn> fn(static_cast<Fn*>(arg));
    try {
        (*fn)();
    } catch (...) {
        // Nothing may leave a thread; the callable logs its own failures.
    }
    return nullptr;
}
}  // namespace detail

// Runs fn (moved into the thread, so it may own move-only state) on a new
// detached thread with a stack of stackBytes (rounded up to the page size;
// at least the system's minimum). False when the thread cannot be created;
// fn is then destroyed without having run.
template <typename F>
bool StartDetachedThread(std::size_t stackBytes, F&& fn) {
    using Fn = std::decay_t<F>;
    auto owned = std::make_unique<Fn>(std::forward<F>(fn));
    if (!detail::StartRawDetachedThread(stackBytes, &detail::RunOwned<Fn>, owned.get()))
        return false;
    (void)owned.release();  // the thread owns it now
    return true;
}

}  // namespace twrv::platform
