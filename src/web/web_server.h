// The embedded web server's front door: the web server thread, which reads
// the server's settings, listens on the port and runs the event loop that
// owns every connection (web_loop.h), and its shut-down.
//
// The settings, counts and seams of a run are in web_run_types.h, the
// client access list check in web_access.h; both come with this header.
#pragma once

#include "web/web_access.h"
#include "web/web_run_types.h"

namespace twrv::web {

// The web server thread (component table entry embeddedWebServer).
void EmbeddedWebServer();
// Shuts the listener down so that its accept returns; true when a listener
// was open (component table entry shutDownWebListener). Safe from any thread
// at any time, also before the listener exists: it is then not opened.
bool ShutDownWebListener();

// Connections the current run holds (0 when no run); for tests.
int ActiveWebWorkers();
// Whole requests in the workers' hands (0 when no run); for tests.
int WebRequestsInProgress();
// True while the listener accepts connections (tests wait for it).
bool WebServerListening();

// Puts the process-wide state of the server back (tests): the stop request,
// the one-off warning flag, the access list cache and the retry settings.
void ResetWebServerState();

}  // namespace twrv::web
