// twRVPerf: the monitor service.
#include <malloc.h>

#include "service/service_control.h"

int main(int argc, char** argv) {
    // Every web worker is a thread of its own; without a limit the allocator
    // gives busy threads arenas of their own, which under load costs the
    // monitor megabytes of resident memory for no gain in speed.
    mallopt(M_ARENA_MAX, 2);
    return twrv::service::RunMonitor(argc, argv);
}
