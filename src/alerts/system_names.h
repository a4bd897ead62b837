// The operating-system texts the alert channels show come from the platform
// layer (the console registration uses the same ones); the alert modules
// keep their own names for them.
#pragma once

#include "platform/system_names.h"

namespace twrv::alerts {

using platform::kSystemTextMax;
using platform::OsNameText;
using platform::PrettyNameFromOsRelease;
using platform::ServicePackText;
using platform::SetSystemInfoSource;
using platform::SystemInfoSource;

}  // namespace twrv::alerts
