// The component threads linked into this build of the monitor.
#include "service/service_main.h"

#include "alerts/alert_notification.h"
#include "alerts/delayed_notification.h"
#include "alerts/net_send.h"
#include "alerts/recipients.h"
#include "shared/summary.h"
#include "engine/alert_engine.h"
#include "performance/perf_monitor.h"
#include "web/remote_exec.h"
#include "web/report_pages.h"
#include "web/web_server.h"

namespace twrv::service {

ComponentTable& Components() {
    static ComponentTable table;
    return table;
}

void InstallDefaultComponents() {
    ComponentTable& t = Components();
    t = ComponentTable{};
    // The report pages and the recent-errors data file the notification
    // thread rebuilds after each pass.
    web::InstallReportPages();
    web::InstallRemoteExecPages();
    alerts::SetDefaultRecentErrorsBuilder([] { return web::BuildHTMLErrorFile(); });
    alerts::SetDefaultAlertEngine(engine::RunAlertEngineScripts);
    alerts::ResetNotificationHooks();
    t.performanceCounter = [] { performance::PerformanceCounter(nullptr); };
    t.alertNotification = [] { alerts::AlertNotification(); };
    t.delayedAlertNotification = [] { alerts::DelayedAlertNotification(); };
    t.wantDelayedAlertNotification = [] {
        std::string list;
        return alerts::BuildRecipientList(alerts::kAllLevelsMask, alerts::kChannelEMail, list,
                                          alerts::kRecipientListSize) > 0;
    };
    t.summarySender = [] { shared::CheckForSummary(); };
    t.wantSummarySender = [] {
        std::string list;
        return shared::BuildSummaryRecipientList(list, alerts::kRecipientListSize) > 0;
    };
    performance::SetMonitoringFailureNotice(
        [](const std::string& reason) { alerts::NotifyMonitoringFailure(reason); });
    t.embeddedWebServer = [] { web::EmbeddedWebServer(); };
    // Remote commands still waiting end at once rather than holding the
    // web server's shut-down.
    t.shutDownWebListener = [] {
        web::StopRemoteCommands();
        return web::ShutDownWebListener();
    };
}

}  // namespace twrv::service
