// CServiceController: the utility's link to the service manager of the
// configured machine. It asks whether the monitor runs, and starts, stops
// and restarts it, showing CServiceProgressDlg while it works and a message
// box when it fails.
//
// The local machine is reached through the service-manager layer
// (platform/scm: systemd or the built-in manager). A remote server is
// reached over the settings store's remote transport: the same command
// prefix and host run the small tool "twrvsc" there (TWRV_REMOTE_TWRVSC,
// default "twrvsc"), which makes the same calls on that machine.
//
// The monitor registers as "twRVPerformance" with its own display name; the
// utility's name for it, "Tarnwell Ravelin Performance Monitor", is tried
// as a service name and as a display name after that, so an installation
// registered under either name is found.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/cfg_prompt.h"

namespace twrv::config {

inline constexpr const char* kUtilityServiceName = "Tarnwell Ravelin Performance Monitor";

// What one machine's manager answers.
class ServiceManagerLink {
public:
    enum class Open { Ok, NoManager, NoService };
    enum class Start { Ok, AlreadyRunning, Failed };
    virtual ~ServiceManagerLink() = default;
    virtual Open Attach() = 0;
    // The service state (1 stopped ... 4 running, the manager's numbers);
    // false when it cannot be asked.
    virtual bool Query(uint32_t& state) = 0;
    virtual Start StartService() = 0;
    // True when the stop request was accepted.
    virtual bool StopService() = 0;
};

// The link for a server name ("" local).
std::unique_ptr<ServiceManagerLink> MakeServiceManagerLink(const std::string& server);

// The small window shown while an operation runs. The operations run on the
// window thread, so the controller calls Pump between its waits for the
// windows to repaint (the progress window, and the sheet behind it).
class ServiceProgress {
public:
    virtual ~ServiceProgress() = default;
    virtual void Show(const std::string& text) = 0;
    virtual void Close() = 0;
    virtual void Pump() {}
};

class CServiceController {
public:
    struct Seams {
        std::function<std::unique_ptr<ServiceManagerLink>(const std::string&)> link;
        std::function<void(int ms)> sleep;  // the stop wait's pauses
        ServiceProgress* progress = nullptr;
        Prompter* prompter = nullptr;       // the failure message boxes
    };

    CServiceController();
    explicit CServiceController(Seams seams);

    // Copies the server name; a remote one is addressed as "\\NAME".
    void SetServer(const std::string& name);
    const std::string& Server() const { return server_; }
    void SetSeams(Seams seams) { seams_ = std::move(seams); }

    int IsRunning();
    int StartServer();
    int StopServer();
    int RestartServer();

private:
    // 1 when stopped within the limit.
    int StopWait(ServiceManagerLink& link);
    std::unique_ptr<ServiceManagerLink> Link();
    void Show(const std::string& text);
    void CloseProgress();
    void Fail(const char* function, const char* logText, const char* text, const char* caption);

    std::string server_;
    Seams seams_;
};

// The tool run on a remote server: "twrvsc query|start|stop|counters|datasources".
// Prints the state for query, the counter browser's list for counters, the
// system data-source names for datasources;
// exit 0 done, 2 no such service, 3 no manager, 4 already running,
// 5 refused.
int RunServiceTool(int argc, char** argv);

}  // namespace twrv::config
