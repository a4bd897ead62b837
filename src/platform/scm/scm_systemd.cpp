// The systemd backend: services are units under UnitDirectory(), driven
// through systemctl (behind a seam); the service side speaks sd_notify
// straight to $NOTIFY_SOCKET, without libsystemd.
#include "platform/scm/scm_systemd.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>

#include "platform/paths.h"
#include "platform/scm/scm_backend.h"

namespace twrv::platform::scm {
namespace systemd {
namespace {

std::mutex g_runnerMutex;
CommandRunner g_runner;

constexpr int kSystemctlTimeoutMs = 60000;

int RealRunner(const std::vector<std::string>& argv, std::string& output) {
    return RunAndCapture(argv, output, kSystemctlTimeoutMs);
}

// Quotes one ExecStart= word the way systemd reads it: "%" and "$" would
// otherwise be expanded as specifiers and variables.
std::string QuoteExecWord(const std::string& word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        if (c == '$') out += '$';
        out += c;
    }
    return out + "\"";
}

// Unit values are one line each; line breaks in a text would start a new
// setting.
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

}  // namespace

std::string UnitDirectory() { return UnderRoot("etc/systemd/system"); }
std::string UnitPath(const std::string& serviceName) {
    return JoinPath(UnitDirectory(), serviceName + ".service");
}

std::string UnitText(const ServiceConfig& config) {
    std::string exec;
    for (const auto& word : SplitCommandLine(config.binaryPathName)) {
        if (!exec.empty()) exec += ' ';
        exec += QuoteExecWord(word);
    }
    std::string display = config.displayName.empty() ? config.serviceName : config.displayName;
    std::string text;
    if (!config.description.empty()) text += "# " + OneLine(config.description) + "\n";
    text += "[Unit]\n";
    text += "Description=" + OneLine(display) + "\n";
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "NotifyAccess=main\n";
    text += "ExecStart=" + exec + "\n";
    text += "Restart=no\n";
    // Programs the monitor started (automatic responses) outlive it, as on
    // the platform the system was written for; only the monitor is stopped.
    text += "KillMode=process\n";
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

void SetCommandRunner(CommandRunner runner) {
    std::lock_guard<std::mutex> lock(g_runnerMutex);
    g_runner = std::move(runner);
}

int RunCommand(const std::vector<std::string>& argv, std::string& output) {
    CommandRunner runner;
    {
        std::lock_guard<std::mutex> lock(g_runnerMutex);
        runner = g_runner;
    }
    return runner ? runner(argv, output) : RealRunner(argv, output);
}

std::string NotifyMessage(const ServiceStatus& s) {
    auto extend = [&s]() -> std::string {
        if (s.waitHint == 0) return "";
        return "\nEXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<uint64_t>(s.waitHint) * 1000);
    };
    switch (s.currentState) {
    case kServiceStartPending:
        return "STATUS=Starting (check point " + std::to_string(s.checkPoint) + ")" + extend();
    case kServiceRunning:
        return "READY=1\nSTATUS=Running";
    case kServiceStopPending:
        return "STOPPING=1\nSTATUS=Stopping (check point " + std::to_string(s.checkPoint) + ")" +
               extend();
    case kServiceStopped:
        if (s.win32ExitCode != 0)
            return "STATUS=Stopped (error " + std::to_string(s.win32ExitCode) + ")";
        return "STATUS=Stopped";
    default:
        return "STATUS=State " + std::to_string(s.currentState);
    }
}

bool SendNotify(const std::string& address, const std::string& message) {
    struct sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    if (address.size() < 2 || (address[0] != '/' && address[0] != '@') ||
        address.size() >= sizeof(sa.sun_path)) {
        SetLastErrorCode(kErrorInvalidParameter);
        return false;
    }
    std::memcpy(sa.sun_path, address.data(), address.size());
    if (address[0] == '@') sa.sun_path[0] = '\0';
    socklen_t len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) +
                                           address.size() + (address[0] == '/' ? 1 : 0));
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    ssize_t n = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                       reinterpret_cast<struct sockaddr*>(&sa), len);
    int err = errno;
    close(fd);
    if (n < 0 || static_cast<size_t>(n) != message.size()) {
        SetLastErrorFromErrno(n < 0 ? err : EMSGSIZE);
        return false;
    }
    return true;
}

}  // namespace systemd

