// The component threads linked into this build of the monitor.
#include "service/service_main.h"

#include "alerts/alert_notification.h"
#include "performance/perf_monitor.h"
#include "web/web_server.h"

namespace twrv::service {

ComponentTable& Components() {
    static ComponentTable table;
    return table;
}

void InstallDefaultComponents() {
    ComponentTable& t = Components();
    t = ComponentTable{};
    t.performanceCounter = [] { performance::PerformanceCounter(nullptr); };
    t.alertNotification = [] { alerts::AlertNotification(); };
    t.embeddedWebServer = [] { web::EmbeddedWebServer(); };
    t.shutDownWebListener = [] { return web::ShutDownWebListener(); };
}

}  // namespace twrv::service
