// Names of this machine.
#pragma once

#include <string>

namespace twrv::platform {

// The host name up to its first dot ("" when it cannot be read).
std::string ComputerName();

}  // namespace twrv::platform
