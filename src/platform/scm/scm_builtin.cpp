// The built-in service manager: a service database of small files under
// ScmDir(), for machines without systemd (containers, CI, tests).
//
// Start launches the registered command detached and records its pid with
// the process start time, so a recycled pid never reads as the service. The
// service reports its status into a file of its own (atomic rename); a query
// believes that file only while the recorded process is alive. Stop is
// SIGTERM to the recorded process.
#include "platform/scm/scm_builtin.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>

#include "platform/paths.h"
#include "platform/scm/scm_backend.h"

extern char** environ;

namespace twrv::platform::scm {
namespace builtin {

std::string FormatKeyValues(const std::map<std::string, std::string>& values) {
    std::string out;
    for (const auto& [key, value] : values) {
        out += key;
        out += '=';
        for (char c : value) {
            if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else out += c;
        }
        out += '\n';
    }
    return out;
}

std::map<std::string, std::string> ParseKeyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string value;
        for (size_t i = eq + 1; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                char n = line[++i];
                value += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
            } else {
                value += c;
            }
        }
        values[line.substr(0, eq)] = value;
    }
    return values;
}

std::string FormatStatus(const ServiceStatus& s, pid_t pid) {
    return FormatKeyValues({
        {"ServiceType", std::to_string(s.serviceType)},
        {"CurrentState", std::to_string(s.currentState)},
        {"ControlsAccepted", std::to_string(s.controlsAccepted)},
        {"Win32ExitCode", std::to_string(s.win32ExitCode)},
        {"ServiceSpecificExitCode", std::to_string(s.serviceSpecificExitCode)},
        {"CheckPoint", std::to_string(s.checkPoint)},
        {"WaitHint", std::to_string(s.waitHint)},
        {"ProcessId", std::to_string(pid)},
    });
}

namespace {
bool ToNumber(const std::map<std::string, std::string>& v, const char* key, uint64_t& out) {
    auto it = v.find(key);
    if (it == v.end() || it->second.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(it->second.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}
}  // namespace

bool ParseStatus(const std::string& text, ServiceStatus& s, pid_t& pid) {
    auto v = ParseKeyValues(text);
    uint64_t type, state, accepted, exitCode, specific, checkPoint, waitHint, p;
    if (!ToNumber(v, "ServiceType", type) || !ToNumber(v, "CurrentState", state) ||
        !ToNumber(v, "ControlsAccepted", accepted) || !ToNumber(v, "Win32ExitCode", exitCode) ||
        !ToNumber(v, "ServiceSpecificExitCode", specific) ||
        !ToNumber(v, "CheckPoint", checkPoint) || !ToNumber(v, "WaitHint", waitHint) ||
        !ToNumber(v, "ProcessId", p))
        return false;
    s.serviceType = static_cast<uint32_t>(type);
    s.currentState = static_cast<uint32_t>(state);
    s.controlsAccepted = static_cast<uint32_t>(accepted);
    s.win32ExitCode = static_cast<uint32_t>(exitCode);
    s.serviceSpecificExitCode = static_cast<uint32_t>(specific);
    s.checkPoint = static_cast<uint32_t>(checkPoint);
    s.waitHint = static_cast<uint32_t>(waitHint);
    pid = static_cast<pid_t>(p);
    return true;
}

}  // namespace builtin

namespace {

using builtin::FormatKeyValues;
using builtin::ParseKeyValues;

struct Record {
    std::string name, displayName, description, binaryPathName;
    uint32_t startType = kServiceAutoStart;
    bool deletePending = false;
};

// An exclusive flock held for the life of the object.
class FileLock {
public:
    // A reader that may not write the database (a plain user looking at a
    // root instance) still locks through a read-only descriptor, or, when
    // the lock file does not exist, goes on without it.
    explicit FileLock(const std::string& path, bool readerOnly = false) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0 && readerOnly && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0 && (errno == ENOENT || errno == EACCES)) {
                unlocked_ = true;
                return;
            }
        }
        if (fd_ < 0) {
            SetLastErrorFromErrno(errno);
            return;
        }
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                SetLastErrorFromErrno(errno);
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool ok() const { return fd_ >= 0 || unlocked_; }

private:
    int fd_ = -1;
    bool unlocked_ = false;
};

