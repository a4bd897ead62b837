// The configuration status file and its counter.
#include "performance/config_status.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"

namespace twrv::performance {
namespace {

// Failed counters gather here as numbered title and reason pairs in memory, and one flush carries
// them to a section of the status file. The flush deletes, replaces or extends that section,
// depending on whether a clear came first and whether entries are waiting. The pending state is
// dropped only after a successful write, so a failed flush can be repeated.
constexpr const char* kFnStatus = "WriteConfigStatus";

std::string Counter(const CheckRecord& r, const char* lead) {
    std::string text = lead;
    text += "(Object: " + r.objectName + ", Counter: " + r.counterName +
            ", Parent: " + r.instanceParent + ", Name: " + r.instanceName +
            ", Index: " + std::to_string(r.instanceIndex) + ")";
    return text;
}

void LogWriteFailure(const std::string& path) {
    // Copied first because the logging call may change errno; call this straight after the file
    // operation that failed.
    const int err = errno;
    twRVLog_Write(2, 0, nullptr, kPerfModule, kFnStatus, "ssss",
                  "Unable to write the configuration status file ", path, ": ",
                  std::strerror(err));
}

}  // namespace

std::string ConfigStatusFilePath() {
    return platform::JoinPath(state::Settings().home, "twRVConfigStatus_PRF.err");
}

std::string AddFailureReason(const CheckRecord& r) {
    return Counter(r, "Error initialising the Performance Counter. The counter ") +
           " is currently unavaialble on this host";
}

std::string ReadFailureReason(const CheckRecord& r) {
    return Counter(r, "Information for the Performance Counter ") +
           " is currently unavaialble on this host";
}

void ConfigStatusBatch::Add(const CheckRecord& r, std::string_view reason) {
    // The number carries on across flushes: after three flushed entries the next is "Title4", and
    // after Clear it is "Title1" again.
    const std::string n = std::to_string(++counter_);
    // Both keys go in the same write, so the file never holds a title
    // without its reason.
    entries_.push_back({"Title" + n, r.displayName});
    entries_.push_back({"Reason" + n, std::string(reason)});
}

// Touches no file, and also drops entries that were added but not yet flushed.
void ConfigStatusBatch::Clear() {
    counter_ = 0;
    replace_ = true;
    entries_.clear();
}

int ConfigStatusBatch::Flush() {
    // A pending clear without entries is still work, since the old section has to go.
    if (!replace_ && entries_.empty()) return 1;
    // Held from the load to the write, so no other holder of this lock can change the file in
    // between.
    std::lock_guard<std::recursive_mutex> lock(state::Locks().sharedState);
    const std::string path = ConfigStatusFilePath();
    bool ok;
    if (replace_ && entries_.empty()) {
        ok = platform::ini::DeleteSection(path, kConfigStatusSection);  // a missing file is fine
    } else if (replace_) {
        ok = platform::ini::WriteSection(path, kConfigStatusSection, entries_);
    } else {
        platform::ini::Document doc;
        // A file that does not exist yet counts as an empty one; another load error stops here,
        // before anything is overwritten.
        ok = platform::ini::Load(path, doc) || errno == ENOENT;
        if (ok) {
            std::vector<platform::ini::Entry> all = doc.SectionEntries(kConfigStatusSection);
            all.insert(all.end(), entries_.begin(), entries_.end());
            ok = platform::ini::WriteSection(path, kConfigStatusSection, all);
        }
    }
    if (!ok) {
        LogWriteFailure(path);
        return 0;
    }
    replace_ = false;
    entries_.clear();
    return 1;
}

int WriteNoConfigValues() {
    std::lock_guard<std::recursive_mutex> lock(state::Locks().sharedState);
    const std::string path = ConfigStatusFilePath();
    if (!platform::ini::WriteString(path, kConfigStatusSection, "NoConfigValues", "1")) {
        LogWriteFailure(path);
        return 0;
    }
    return 1;
}

}  // namespace twrv::performance
