// twRVPerf: the monitor service.
#include <cstdlib>
#include <malloc.h>

#include "service/service_control.h"

int main(int argc, char** argv) {
    // Every web worker is a thread of its own; without a limit the allocator
    // gives busy threads arenas of their own, which under load costs the
    // monitor megabytes of resident memory for no gain in speed.
    // An administrator's MALLOC_ARENA_MAX still wins.
    if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 2);
    return twrv::service::RunMonitor(argc, argv);
}
