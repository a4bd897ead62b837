// The client access list: which client addresses the web server serves.
// The list is read from the settings store once and cached until released.
#pragma once

namespace twrv::web {

// Mode 0: 1 when the client address may be served, 0 when not. Mode 1:
// releases the cached access list, result 0.
int CheckWebAccessFromClient(int mode, const char* clientAddress);

}  // namespace twrv::web
