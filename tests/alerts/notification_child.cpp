// Child process of the kill tests: raises alerts or drains the unsent list in
// a fresh process, and can end itself with SIGKILL at a chosen step of the
// list rewrite, the way a crash would.
//
//   notification_child raise N       raise N alerts, then SIGKILL before any dispatch
//   notification_child drain K       drain the list; SIGKILL at the K-th rewrite step
//                                    (0: never); deliveries are appended to
//                                    $TWRV_ROOT/deliveries, one line per record
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "alerts/alert_notification.h"
#include "alerts/alert_records.h"
#include "platform/ini.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"

using namespace twrv;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    const long n = std::atol(argv[2]);
    const char* root = std::getenv("TWRV_ROOT");
    if (!root) return 2;
    log::SetSyslogEnabled(false);
    state::Settings().dataDir = std::string(root) + "/data";
    state::Settings().computerName = "child";

    if (mode == "raise") {
        for (long i = 1; i <= n; ++i) {
            alerts::NotifyError(8, 1, 0, "T", "S", "alert " + std::to_string(i));
        }
        std::raise(SIGKILL);
    }
    if (mode != "drain") return 2;

    const std::string deliveries = std::string(root) + "/deliveries";
    alerts::NotificationHooks hooks;
    // The alert data file channel stands for every channel: one line per
    // delivery, written whole with one O_APPEND write.
    hooks.channels[2].call = [deliveries](const std::string& record) {
        const std::string line =
            platform::ini::GetString(record, "Default", "Message", "N/A") + "\n";
        const int fd = ::open(deliveries.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return 0;
        const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        return ok ? 1 : 0;
    };
    long step = 0;
    hooks.onRewriteStep = [&step, n](std::string_view) {
        if (++step == n) std::raise(SIGKILL);
        return true;
    };
    alerts::SetNotificationHooks(std::move(hooks));
    alerts::LoadDeliveredMarker();
    return alerts::RunNotificationPass(false) == alerts::PassResult::kDrained ? 0 : 1;
}
