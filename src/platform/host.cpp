/*
 * Shortens the system's host name to its first label, through a zeroed buffer that keeps a
 * terminator.
 */
#include "platform/host.h"

#include <unistd.h>

namespace twrv::platform {

std::string ComputerName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "";
    std::string name(buf);
    const auto dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

}  // namespace twrv::platform