namespace {

using systemd::RunCommand;

// Properties of a unit from "systemctl show".
std::map<std::string, std::string> ShowUnit(const std::string& unit, bool& ok) {
    std::string out;
    int rc = RunCommand({"systemctl", "show", "-p", "LoadState", "-p", "ActiveState", "-p",
                         "SubState", "-p", "MainPID", "-p", "ExecMainStatus", "-p", "StatusText",
                         "-p", "Description", unit},
                        out);
    std::map<std::string, std::string> props;
    ok = rc == 0;
    if (!ok) {
        SetLastErrorCode(rc < 0 ? kErrorFailedServiceControllerConnect : kErrorInternalError);
        return props;
    }
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        if (eq != std::string::npos) props[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return props;
}

// The check point our own STATUS= text carries ("... (check point N)").
uint32_t CheckPointFromStatusText(const std::string& text) {
    const std::string marker = "(check point ";
    size_t at = text.find(marker);
    if (at == std::string::npos) return 0;
    return static_cast<uint32_t>(std::strtoul(text.c_str() + at + marker.size(), nullptr, 10));
}

class SystemdBackend final : public Backend {
public:
    bool Create(const ServiceConfig& config, std::string& canonicalName) override {
        if (!MakeDirs(systemd::UnitDirectory())) {
            SetLastErrorFromErrno(errno ? errno : EACCES);
            return false;
        }
        std::string existing;
        if (FindUnitFile(config.serviceName, existing)) {
            SetLastErrorCode(kErrorServiceExists);
            return false;
        }
        std::string display = config.displayName.empty() ? config.serviceName
                                                         : config.displayName;
        std::string other;
        if (FindByDisplayName(display, other)) {
            SetLastErrorCode(kErrorDuplicateServiceName);
            return false;
        }
        if (!WriteFileAtomic(systemd::UnitPath(config.serviceName), systemd::UnitText(config),
                             0644))
            return false;
        if (!Systemctl({"daemon-reload"}, Verb::kReload)) return false;
        if (config.startType == kServiceAutoStart &&
            !Systemctl({"enable", Unit(config.serviceName)}, Verb::kUnitFiles))
            return false;
        canonicalName = config.serviceName;
        return true;
    }

    bool Open(const std::string& name, std::string& canonicalName) override {
        if (FindUnitFile(name, canonicalName)) return true;
        // A unit installed elsewhere (a package's unit directory).
        bool ok = false;
        auto props = ShowUnit(Unit(name), ok);
        if (!ok) return false;
        if (props["LoadState"] != "loaded") {
            SetLastErrorCode(kErrorServiceDoesNotExist);
            return false;
        }
        canonicalName = name;
        return true;
    }

    bool FindByDisplayName(const std::string& displayName, std::string& canonicalName) override {
        // Only our unit directory is searched: systemd keeps no index of
        // descriptions.
        DIR* dir = opendir(systemd::UnitDirectory().c_str());
        if (dir != nullptr) {
            const std::string suffix = ".service";
            while (dirent* e = readdir(dir)) {
                std::string file = e->d_name;
                if (file.size() <= suffix.size() ||
                    file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
                    continue;
                std::string text;
                if (!ReadWholeFile(JoinPath(systemd::UnitDirectory(), file), text)) continue;
                size_t at = text.find("\nDescription=");
                if (at == std::string::npos) continue;
                at += 13;
                std::string desc = text.substr(at, text.find('\n', at) - at);
                if (EqualsNoCase(desc, displayName)) {
                    canonicalName = file.substr(0, file.size() - suffix.size());
                    closedir(dir);
                    return true;
                }
            }
            closedir(dir);
        }
        SetLastErrorCode(kErrorServiceDoesNotExist);
        return false;
    }

    bool SetDescription(const std::string& name, const std::string& description) override {
        // systemd has only the one-line Description (the display name); the
        // long description is kept as the unit's opening comment.
        std::string path;
        if (!UnitFilePath(name, path)) return false;
        std::string text;
        if (!ReadWholeFile(path, text)) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        if (text.rfind("# ", 0) == 0) text.erase(0, text.find('\n') + 1);
        std::string line;
        for (char c : description) line += (c == '\n' || c == '\r') ? ' ' : c;
        if (!line.empty()) text = "# " + line + "\n" + text;
        return WriteFileAtomic(path, text, 0644);
    }

    bool Delete(const std::string& name) override {
        std::string path;
        if (!UnitFilePath(name, path)) return false;
        // A running unit keeps running until stopped, as a service marked
        // for delete does.
        if (!Systemctl({"disable", Unit(name)}, Verb::kUnitFiles)) return false;
        if (unlink(path.c_str()) != 0) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        return Systemctl({"daemon-reload"}, Verb::kReload);
    }

    bool Start(const std::string& name, const std::vector<std::string>&) override {
        // Start arguments have no place in a unit; they are not passed.
        ServiceStatus s;
        if (!Query(name, s)) return false;
        if (s.currentState != kServiceStopped) {
            SetLastErrorCode(kErrorServiceAlreadyRunning);
            return false;
        }
        return Systemctl({"start", "--no-block", Unit(name)}, Verb::kRuntime);
    }

    bool Control(const std::string& name, uint32_t control, ServiceStatus& status) override {
        if (!Query(name, status)) return false;
        if (status.currentState == kServiceStopped) {
            SetLastErrorCode(kErrorServiceNotActive);
            return false;
        }
        if (control == kServiceControlInterrogate) return true;
        if (status.currentState != kServiceRunning) {
            SetLastErrorCode(kErrorServiceCannotAcceptCtrl);
            return false;
        }
        if (!Systemctl({"stop", "--no-block", Unit(name)}, Verb::kRuntime)) return false;
        return Query(name, status);
    }

    bool Query(const std::string& name, ServiceStatus& status) override {
        bool ok = false;
        auto props = ShowUnit(Unit(name), ok);
        if (!ok) return false;
        if (props["LoadState"] == "not-found") {
            SetLastErrorCode(kErrorServiceDoesNotExist);
            return false;
        }
        status = ServiceStatus{};
        const std::string& active = props["ActiveState"];
        if (active == "active" || active == "reloading") {
            status.currentState = kServiceRunning;
            status.controlsAccepted = kServiceAcceptStop;
        } else if (active == "activating") {
            status.currentState = kServiceStartPending;
            status.checkPoint = CheckPointFromStatusText(props["StatusText"]);
        } else if (active == "deactivating") {
            status.currentState = kServiceStopPending;
            status.controlsAccepted = kServiceAcceptStop;
            status.checkPoint = CheckPointFromStatusText(props["StatusText"]);
        } else {
            status.currentState = kServiceStopped;
            if (active == "failed") {
                status.win32ExitCode = kErrorServiceSpecificError;
                status.serviceSpecificExitCode = static_cast<uint32_t>(
                    std::strtoul(props["ExecMainStatus"].c_str(), nullptr, 10));
            }
        }
        return true;
    }

private:
    static std::string Unit(const std::string& name) { return name + ".service"; }

    // The unit file in our directory whose name matches, case ignored.
    static bool FindUnitFile(const std::string& name, std::string& canonicalName) {
        DIR* dir = opendir(systemd::UnitDirectory().c_str());
        if (dir == nullptr) return false;
        bool found = false;
        const std::string wanted = LowerAscii(name + ".service");
        while (dirent* e = readdir(dir)) {
            std::string file = e->d_name;
            if (LowerAscii(file) == wanted) {
                canonicalName = file.substr(0, file.size() - 8);
                found = true;
                break;
            }
        }
        closedir(dir);
        return found;
    }

    static bool UnitFilePath(const std::string& name, std::string& path) {
        std::string canonical;
        if (!FindUnitFile(name, canonical)) {
            SetLastErrorCode(kErrorServiceDoesNotExist);
            return false;
        }
        path = systemd::UnitPath(canonical);
        return true;
    }

    enum class Verb { kReload, kUnitFiles, kRuntime };

    // Runs systemctl. Under an instance root other than "/" the unit files
    // are a staged tree: enable and disable work on it with --root, and
    // there is no manager there to reload.
    static bool Systemctl(std::vector<std::string> args, Verb verb) {
        std::string root = InstanceRoot();
        if (!root.empty()) {
            if (verb == Verb::kReload) return true;
            if (verb == Verb::kUnitFiles) args.insert(args.begin(), "--root=" + root);
        }
        args.insert(args.begin(), "systemctl");
        std::string out;
        int rc = RunCommand(args, out);
        if (rc != 0) {
            SetLastErrorCode(rc < 0 ? kErrorFailedServiceControllerConnect : kErrorInternalError);
            return false;
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<Backend> MakeSystemdBackend() { return std::make_unique<SystemdBackend>(); }

}  // namespace twrv::platform::scm
