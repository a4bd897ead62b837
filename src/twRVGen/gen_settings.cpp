// The sources of the performance data, read from the settings store.
#include <string>

#include "twRVGen/twRVGen.h"
#include "twRVREG/twRVREG.h"

namespace {

void ReadPath(const std::string& key, const char* name, std::string& value) {
    std::string text;
    // Paths are at most 260 characters, as everywhere in the settings.
    if (twRVREG_ReadText(key.c_str(), name, text, 261, nullptr) == kRegOk && !text.empty())
        value = text;
}

}  // namespace

GenSources twRVGen_LoadSettings() {
    GenSources sources = twRVGen_GetSources();
    const std::string key = std::string(kProductKey) + "\\" + kGenSettingsSubKey;
    ReadPath(key, kGenProcRootValue, sources.procRoot);
    ReadPath(key, kGenFailedLogonValue, sources.failedLogonFile);
    ReadPath(key, kGenAuthLogValue, sources.authLogFile);
    ReadPath(key, kGenKernelLogValue, sources.kernelLogFile);
    twRVGen_SetSources(sources);
    return sources;
}
