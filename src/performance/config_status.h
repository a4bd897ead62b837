// The configuration status file and its counter: the checks whose counters
// could not be added or read, listed for the administrator (and pointed to
// by the configuration check page and the "cannot be performed" alert).
//
// The file is an initialisation file in the home directory,
// "twRVConfigStatus_PRF.err", section "Performance": "NoConfigValues" = "1"
// when there is nothing to monitor, or pairs "Title<N>" / "Reason<N>", N
// counting from 1 in the order the problems are found. The counter is the
// number of entries found since the section was last cleared. Every write
// is made under the shared state lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "performance/check_config.h"
#include "platform/ini.h"

namespace twrv::performance {

inline constexpr const char* kConfigStatusSection = "Performance";

// Home directory / "twRVConfigStatus" "_" "PRF" ".err".
std::string ConfigStatusFilePath();

// The reason texts, filled from the record's object, counter, parent and
// instance names and its instance index.
std::string AddFailureReason(const CheckRecord& r);
std::string ReadFailureReason(const CheckRecord& r);

// The entries found in one step of the performance counter thread (the
// start, a sampling cycle with the recheck before it), written to the file
// together: one read and one write of the file per step instead of one for
// each entry (36 unavailable counters made 73 rewrites of the file in 4 s).
// Readers see the entries of a step once the step ends. Owned by the thread.
class ConfigStatusBatch {
public:
    // The configuration status counter: the entries found since the section
    // was last cleared (set to 0 by PerformanceCounter_Config at the start).
    uint32_t& Counter() { return counter_; }
    // Adds 1 to the counter and keeps "Title<N>" (the check's display name)
    // and "Reason<N>" for the next Flush.
    void Add(const CheckRecord& r, std::string_view reason);
    // Sets the counter to 0; the next Flush replaces the section with the
    // entries added from now on, or removes it when there are none (the
    // recheck of every sixth cycle).
    void Clear();
    // Writes what was added or cleared since the last Flush; nothing when
    // nothing was. 1 when written (or nothing to write), 0 (logged) when the
    // file could not be read or written: the entries are then kept and go
    // with the next Flush, so none is lost while the disk is full.
    int Flush();

private:
    uint32_t counter_ = 0;
    bool replace_ = false;
    std::vector<platform::ini::Entry> entries_;
};

// Writes "NoConfigValues" = "1". 1 when written, 0 (logged) otherwise.
int WriteNoConfigValues();

}  // namespace twrv::performance
