// The configuration status file and its counter.
#include "performance/config_status.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/ini.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"

namespace twrv::performance {
namespace {

constexpr const char* kFnStatus = "WriteConfigStatus";

std::string Counter(const CheckRecord& r, const char* lead) {
    std::string text = lead;
    text += "(Object: " + r.objectName + ", Counter: " + r.counterName +
            ", Parent: " + r.instanceParent + ", Name: " + r.instanceName +
            ", Index: " + std::to_string(r.instanceIndex) + ")";
    return text;
}

void LogWriteFailure(const std::string& path) {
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

int WriteConfigStatusEntry(uint32_t& statusCounter, const CheckRecord& r,
                           std::string_view reason) {
    std::lock_guard<std::recursive_mutex> lock(state::Locks().sharedState);
    const std::string path = ConfigStatusFilePath();
    const std::string n = std::to_string(++statusCounter);
    // One write for both keys, so the file never holds a title without its reason.
    platform::ini::Document doc;
    if (!platform::ini::Load(path, doc) && errno != ENOENT) {
        LogWriteFailure(path);
        return 0;
    }
    std::vector<platform::ini::Entry> entries = doc.SectionEntries(kConfigStatusSection);
    entries.push_back({"Title" + n, r.displayName});
    entries.push_back({"Reason" + n, std::string(reason)});
    if (!platform::ini::WriteSection(path, kConfigStatusSection, entries)) {
        LogWriteFailure(path);
        return 0;
    }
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

int ClearConfigStatus(uint32_t& statusCounter) {
    std::lock_guard<std::recursive_mutex> lock(state::Locks().sharedState);
    statusCounter = 0;
    const std::string path = ConfigStatusFilePath();
    if (!platform::ini::DeleteSection(path, kConfigStatusSection)) {  // a missing file is fine
        LogWriteFailure(path);
        return 0;
    }
    return 1;
}

}  // namespace twrv::performance
