// The service controller's operations and the two links behind it.
#include "config/service_controller.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "config/cfg_shell.h"
#include "config/counter_browser.h"
#include "config/logging_page.h"
#include "config/remote_run.h"
#include "platform/paths.h"
#include "platform/scm/scm.h"
#include "platform/unique_fd.h"
#include "twRVREG/twRVREG.h"
#include "twRVLog/twRVLog.h"

namespace twrv::config {

namespace scm = platform::scm;

namespace {

constexpr const char* kMonitorServiceName = "twRVPerformance";

constexpr const char* kFnStart = "CServiceController::StartServer";
constexpr const char* kFnStop = "CServiceController::StopServer";
constexpr const char* kFnRestart = "CServiceController::RestartServer";

constexpr const char* kTextStarting = "Please wait while the Ravelin Monitor is started ...";
constexpr const char* kTextStopping = "Please wait while the Ravelin Monitor is stopped ...";
constexpr const char* kTextRestarting = "Please wait while the Ravelin Monitor is restarted ...";

constexpr const char* kLogNoScm = "Warning: Unable to attach to the SCM";
constexpr const char* kLogNoService = "Warning: Unable to find the service";
constexpr const char* kLogStartFailed = "Warning: Unable to start the service";
constexpr const char* kLogStopFailed = "Warning: Unable to stop the service";

constexpr const char* kCapStart = "Cannot Start the Ravelin Monitor";
constexpr const char* kCapStop = "Cannot Stop the Ravelin Monitor";
constexpr const char* kCapRestart = "Cannot Restart Ravelin Monitor";

constexpr const char* kStartNoScm =
    "The Configuration Utility was unable to start the Ravelin Monitor service because a "
    "connection could not be established ...";
constexpr const char* kStartNoService =
    "The Configuration Utility was unable to start the Ravelin Monitor service because the "
    "service is not registered with Windows ...";
constexpr const char* kStartFailed =
    "The Configuration Utility was unable to start the Ravelin Monitor service ...";
constexpr const char* kStopNoScm =
    "The Configuration Utility was unable to stop the Ravelin Monitor service because a "
    "connection could not be established ...";
constexpr const char* kStopNoService =
    "The Configuration Utility was unable to stop the Ravelin Monitor service because the "
    "service is not registered with Windows ...";
constexpr const char* kStopFailed =
    "The Configuration Utility was unable to stop the Ravelin Monitor service ...";
constexpr const char* kRestartFailed =
    "The Configuration Utility was unable to restart the Ravelin Monitor service. Please "
    "restart this service manually in order to apply any configuration changes made ...";
constexpr const char* kRestartStopTimeout =
    "The Configuration Utility was unable to stop the Ravelin Monitor service within the "
    "timeout period. Please restart this service manually in order to apply any configuration "
    "changes made ...";

constexpr int kStopPolls = 60;
constexpr int kStopPauseMs = 1000;

// The service of the monitor on a manager: its registered name first, then
// the utility's name as a service name and as a display name.
scm::ScHandle OpenMonitorService(const scm::ScHandle& manager) {
    for (const char* name : {kMonitorServiceName, kUtilityServiceName})
        if (scm::ScHandle s = scm::OpenService(manager, name)) return s;
    return scm::OpenServiceByDisplayName(manager, kUtilityServiceName);
}

class LocalLink : public ServiceManagerLink {
public:
    explicit LocalLink(std::string machine) : machine_(std::move(machine)) {}
    Open Attach() override {
        manager_ = scm::OpenSCManager(machine_);
        if (!manager_) return Open::NoManager;
        service_ = OpenMonitorService(manager_);
        return service_ ? Open::Ok : Open::NoService;
    }
    bool Query(uint32_t& state) override {
        scm::ServiceStatus st;
        if (!service_ || !scm::QueryServiceStatus(service_, st)) return false;
        state = st.currentState;
        return true;
    }
    Start StartService() override {
        if (scm::StartService(service_)) return Start::Ok;
        return scm::GetLastErrorCode() == scm::kErrorServiceAlreadyRunning ? Start::AlreadyRunning
                                                                           : Start::Failed;
    }
    bool StopService() override {
        scm::ServiceStatus st;
        return scm::ControlService(service_, scm::kServiceControlStop, st);
    }

private:
    std::string machine_;
    scm::ScHandle manager_, service_;
};

// The remote link: each call is one run of the tool over the transport.
class RemoteLink : public ServiceManagerLink {
public:
    explicit RemoteLink(std::string host) : host_(std::move(host)) {}
    Open Attach() override {
        const reg::CommandResult r = Run("query");
        if (r.exitCode == 0) return Open::Ok;
        return r.exitCode == 2 ? Open::NoService : Open::NoManager;
    }
    bool Query(uint32_t& state) override {
        const reg::CommandResult r = Run("query");
        if (r.exitCode != 0) return false;
        state = static_cast<uint32_t>(std::strtoul(r.out.c_str(), nullptr, 10));
        return state != 0;
    }
    Start StartService() override {
        const int rc = Run("start").exitCode;
        return rc == 0 ? Start::Ok : rc == 4 ? Start::AlreadyRunning : Start::Failed;
    }
    bool StopService() override { return Run("stop").exitCode == 0; }

private:
    reg::CommandResult Run(const char* word) const {
        return RunOnServer(host_, {RemoteServiceTool(), word});
    }
    std::string host_;
};

bool IsLocalMachine(const std::string& server) {
    return server.empty();
}

}  // namespace

std::unique_ptr<ServiceManagerLink> MakeServiceManagerLink(const std::string& server) {
    if (IsLocalMachine(server)) return std::make_unique<LocalLink>("");
    return std::make_unique<RemoteLink>(server);
}

CServiceController::CServiceController() = default;
CServiceController::CServiceController(Seams seams) : seams_(std::move(seams)) {}

void CServiceController::SetServer(const std::string& name) {
    server_.clear();
    if (name.empty()) return;
    server_ = name.rfind("\\\\", 0) == 0 ? name : "\\\\" + name;
}

std::unique_ptr<ServiceManagerLink> CServiceController::Link() {
    // The remote tool takes the host without the leading backslashes.
    const std::string host = server_.empty() ? "" : server_.substr(2);
    return seams_.link ? seams_.link(host) : MakeServiceManagerLink(host);
}

void CServiceController::Show(const std::string& text) {
    if (seams_.progress) seams_.progress->Show(text);
}

void CServiceController::CloseProgress() {
    if (seams_.progress) seams_.progress->Close();
}

void CServiceController::Fail(const char* function, const char* logText, const char* text,
                              const char* caption) {
    if (logText) twRVLog_Write(1, 0, nullptr, kModule, function, "s", logText);
    if (seams_.prompter) seams_.prompter->Message(text, caption, Icon::Error, Buttons::Ok);
}

int CServiceController::IsRunning() {
    auto link = Link();
    if (link->Attach() != ServiceManagerLink::Open::Ok) return 0;
    uint32_t state = 0;
    if (!link->Query(state)) return 0;
    return state == scm::kServiceStopped || state == scm::kServiceStopPending ? 0 : 1;
}

int CServiceController::StopWait(ServiceManagerLink& link) {
    // The pause goes in short slices with the windows pumped between them,
    // so that a stop wait of a minute never leaves an unpainted window.
    constexpr int kSliceMs = 20;
    auto pause = [&](int ms) {
        for (int done = 0; done < ms; done += kSliceMs) {
            if (seams_.progress) seams_.progress->Pump();
            const int slice = std::min(kSliceMs, ms - done);
            if (seams_.sleep)
                seams_.sleep(slice);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        }
    };
    pause(kStopPauseMs);
    for (int i = 0; i < kStopPolls; ++i) {
        uint32_t state = 0;
        if (!link.Query(state)) continue;
        if (state == scm::kServiceStopped) return 1;
        if (state == scm::kServiceStopPending) pause(kStopPauseMs);
    }
    return 0;
}

int CServiceController::StartServer() {
    Show(kTextStarting);
    auto link = Link();
    int result = 0;
    switch (link->Attach()) {
        case ServiceManagerLink::Open::NoManager:
            Fail(kFnStart, kLogNoScm, kStartNoScm, kCapStart);
            break;
        case ServiceManagerLink::Open::NoService:
            Fail(kFnStart, kLogNoService, kStartNoService, kCapStart);
            break;
        case ServiceManagerLink::Open::Ok:
            if (link->StartService() != ServiceManagerLink::Start::Failed)
                result = 1;
            else
                Fail(kFnStart, kLogStartFailed, kStartFailed, kCapStart);
            break;
    }
    CloseProgress();
    return result;
}

int CServiceController::StopServer() {
    Show(kTextStopping);
    auto link = Link();
    int result = 0;
    switch (link->Attach()) {
        case ServiceManagerLink::Open::NoManager:
            Fail(kFnStop, kLogNoScm, kStopNoScm, kCapStop);
            break;
        case ServiceManagerLink::Open::NoService:
            Fail(kFnStop, kLogNoService, kStopNoService, kCapStop);
            break;
        case ServiceManagerLink::Open::Ok:
            if (!link->StopService() || StopWait(*link))
                result = 1;
            else
                Fail(kFnStop, kLogStopFailed, kStopFailed, kCapStop);
            break;
    }
    CloseProgress();
    return result;
}

int CServiceController::RestartServer() {
    Show(kTextRestarting);
    auto link = Link();
    int result = 0;
    switch (link->Attach()) {
        case ServiceManagerLink::Open::NoManager:
            Fail(kFnRestart, nullptr, kRestartFailed, kCapRestart);
            break;
        case ServiceManagerLink::Open::NoService:
            Fail(kFnRestart, kLogNoService, kRestartFailed, kCapRestart);
            break;
        case ServiceManagerLink::Open::Ok:
            if (link->StopService() && !StopWait(*link)) {
                Fail(kFnRestart, kLogStopFailed, kRestartStopTimeout, kCapRestart);
                break;
            }
            if (link->StartService() != ServiceManagerLink::Start::Failed)
                result = 1;
            else
                Fail(kFnRestart, kLogStartFailed, kRestartFailed, kCapRestart);
            break;
    }
    CloseProgress();
    return result;
}

namespace {

const char* StateWord(uint32_t state) {
    switch (state) {
        case scm::kServiceStopped: return "stopped";
        case scm::kServiceStartPending: return "starting";
        case scm::kServiceStopPending: return "stopping";
        case scm::kServiceRunning: return "running";
        default: return "in an unknown state";
    }
}

// The process id of the monitor that holds the instance lock of the home
// directory (the file holds it), or "" when no monitor holds it.
std::string LockHolder() {
    std::string home;
    if (twRVREG_ReadText(kProductKey, "Home", home, 260, nullptr) != kRegOk || home.empty())
        home = platform::DefaultHomeDir();
    platform::UniqueFd fd(
        ::open(platform::JoinPath(home, "twRVPerf.lock").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::flock(fd.Get(), LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) return "";
    char text[32] = {0};
    const ssize_t n = ::pread(fd.Get(), text, sizeof text - 1, 0);
    std::string pid = n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    return pid;
}

// "twrvsc status": the state in words, for an administrator, with the exit
// codes of an init script's status (0 running, 3 not running, 4 unknown).
int PrintStatus(ServiceManagerLink::Open open, ServiceManagerLink& link) {
    if (open == ServiceManagerLink::Open::NoManager) {
        std::printf("twRVPerformance: status unknown (the service manager cannot be reached)\n");
        return 4;
    }
    if (open == ServiceManagerLink::Open::NoService) {
        std::printf("twRVPerformance: not registered (twRVPerf /register registers it)\n");
        return 3;
    }
    uint32_t state = 0;
    if (!link.Query(state)) {
        std::printf("twRVPerformance: status unknown (the query failed)\n");
        return 4;
    }
    const std::string pid = LockHolder();
    std::printf("twRVPerformance: %s%s\n", StateWord(state),
                pid.empty() ? "" : (" (process " + pid + ")").c_str());
    return state == scm::kServiceRunning ? 0 : state == scm::kServiceStopped ? 3 : 4;
}

}  // namespace

int RunServiceTool(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: twrvsc query|status|start|stop|counters|datasources\n");
        return 64;
    }
    if (std::string(argv[1]) == "datasources") {
        // The Logging page's data-source list of this machine: one name a line.
        for (const std::string& name : LoggingPage::LocalSystemDataSources())
            std::printf("%s\n", name.c_str());
        return 0;
    }
    if (std::string(argv[1]) == "counters") {
        // The counter browser's list of this machine: "PATH<TAB>VALUE" lines.
        for (const BrowserEntry& e : BrowseCounters())
            std::printf("%s\t%s\n", e.path.c_str(), e.value.c_str());
        return 0;
    }
    LocalLink link("");
    const ServiceManagerLink::Open open = link.Attach();
    if (std::string(argv[1]) == "status") return PrintStatus(open, link);
    switch (open) {
        case ServiceManagerLink::Open::NoManager: return 3;
        case ServiceManagerLink::Open::NoService: return 2;
        case ServiceManagerLink::Open::Ok: break;
    }
    const std::string word = argv[1];
    if (word == "query") {
        uint32_t state = 0;
        if (!link.Query(state)) return 3;
        std::printf("%u\n", state);
        return 0;
    }
    if (word == "start") {
        const auto r = link.StartService();
        return r == ServiceManagerLink::Start::Ok ? 0
               : r == ServiceManagerLink::Start::AlreadyRunning ? 4 : 5;
    }
    if (word == "stop") return link.StopService() ? 0 : 5;
    std::fprintf(stderr, "twrvsc: unknown command %s\n", word.c_str());
    return 64;
}

}  // namespace twrv::config
