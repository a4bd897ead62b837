// Runs a command on the selected remote server over the settings store's
// transport: the command prefix (TWRV_REMOTE_SHELL, default
// "ssh -o BatchMode=yes"), the checked host, then fixed words. Nothing goes
// through a local shell.
#pragma once

#include <string>
#include <vector>

#include "twRVREG/reg_remote.h"

namespace twrv::config {

// exitCode -1 and spawnError EINVAL when the host cannot be used.
reg::CommandResult RunOnServer(const std::string& host, const std::vector<std::string>& words,
                               int timeoutMs = 60000);

// The tool of the utility run there (TWRV_REMOTE_TWRVSC, default "twrvsc").
std::string RemoteServiceTool();

}  // namespace twrv::config