class BuiltinBackend final : public Backend {
public:
    bool Create(const ServiceConfig& config, std::string& canonicalName) override;
    bool Open(const std::string& name, std::string& canonicalName) override;
    bool FindByDisplayName(const std::string& displayName, std::string& canonicalName) override;
    bool SetDescription(const std::string& name, const std::string& description) override;
    bool Delete(const std::string& name) override;
    bool Start(const std::string& name, const std::vector<std::string>& args) override;
    bool Control(const std::string& name, uint32_t control, ServiceStatus& status) override;
    bool Query(const std::string& name, ServiceStatus& status) override;

private:
    static std::string Dir() { return ScmDir(); }
    static std::string PathOf(const std::string& name, const char* suffix) {
        return JoinPath(Dir(), LowerAscii(name) + suffix);
    }
    static bool LoadRecord(const std::string& name, Record& r);
    static bool SaveRecord(const Record& r);
    static bool LoadAll(std::vector<Record>& records);
    static void RemoveFiles(const std::string& name);
    // The status under the service lock; finishes a pending delete when the
    // service is found stopped. alivePid receives the live pid or -1.
    static bool QueryLocked(const std::string& name, ServiceStatus& status, pid_t& alivePid,
                            bool& removed);
};

bool BuiltinBackend::LoadRecord(const std::string& name, Record& r) {
    std::string text;
    if (!ReadWholeFile(PathOf(name, ".service"), text)) {
        if (errno == ENOENT || errno == ENOTDIR) SetLastErrorCode(kErrorServiceDoesNotExist);
        else SetLastErrorFromErrno(errno);
        return false;
    }
    auto v = ParseKeyValues(text);
    r.name = v["Name"];
    r.displayName = v["DisplayName"];
    r.description = v["Description"];
    r.binaryPathName = v["BinaryPathName"];
    r.startType = static_cast<uint32_t>(std::strtoul(v["StartType"].c_str(), nullptr, 10));
    r.deletePending = v["DeletePending"] == "1";
    if (r.name.empty()) {
        // A record without a name is damaged; treat it as missing rather
        // than guess.
        SetLastErrorCode(kErrorServiceDoesNotExist);
        return false;
    }
    return true;
}

bool BuiltinBackend::SaveRecord(const Record& r) {
    std::string text = FormatKeyValues({
        {"Name", r.name},
        {"DisplayName", r.displayName},
        {"Description", r.description},
        {"BinaryPathName", r.binaryPathName},
        {"StartType", std::to_string(r.startType)},
        {"DeletePending", r.deletePending ? "1" : "0"},
    });
    return WriteFileAtomic(PathOf(r.name, ".service"), text, 0644);
}

