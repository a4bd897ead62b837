// twRVPerf: the monitor service.
#include <cstdlib>
#include <malloc.h>

#include "service/service_control.h"

int main(int argc, char** argv) {
    // Every web worker is a thread of its own; without a limit the allocator
    // gives busy threads up to eight arenas per processor, which under load
    // costs the monitor megabytes of resident memory. Eight arenas keep the
    // workers from queueing on the allocator's locks (with two, a loaded web
    // server answered a third fewer pages) for well under a megabyte.
    // An administrator's MALLOC_ARENA_MAX still wins.
    if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 8);
    return twrv::service::RunMonitor(argc, argv);
}
