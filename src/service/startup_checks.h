// Checks of the start-up that protect the instance and tell the
// administrator what is wrong: one monitor per instance, and settings stored
// in a form the monitor does not use.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace twrv::service {

// The name of the instance lock in the home directory.
inline constexpr const char* kInstanceLockFile = "twRVPerf.lock";

// Takes the instance lock (an flock on kInstanceLockFile in the home
// directory, created if missing) and writes this process's id into it. On
// success the descriptor, which holds the lock, is moved into `held`; when
// another monitor holds it, or it cannot be had, `problem` is the message the
// start-up fails with.
bool LockInstance(const std::string& home, platform::UniqueFd& held, std::string& problem);

// Logs a level-2 line (shown on the trace console) when no administrator
// and no alert-engine entry would receive an alert of any level, so that a
// new installation does not look as if it notified someone.
void WarnIfNobodyReceivesAlerts();

// Logs a level-2 line when "LogLevel" is stored as text, which the monitor
// does not use (the level stays 3).
void WarnIfLogLevelIsText();

}  // namespace twrv::service