bool BuiltinBackend::LoadAll(std::vector<Record>& records) {
    records.clear();
    DIR* dir = opendir(Dir().c_str());
    if (dir == nullptr) return errno == ENOENT;
    const std::string suffix = ".service";
    while (dirent* e = readdir(dir)) {
        std::string file = e->d_name;
        if (file.size() <= suffix.size() ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        Record r;
        if (LoadRecord(file.substr(0, file.size() - suffix.size()), r)) records.push_back(r);
    }
    closedir(dir);
    return true;
}

void BuiltinBackend::RemoveFiles(const std::string& name) {
    for (const char* suffix : {".service", ".pid", ".status", ".lock"})
        unlink(PathOf(name, suffix).c_str());
}

bool BuiltinBackend::Create(const ServiceConfig& config, std::string& canonicalName) {
    if (!MakeDirs(Dir())) {
        SetLastErrorFromErrno(errno ? errno : EACCES);
        return false;
    }
    // One lock for the whole database: names and display names must stay
    // unique across concurrent creates.
    FileLock lock(JoinPath(Dir(), "scm.lock"));
    if (!lock.ok()) return false;
    std::vector<Record> all;
    if (!LoadAll(all)) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    const std::string display = config.displayName.empty() ? config.serviceName
                                                           : config.displayName;
    for (const auto& r : all) {
        if (EqualsNoCase(r.name, config.serviceName)) {
            SetLastErrorCode(r.deletePending ? kErrorServiceMarkedForDelete
                                             : kErrorServiceExists);
            return false;
        }
    }
    for (const auto& r : all) {
        if (EqualsNoCase(r.displayName, display) || EqualsNoCase(r.name, display) ||
            EqualsNoCase(r.displayName, config.serviceName)) {
            SetLastErrorCode(kErrorDuplicateServiceName);
            return false;
        }
    }
    Record r;
    r.name = config.serviceName;
    r.displayName = display;
    r.description = config.description;
    r.binaryPathName = config.binaryPathName;
    r.startType = config.startType;
    // Stale run files of an earlier service of that name go first.
    unlink(PathOf(r.name, ".pid").c_str());
    unlink(PathOf(r.name, ".status").c_str());
    if (!SaveRecord(r)) return false;
    canonicalName = r.name;
    return true;
}

bool BuiltinBackend::Open(const std::string& name, std::string& canonicalName) {
    Record r;
    if (!LoadRecord(name, r)) return false;
    if (r.deletePending) {
        // A marked service that has stopped is gone.
        ServiceStatus s;
        if (!Query(r.name, s)) return false;
        if (!LoadRecord(name, r)) return false;
    }
    canonicalName = r.name;
    return true;
}

bool BuiltinBackend::FindByDisplayName(const std::string& displayName,
                                       std::string& canonicalName) {
    std::vector<Record> all;
    if (!LoadAll(all)) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    for (const auto& r : all) {
        if (EqualsNoCase(r.displayName, displayName)) {
            canonicalName = r.name;
            return true;
        }
    }
    SetLastErrorCode(kErrorServiceDoesNotExist);
    return false;
}

bool BuiltinBackend::SetDescription(const std::string& name, const std::string& description) {
    FileLock lock(PathOf(name, ".lock"));
    if (!lock.ok()) return false;
    Record r;
    if (!LoadRecord(name, r)) return false;
    if (r.deletePending) {
        SetLastErrorCode(kErrorServiceMarkedForDelete);
        return false;
    }
    r.description = description;
    return SaveRecord(r);
}

bool BuiltinBackend::QueryLocked(const std::string& name, ServiceStatus& status,
                                 pid_t& alivePid, bool& removed) {
    alivePid = -1;
    removed = false;
    Record r;
    if (!LoadRecord(name, r)) return false;

    pid_t pid = -1;
    uint64_t recordedStart = 0, actualStart = 0;
    std::string text;
    if (ReadWholeFile(PathOf(name, ".pid"), text)) {
        auto v = ParseKeyValues(text);
        pid = static_cast<pid_t>(std::strtol(v["ProcessId"].c_str(), nullptr, 10));
        recordedStart = std::strtoull(v["StartTime"].c_str(), nullptr, 10);
    }
    bool alive = pid > 0 && ProcessStartTime(pid, actualStart) && actualStart == recordedStart;

    ServiceStatus reported;
    pid_t reporter = -1;
    bool haveReport = ReadWholeFile(PathOf(name, ".status"), text) &&
                      builtin::ParseStatus(text, reported, reporter) && reporter == pid &&
                      pid > 0;

    status = ServiceStatus{};
    // A service that has reported stopped is stopped, even in the moment
    // before its process is gone.
    const bool reportedStopped = haveReport && reported.currentState == kServiceStopped;
    if (alive && !reportedStopped) {
        alivePid = pid;
        if (haveReport) {
            status = reported;
        } else {
            // Launched but not reported yet.
            status.currentState = kServiceStartPending;
        }
        return true;
    }
    status.currentState = kServiceStopped;
    if (haveReport) {
        if (reported.currentState == kServiceStopped) {
            status.win32ExitCode = reported.win32ExitCode;
            status.serviceSpecificExitCode = reported.serviceSpecificExitCode;
        } else {
            status.win32ExitCode = kErrorProcessAborted;  // died without saying so
        }
    } else if (pid > 0) {
        status.win32ExitCode = kErrorProcessAborted;
    }
    if (r.deletePending) {
        RemoveFiles(name);
        removed = true;
    }
    return true;
}

bool BuiltinBackend::Query(const std::string& name, ServiceStatus& status) {
    FileLock lock(PathOf(name, ".lock"), true);
    if (!lock.ok()) return false;
    pid_t pid;
    bool removed;
    return QueryLocked(name, status, pid, removed);
}

bool BuiltinBackend::Delete(const std::string& name) {
    FileLock lock(PathOf(name, ".lock"));
    if (!lock.ok()) return false;
    Record r;
    if (!LoadRecord(name, r)) return false;
    if (r.deletePending) {
        SetLastErrorCode(kErrorServiceMarkedForDelete);
        return false;
    }
    ServiceStatus s;
    pid_t pid;
    bool removed;
    if (!QueryLocked(name, s, pid, removed)) return false;
    if (pid > 0) {
        r.deletePending = true;
        return SaveRecord(r);
    }
    RemoveFiles(name);
    return true;
}

bool BuiltinBackend::Start(const std::string& name, const std::vector<std::string>& args) {
    FileLock lock(PathOf(name, ".lock"));
    if (!lock.ok()) return false;
    Record r;
    if (!LoadRecord(name, r)) return false;
    if (r.deletePending) {
        SetLastErrorCode(kErrorServiceMarkedForDelete);
        return false;
    }
    if (r.startType == kServiceDisabled) {
        SetLastErrorCode(kErrorServiceDisabled);
        return false;
    }
    ServiceStatus s;
    pid_t alive;
    bool removed;
    if (!QueryLocked(name, s, alive, removed)) return false;
    if (alive > 0) {
        SetLastErrorCode(kErrorServiceAlreadyRunning);
        return false;
    }
    std::vector<std::string> argv = SplitCommandLine(r.binaryPathName);
    if (argv.empty()) {
        SetLastErrorCode(kErrorInvalidParameter);
        return false;
    }

    // The service gets a small, known environment rather than whatever the
    // caller (an administrator's shell, the utility) happens to carry.
    std::vector<std::string> env = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
    for (char** e = environ; e && *e; ++e) {
        std::string var = *e;
        std::string key = var.substr(0, var.find('='));
        bool keep = (key.rfind("TWRV_", 0) == 0 && key.rfind("TWRV_SCM_", 0) != 0) ||
                    key == "LANG" || key.rfind("LC_", 0) == 0 || key == "TZ" ||
                    key == "ASAN_OPTIONS" || key == "UBSAN_OPTIONS" || key == "LSAN_OPTIONS";
        if (keep) env.push_back(var);
    }
    const std::string statusPath = PathOf(name, ".status");
    env.push_back(std::string(builtin::kEnvStatusFile) + "=" + statusPath);
    env.push_back(std::string(builtin::kEnvServiceName) + "=" + r.name);
    env.push_back(std::string(builtin::kEnvArgCount) + "=" + std::to_string(args.size()));
    for (size_t i = 0; i < args.size(); ++i)
        env.push_back(std::string(builtin::kEnvArgPrefix) + std::to_string(i + 1) + "=" + args[i]);

    unlink(statusPath.c_str());
    const std::string pidPath = PathOf(name, ".pid");
    pid_t pid = -1;
    auto recordPid = [&](pid_t child) {
        uint64_t start = 0;
        if (!ProcessStartTime(child, start)) {
            SetLastErrorCode(kErrorProcessAborted);
            return false;
        }
        return WriteFileAtomic(pidPath,
                               FormatKeyValues({{"ProcessId", std::to_string(child)},
                                                {"StartTime", std::to_string(start)}}),
                               0644);
    };
    if (!LaunchDetached(argv, env, recordPid, pid)) {
        uint32_t code = GetLastErrorCode();
        unlink(pidPath.c_str());
        SetLastErrorCode(code);
        return false;
    }
    return true;
}

bool BuiltinBackend::Control(const std::string& name, uint32_t control, ServiceStatus& status) {
    FileLock lock(PathOf(name, ".lock"));
    if (!lock.ok()) return false;
    pid_t pid;
    bool removed;
    if (!QueryLocked(name, status, pid, removed)) return false;
    if (pid <= 0 || status.currentState == kServiceStopped) {
        SetLastErrorCode(kErrorServiceNotActive);
        return false;
    }
    if (control == kServiceControlInterrogate) return true;
    if (status.currentState == kServiceStartPending ||
        status.currentState == kServiceStopPending ||
        (status.controlsAccepted & kServiceAcceptStop) == 0) {
        SetLastErrorCode(kErrorServiceCannotAcceptCtrl);
        return false;
    }
    if (kill(pid, SIGTERM) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Backend> MakeBuiltinBackend() { return std::make_unique<BuiltinBackend>(); }

}  // namespace twrv::platform::scm
