// The systemd backend's pieces that tests reach without a running systemd:
// the unit text, the command seam in front of systemctl, and the sd_notify
// datagrams of the service side.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/scm/scm.h"

namespace twrv::platform::scm::systemd {

// Where units are written: etc/systemd/system under the instance root.
std::string UnitDirectory();
// The unit file of a service: UnitDirectory()/NAME.service.
std::string UnitPath(const std::string& serviceName);

// The unit text for a service (Type=notify, Description from the display
// name, ExecStart the program path).
std::string UnitText(const ServiceConfig& config);

// Runs a command (argv[0] is "systemctl") and returns its exit status, or -1
// when it could not be run; output receives its standard output. Tests
// install their own to record the commands instead of running them.
using CommandRunner =
    std::function<int(const std::vector<std::string>& argv, std::string& output)>;
// nullptr restores the real runner.
void SetCommandRunner(CommandRunner runner);

// The sd_notify message for a status report ("READY=1", "STOPPING=1",
// "STATUS=...", "EXTEND_TIMEOUT_USEC=..." lines).
std::string NotifyMessage(const ServiceStatus& status);

// Sends one datagram to a notify socket: an absolute path, or "@name" for
// an abstract socket. Sets the last error on failure.
bool SendNotify(const std::string& socketAddress, const std::string& message);

}  // namespace twrv::platform::scm::systemd
