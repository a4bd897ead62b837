// The configuration status file and its counter: the checks whose counters
// could not be added or read, listed for the administrator (and pointed to
// by the configuration check page and the "cannot be performed" alert).
//
// The file is an initialisation file in the home directory,
// "twRVConfigStatus_PRF.err", section "Performance": "NoConfigValues" = "1"
// when there is nothing to monitor, or pairs "Title<N>" / "Reason<N>", N
// counting from 1 in the order the problems are found. The counter is the
// number of entries written since the section was last cleared. Every write
// is made under the shared state lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "performance/check_config.h"

namespace twrv::performance {

inline constexpr const char* kConfigStatusSection = "Performance";

// Home directory / "twRVConfigStatus" "_" "PRF" ".err".
std::string ConfigStatusFilePath();

// The reason texts, filled from the record's object, counter, parent and
// instance names and its instance index.
std::string AddFailureReason(const CheckRecord& r);
std::string ReadFailureReason(const CheckRecord& r);

// Adds 1 to the counter and writes "Title<N>" (the check's display name) and
// "Reason<N>". 1 when both were written, 0 (logged) otherwise.
int WriteConfigStatusEntry(uint32_t& statusCounter, const CheckRecord& r,
                           std::string_view reason);
// Writes "NoConfigValues" = "1". 1 when written, 0 (logged) otherwise.
int WriteNoConfigValues();
// Sets the counter to 0 and removes the section (the recheck of every sixth
// cycle). 1 when the section is gone, 0 (logged) otherwise.
int ClearConfigStatus(uint32_t& statusCounter);

}  // namespace twrv::performance
