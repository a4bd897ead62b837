// The component threads linked into this build of the monitor.
#include "service/service_main.h"

#include "alerts/alert_notification.h"
#include "engine/alert_engine.h"
#include "performance/perf_monitor.h"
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
    alerts::SetDefaultRecentErrorsBuilder([] { return web::BuildHTMLErrorFile(); });
    alerts::SetDefaultAlertEngine(engine::RunAlertEngineScripts);
    alerts::ResetNotificationHooks();
    t.performanceCounter = [] { performance::PerformanceCounter(nullptr); };
    t.alertNotification = [] { alerts::AlertNotification(); };
    t.embeddedWebServer = [] { web::EmbeddedWebServer(); };
    t.shutDownWebListener = [] { return web::ShutDownWebListener(); };
}

}  // namespace twrv::service
