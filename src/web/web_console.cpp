// The console path of a worker; see web_console.h.
#include "web/web_console.h"

#include "console/console_message.h"
#include "console/console_requests.h"
#include "web/web_request.h"
#include "web/web_server.h"

namespace twrv::web {

void InstallConsoleProtocol() {
    InstallConsoleHandler(
        {console::CheckCompleteConsoleMessage,
         [](uint32_t* connection, const std::string& message, const std::string& address,
            int shutdownTimeout) {
             console::ServeConsoleRequest(connection, message, address, shutdownTimeout,
                                          [](const std::string& client) {
                                              return CheckWebAccessFromClient(0, client.c_str()) ==
                                                     1;
                                          });
         }});
}

}  // namespace twrv::web
