// Console requests on the web port: the console protocol's completeness test
// and request handling, admitted by the web access list.
#pragma once

namespace twrv::web {

// Installs the console protocol as the worker's console path. Call before
// the web server thread starts.
void InstallConsoleProtocol();

}  // namespace twrv::web
