// The built-in service manager's files, shared by its manager side and the
// service side (which writes the status file the manager reads).
//
// Under ScmDir(), per service (KEY = the service name in lower case):
//   KEY.service   the record: name, display name, description, command,
//                 start type, delete-pending flag
//   KEY.pid       the launched process: pid and its start time
//   KEY.status    the status the service last reported (written by it)
//   KEY.lock      flock serialising start, stop, query and delete
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/scm/scm.h"

namespace twrv::platform::scm::builtin {

// Environment of a service the built-in manager starts.
inline constexpr const char* kEnvStatusFile = "TWRV_SCM_STATUS";
inline constexpr const char* kEnvServiceName = "TWRV_SCM_SERVICE";
inline constexpr const char* kEnvArgCount = "TWRV_SCM_ARGC";
inline constexpr const char* kEnvArgPrefix = "TWRV_SCM_ARG";  // 1, 2, ...

// "Key=Value" lines with "\\", "\n" and "\r" escaped in the values.
std::string FormatKeyValues(const std::map<std::string, std::string>& values);
std::map<std::string, std::string> ParseKeyValues(const std::string& text);

// The status file text for a status reported by process `pid`, and back.
std::string FormatStatus(const ServiceStatus& status, pid_t pid);
bool ParseStatus(const std::string& text, ServiceStatus& status, pid_t& pid);

}  // namespace twrv::platform::scm::builtin
