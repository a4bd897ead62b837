// The run types of the web server: its settings, one run's counts, the
// waits and limits tests shorten, and the names it logs and reads its
// settings under. Every part of the web server (the thread, the event loop,
// the request handling, the settings page) shares them; this header
// includes nothing else of the web server, so none of those parts needs the
// web server thread's header for them.
//
// One run of the web server thread owns a WebServerRun: its settings and
// its counts. The run is shared with the workers of its pool, so a worker
// still building a page after the thread has given up waiting for it never
// reaches freed settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace twrv::web {

inline constexpr const char* kWebModule = "twRVWebSvr";
inline constexpr const char* kWebServerIni = "twRVWebServer.ini";
inline constexpr const char* kWebServerIniSection = "RavelinPerformance";
inline constexpr const char* kWebAccessKey =
    "Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion\\WebAccess";

// Settings read once at the start of the web server thread.
struct WebServerConfig {
    long port = 80;
    long maxThreads = 50;       // "MaxWebServerThreads", 1..255
    long sessionTimeout = 5;    // "WebSessionTimeout", minutes
    long enableRExec = 0;       // "EnableRExecSessions"
    long rexecTimeout = 5;      // "RExecSessionTimeout" (read, unused)
    long logonMode = 1;         // "WebSessionLogon": 1, 2 (any other value) or 3
    // "ConsoleFileRequestsWithLogon": 1 lets consoles fetch files while
    // every report needs the logon (logonMode 1); 0, the default, refuses them.
    long consoleFilesWithLogon = 0;
    long shutdownTimeout = 2;   // "WebSessionIPShutdownTimeout", seconds
    // HTTPS on a second port, served by the same loop: "WebServerHTTPSPort"
    // (0 or missing: off), "WebServerCertificateFile" (PEM chain) and
    // "WebServerKeyFile" (PEM key). Read at the start of each run.
    long httpsPort = 0;
    std::string certificateFile;
    std::string keyFile;
    std::string resolvedImagesDir;  // the image directory, resolved once ("" when it is not there)
    int imagesDirFd = -1;           // opened once (O_PATH), owned by the web server thread
};

// One run of the web server thread, shared with its workers.
struct WebServerRun {
    WebServerConfig config;
    std::atomic<int> connections{0};  // held by the event loop or a console worker
    std::atomic<int> inProgress{0};   // whole requests handed to the workers
};

// Waits and limits of the server. The defaults are the product's; tests
// shorten them rather than sleep. Set before the web server thread starts.
struct WebServerSeams {
    uint32_t receiveWaitMs = 10000;      // one receive of a request
    uint32_t requestLimitMs = 120000;    // a whole request, however it trickles in
    uint32_t refusalCloseDelayMs = 3000; // after the 501 and 403 answers
    uint32_t reinitPauseMs = 5000;       // after an invalid inbound connection
    uint32_t workerWaitMs = 60000;       // for the connections and workers at shut-down
    uint32_t consoleStopPauseMs = 1000;  // after telling the consoles of the stop
    std::string bindAddress;             // "" every local address; tests: 127.0.0.1
    // Connections held at once (idle, being read, waiting for a worker or
    // being answered), bounded further by the process's descriptor limit;
    // and one client address's share of them (0: half the bound).
    uint32_t maxConnections = 4096;
    uint32_t maxConnectionsPerAddress = 0;
    // Tests: a result to take in place of the next accept's (0: none).
    std::function<int()> acceptFault;
};
const WebServerSeams& Seams();
void SetSeams(const WebServerSeams& seams);

}  // namespace twrv::web
