// The web server thread: start-up, the event loop (web_loop.cpp) and the
// shut-down (the client access list is in web_access.cpp).
//
// The listening endpoint is kept in one process-wide slot with a "stop
// requested" flag, so that a shut-down from the service control thread can
// never be lost: not while the thread is still starting, and not while it is
// re-opening the endpoint after an invalid inbound connection.
#include "web/web_server.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <new>
#include <system_error>

#include "alerts/alert_records.h"
#include "console/console.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "state/monitor_state.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/supervisor_password.h"
#include "twRVREG/twRVREG.h"
#include "web/client_limits.h"
#include "web/page_builders.h"
#include "web/web_loop.h"
#include "web/web_params.h"
#include "web/web_request.h"
#include "web/web_sessions.h"
#include "web/web_settings.h"

namespace twrv::web {
namespace {

constexpr const char* kFn = "EmbeddedWebServer";
// ---- Texts -------------------------------------------------------------------
constexpr const char* kAlertTitle = "Web Server Configuration Error";
constexpr const char* kAlertSource = "Ravelin Monitor Internal Error";
constexpr const char* kPortInUseAlert =
    "The Ravelin Monitor Web Server cannot be started because the specified port is currently "
    "in-use by another application. The web server is suspended";
constexpr const char* kNoPasswordAlert =
    "The Ravelin Monitor Web Server cannot be started because no Administrators password was "
    "found (but a password is configured). Please specify this password using the Configuration "
    "Utility. The web server is suspended";
constexpr const char* kNoPasswordLog =
    "No Administrators password was found on the local server, but the login type requires "
    "authentication. The web server is suspended";

// ---- Process-wide state ------------------------------------------------------

struct ListenerSlot {
    std::mutex lock;
    uint32_t handle = 0;
    bool stopRequested = false;
    bool listening = false;
    std::shared_ptr<WebServerRun> run;  // the current run, for its counts
};

ListenerSlot& Listener() {
    static ListenerSlot slot;
    return slot;
}

std::atomic<bool> g_oneOffWarningRaised{false};

void Activity(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    ReportRunTimeActivity(console::kCompWebServer, "sss", a, b, c);
}

long ReadNumber(const char* name, long def) {
    long value = def;
    twRVREG_ReadNumber(kProductKey, name, &value, &def);
    return value;
}

// The configuration-error exit: one alert per run of the monitor.
void ConfigurationError(const char* alertText) {
    if (state::Settings().sendOneOffWarnings == 1 && !g_oneOffWarningRaised.exchange(true))
        alerts::NotifyInternalError(alerts::kErrorTypeInternal, kAlertTitle, kAlertSource,
                                    std::string_view(alertText));
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Creates the HTML directory and its "RemoteExec" sub-directory and removes
// the left-overs of remote command runs from the latter.
void PrepareHtmlDirectory() {
    const std::string& html = state::Settings().htmlDir;
    if (html.empty()) return;
    const std::string remote = platform::JoinPath(html, "RemoteExec");
    platform::MakeDirs(remote);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(remote, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file(ec)) continue;
        if (EndsWithNoCase(name, ".bat") || EndsWithNoCase(name, ".out") ||
            EndsWithNoCase(name, ".err"))
            std::filesystem::remove(it->path(), ec);
    }
}

// Opens and starts the listening endpoint; 0 or the failing result, with
// failedAt naming the step that failed.
int OpenListener(long port, uint32_t& handle, const char*& failedAt) {
    const std::string& bind = Seams().bindAddress;
    int r = twRVIP_OpenListener(&handle, static_cast<unsigned>(port), 1, nullptr, 0,
                                bind.empty() ? nullptr : bind.c_str());
    if (r != 0) {
        failedAt = " occurred whilst connecting to port ";
        return r;
    }
    r = twRVIP_Listen(&handle);
    if (r != 0) {
        twRVIP_Close(&handle);
        failedAt = " occurred whilst attempting to listen on port ";
    }
    return r;
}

// Puts an opened endpoint into the slot unless a stop came first; false
// (endpoint closed) when it did.
bool Publish(uint32_t& handle) {
    ListenerSlot& slot = Listener();
    std::lock_guard<std::mutex> guard(slot.lock);
    if (slot.stopRequested) {
        twRVIP_Close(&handle);
        return false;
    }
    slot.handle = handle;
    slot.listening = true;
    return true;
}

void CloseListener() {
    ListenerSlot& slot = Listener();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.listening = false;
    if (slot.handle) twRVIP_Close(&slot.handle);
}

bool StopRequested() {
    ListenerSlot& slot = Listener();
    std::lock_guard<std::mutex> guard(slot.lock);
    return slot.stopRequested;
}

WebServerConfig ReadConfig(long port) {
    WebServerConfig c;
    c.port = port;
    c.maxThreads = ReadNumber("MaxWebServerThreads", 50);
    if (c.maxThreads < 1) c.maxThreads = 50;
    if (c.maxThreads > 255) c.maxThreads = 255;
    c.sessionTimeout = ReadWebSessionTimeout();
    c.enableRExec = ReadNumber("EnableRExecSessions", 0);
    c.rexecTimeout = ReadNumber("RExecSessionTimeout", 5);
    c.logonMode = ReadNumber("WebSessionLogon", 1);
    if (c.logonMode != 1 && c.logonMode != 3) c.logonMode = 2;
    c.consoleFilesWithLogon = ReadNumber("ConsoleFileRequestsWithLogon", 0);
    c.httpsPort = ReadNumber("WebServerHTTPSPort", 0);
    twRVREG_ReadText(kProductKey, "WebServerCertificateFile", c.certificateFile, 4096, nullptr);
    twRVREG_ReadText(kProductKey, "WebServerKeyFile", c.keyFile, 4096, nullptr);
    return c;
}

// The loop's view of the listener slot.
ListenerHooks MakeListenerHooks(long port) {
    ListenerHooks h;
    h.current = [] {
        ListenerSlot& slot = Listener();
        std::lock_guard<std::mutex> guard(slot.lock);
        return slot.handle;
    };
    h.close = [] { CloseListener(); };
    h.reopen = [port](const char*& failedAt) {
        uint32_t handle = 0;
        const int r = OpenListener(port, handle, failedAt);
        if (r != 0) return r;
        return Publish(handle) ? 0 : ip::kShutDown;
    };
    h.stopRequested = [] { return StopRequested(); };
    return h;
}

}  // namespace

void EmbeddedWebServer() {
    if (!state::ComponentCheckIn()) return;
    const state::MonitorSettings& st = state::Settings();

    Activity("Initialising settings");
    const long port = ReadWebServerPort(st.home);
    Activity("Initialising on port ", std::to_string(port));
    twRVREG_WriteNumber(kProductKey, "HTTPListenPortNo", port);

    auto run = std::make_shared<WebServerRun>();
    {
        std::lock_guard<std::recursive_mutex> lock(state::Locks().recentAlertsPage);
        Builders().recentErrorsData();
    }
    run->config = ReadConfig(port);
    SetWebSessionTimeoutMinutes(run->config.sessionTimeout);

    if (run->config.logonMode != 3) {
        std::string hash;
        reg::ReadSupervisorPasswordHash(hash);
        if (hash.empty()) {
            twRVLog_Write(1, 0, nullptr, kWebModule, kFn, "s", kNoPasswordLog);
            ConfigurationError(kNoPasswordAlert);
            return;
        }
    }
    run->config.shutdownTimeout = ReadNumber("WebSessionIPShutdownTimeout", 2);
    if (run->config.shutdownTimeout < 0) run->config.shutdownTimeout = 0;
    if (run->config.shutdownTimeout > 60) run->config.shutdownTimeout = 60;

    PrepareHtmlDirectory();
    // Images are opened beneath this descriptor; it lives as long as the
    // loop, the only place that opens images.
    platform::UniqueFd imagesDir;
    {
        char resolved[PATH_MAX];
        if (!st.imagesDir.empty() && ::realpath(st.imagesDir.c_str(), resolved)) {
            run->config.resolvedImagesDir = resolved;
            imagesDir.Reset(::open(resolved, O_PATH | O_DIRECTORY | O_CLOEXEC));
            run->config.imagesDirFd = imagesDir.Get();
        }
    }

    uint32_t handle = 0;
    const char* failedAt = nullptr;
    const int r = OpenListener(port, handle, failedAt);
    if (r != 0) {
        twRVLog_Write(1, 0, nullptr, kWebModule, kFn, "sisl",
                      "Unable to launch the embedded web server. Error ", r, failedAt, port);
        ConfigurationError(kPortInUseAlert);
        return;
    }
    {
        ListenerSlot& slot = Listener();
        std::lock_guard<std::mutex> guard(slot.lock);
        slot.run = run;
    }
    const bool published = Publish(handle);
    if (published) {
        twRVLog_Write(3, 0, nullptr, kWebModule, kFn, "s",
                      "Monitoring data loaded. The web server is now listening for inbound "
                      "requests");
        if (st.enableConsoleSupport == 1) {
            console::ManageConsoleClient(console::kOpLoadCache, nullptr, 0, nullptr, nullptr,
                                         nullptr);
            console::ManageConsoleClient(console::kOpStartedToAll, nullptr, 0, nullptr, nullptr,
                                         nullptr);
        }
        RunEventLoop(run, MakeListenerHooks(port));
    } else {
        Activity("Shutdown request received");
    }
    CloseListener();
    ManageWebSessions(kSessionFreeAll, {}, nullptr, nullptr, nullptr, 0);
    if (st.enableConsoleSupport == 1 && published) {
        console::ManageConsoleClient(console::kOpStoppingToAll, nullptr, 0, nullptr, nullptr,
                                     nullptr);
        state::StopEvent().Wait(Seams().consoleStopPauseMs);
        console::ManageConsoleClient(console::kOpShutDown, nullptr, 0, nullptr, nullptr, nullptr);
    }
    CheckWebAccessFromClient(1, nullptr);
    PrepareHtmlDirectory();
    {
        // Workers that outlived the wait keep their own reference to the run.
        ListenerSlot& slot = Listener();
        std::lock_guard<std::mutex> guard(slot.lock);
        slot.run.reset();
        slot.stopRequested = false;
    }
}

bool ShutDownWebListener() {
    ListenerSlot& slot = Listener();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.stopRequested = true;
    WakeEventLoop();
    if (!slot.handle) return false;
    twRVIP_ShutdownListener(slot.handle);
    return true;
}

int ActiveWebWorkers() {
    std::shared_ptr<WebServerRun> run;
    {
        ListenerSlot& slot = Listener();
        std::lock_guard<std::mutex> guard(slot.lock);
        run = slot.run;
    }
    return run ? run->connections.load() : 0;
}

int WebRequestsInProgress() {
    std::shared_ptr<WebServerRun> run;
    {
        ListenerSlot& slot = Listener();
        std::lock_guard<std::mutex> guard(slot.lock);
        run = slot.run;
    }
    return run ? run->inProgress.load() : 0;
}

bool WebServerListening() {
    ListenerSlot& slot = Listener();
    std::lock_guard<std::mutex> guard(slot.lock);
    return slot.listening;
}

void ResetWebServerState() {
    {
        ListenerSlot& slot = Listener();
        std::lock_guard<std::mutex> guard(slot.lock);
        slot.stopRequested = false;
    }
    g_oneOffWarningRaised = false;
    CheckWebAccessFromClient(1, nullptr);
    ResetWebRequestState();
    ResetClientLimits();
    ForgetSupervisorPassword();
    ManageWebSessions(kSessionFreeAll, {}, nullptr, nullptr, nullptr, 0);
}

}  // namespace twrv::web
