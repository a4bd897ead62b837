// Running the utility's remote commands.
#include "config/remote_run.h"

#include <cerrno>
#include <cstdlib>

namespace twrv::config {

reg::CommandResult RunOnServer(const std::string& host, const std::vector<std::string>& words,
                               int timeoutMs) {
    std::string clean;
    if (!reg::CleanRemoteHost(host, clean)) {
        reg::CommandResult r;
        r.spawnError = EINVAL;
        return r;
    }
    const char* prefix = std::getenv("TWRV_REMOTE_SHELL");
    std::vector<std::string> argv =
        reg::SplitWords(prefix && *prefix ? prefix : "ssh -o BatchMode=yes");
    argv.push_back(clean);
    argv.insert(argv.end(), words.begin(), words.end());
    return reg::RunCommand(argv, "", timeoutMs);
}

std::string RemoteServiceTool() {
    const char* tool = std::getenv("TWRV_REMOTE_TWRVSC");
    return tool && *tool ? tool : "twrvsc";
}

}  // namespace twrv::config
