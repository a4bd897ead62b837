/*
 * Starts one detached thread through a pthread attribute object that carries the stack size, and
 * turns a failure of any step into false.
 */
#include "platform/thread.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

namespace twrv::platform::detail {

bool StartRawDetachedThread(std::size_t stackBytes, void* (*entry)(void*), void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
    const std::size_t minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    std::size_t size = stackBytes < minimum ? minimum : stackBytes;
    // Rounds up to whole pages: with 4096-byte pages, 200000 becomes 49 pages or 200704 bytes.
    size = (size + pageSize - 1) / pageSize * pageSize;
    bool ok = pthread_attr_setstacksize(&attr, size) == 0 &&
              pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
    pthread_t thread;
    ok = ok && pthread_create(&thread, &attr, entry, arg) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

}  // namespace twrv::platform::detail
