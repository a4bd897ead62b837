// twRVPerf: the monitor service.
#include "service/service_control.h"

int main(int argc, char** argv) { return twrv::service::RunMonitor(argc, argv); }
