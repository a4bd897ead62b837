// Inbound console requests: decoding and answering one request, and the
// worker's console path on an accepted connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace twrv::console {

// The version every registration answer carries.
inline constexpr const char* kMonitorVersion = "4.3";

// What the web server's settings let a console ask for.
struct ConsoleRequestPolicy {
    // Whether GETFILE is served. A console request carries no logon, so
    // while every report needs the supervisor's logon ("WebSessionLogon" 1)
    // the web server refuses files unless "ConsoleFileRequestsWithLogon" is
    // 1; a refused request is answered with access denied (14).
    bool fileRequests = false;
};

// Decodes one complete request from clientAddress. 1 with the whole answer
// message (code and body), its code, the path of a file to send after it
// (answer 18) and the request number; 0 when the request is dropped without
// answer (it was logged).
int ProcessConsoleMessage(std::string_view message, const std::string& clientAddress,
                          std::string& answer, int& answerCode, std::string& filePath,
                          int& requestNumber, const ConsoleRequestPolicy& policy);

// The operating-system text of a registration: the OS name, and the service
// pack in brackets when there is one.
std::string OperatingSystemText();
// "%d day(s), %d hour(s), %d mins(s), %d sec(s)" of the machine's up time.
std::string RunningTimeText();

// Whether the web access list admits an address (the web server's check).
using AccessCheck = std::function<bool(const std::string& clientAddress)>;

// Serves one complete console request on an accepted connection: the access
// check (answer 14 when refused), the answer, the activity lines after a
// run-time registration, the file after answer 18, then the graceful close
// with the given limit. The caller has checked that console support is on.
void ServeConsoleRequest(uint32_t* connection, const std::string& message,
                         const std::string& clientAddress, int shutdownTimeout,
                         const AccessCheck& admitted, const ConsoleRequestPolicy& policy);

// Forgets the rate-limited log lines of the decoder (tests; part of
// ResetConsoleRegistry).
void ResetConsoleRequestLog();

}  // namespace twrv::console
