// twRVPerf: the monitor service.
#include "platform/memory.h"
#include "service/service_control.h"

int main(int argc, char** argv) {
    // Before the first thread, so every arena works under the limits.
    twrv::platform::SetAllocatorLimits();
    return twrv::service::RunMonitor(argc, argv);
}
