// Between the remote command page and its runner (not for other modules).
#pragma once

namespace twrv::web {

// Forgets a StopRemoteCommands (tests).
void ResetRemoteExecStopRequest();

}  // namespace twrv::web
