// The component threads linked into this build of the monitor.
#include "service/service_main.h"

#include "alerts/alert_notification.h"
#include "console/console_message.h"
#include "console/console_requests.h"
#include "performance/perf_monitor.h"
#include "web/report_pages.h"
#include "web/web_request.h"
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
    alerts::ResetNotificationHooks();
    // Console requests on the web port, admitted by the web access list.
    web::InstallConsoleHandler(
        {console::CheckCompleteConsoleMessage,
         [](uint32_t* connection, const std::string& message, const std::string& address,
            int shutdownTimeout) {
             console::ServeConsoleRequest(connection, message, address, shutdownTimeout,
                                          [](const std::string& client) {
                                              return web::CheckWebAccessFromClient(
                                                         0, client.c_str()) == 1;
                                          });
         }});
    t.performanceCounter = [] { performance::PerformanceCounter(nullptr); };
    t.alertNotification = [] { alerts::AlertNotification(); };
    t.embeddedWebServer = [] { web::EmbeddedWebServer(); };
    t.shutDownWebListener = [] { return web::ShutDownWebListener(); };
}

}  // namespace twrv::service
