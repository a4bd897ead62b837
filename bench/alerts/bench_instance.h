// A fresh instance root for an alerts benchmark: its own settings store,
// data directory and log file, removed when the benchmark is done.
#pragma once

#include <filesystem>
#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"

namespace twrv::bench {

class BenchInstance {
public:
    explicit BenchInstance(const char* name) {
        std::string tmpl = std::string("/tmp/twrv_bench_") + name + "_XXXXXX";
        dir_ = mkdtemp(tmpl.data()) ? tmpl : "";
        setenv("TWRV_ROOT", dir_.c_str(), 1);
        platform::MakeDirs(dir_ + "/etc/twrv");
        platform::MakeDirs(dir_ + "/data");
        log::SetSyslogEnabled(false);
        twRVLog_SetFile((dir_ + "/bench.log").c_str());
        state::ResetMonitorState();
        state::Settings().dataDir = dir_ + "/data";
        state::Settings().computerName = "bench";
    }
    ~BenchInstance() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        unsetenv("TWRV_ROOT");
    }
    BenchInstance(const BenchInstance&) = delete;
    BenchInstance& operator=(const BenchInstance&) = delete;

    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

}  // namespace twrv::bench
