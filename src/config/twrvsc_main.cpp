// twrvsc: the service calls of the configuration utility, run on a remote
// server over the remote transport (see service_controller.h).
#include "config/service_controller.h"

int main(int argc, char** argv) { return twrv::config::RunServiceTool(argc, argv); }
