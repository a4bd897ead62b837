// The manager-side calls: handles, and the choice of backend.
#include <unistd.h>

#include <cstdlib>

#include "platform/scm/scm_backend.h"

namespace twrv::platform::scm {

ScHandle::ScHandle() = default;
ScHandle::ScHandle(std::unique_ptr<detail::HandleData> data) : data_(std::move(data)) {}
ScHandle::ScHandle(ScHandle&&) noexcept = default;
ScHandle& ScHandle::operator=(ScHandle&&) noexcept = default;
ScHandle::~ScHandle() = default;
void ScHandle::Close() { data_.reset(); }

namespace {

using Kind = detail::HandleData::Kind;

std::shared_ptr<Backend> ChooseBackend() {
    const char* forced = std::getenv("TWRV_SCM_BACKEND");
    if (forced && *forced) {
        std::string f = LowerAscii(forced);
        if (f == "systemd") return MakeSystemdBackend();
        if (f == "builtin") return MakeBuiltinBackend();
    }
    if (access("/run/systemd/system", F_OK) == 0) return MakeSystemdBackend();
    return MakeBuiltinBackend();
}

// True for the names that mean this machine.
bool IsLocalMachine(std::string machine) {
    while (!machine.empty() && (machine.front() == '\\' || machine.front() == '/'))
        machine.erase(machine.begin());
    if (machine.empty() || machine == "." || EqualsNoCase(machine, "localhost") ||
        machine == "127.0.0.1")
        return true;
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0) return false;
    std::string full = host;
    std::string shortName = full.substr(0, full.find('.'));
    return EqualsNoCase(machine, full) || EqualsNoCase(machine, shortName);
}

Backend* ManagerBackend(const ScHandle& manager) {
    auto* d = manager.Data();
    if (d == nullptr || d->kind != Kind::kManager || !d->backend) {
        SetLastErrorCode(kErrorInvalidHandle);
        return nullptr;
    }
    return d->backend.get();
}

detail::HandleData* ServiceData(const ScHandle& service) {
    auto* d = service.Data();
    if (d == nullptr || d->kind != Kind::kService || !d->backend) {
        SetLastErrorCode(kErrorInvalidHandle);
        return nullptr;
    }
    return d;
}

ScHandle MakeServiceHandle(const ScHandle& manager, const std::string& name) {
    auto data = std::make_unique<detail::HandleData>();
    data->kind = Kind::kService;
    data->backend = manager.Data()->backend;
    data->serviceName = name;
    return ScHandle(std::move(data));
}

}  // namespace

ScHandle OpenSCManager(const std::string& machine) {
    if (!IsLocalMachine(machine)) {
        // A remote machine's manager is reached over the remote transport;
        // not built yet.
        SetLastErrorCode(kErrorNotSupported);
        return {};
    }
    auto data = std::make_unique<detail::HandleData>();
    data->kind = Kind::kManager;
    data->backend = ChooseBackend();
    SetLastErrorCode(kErrorSuccess);
    return ScHandle(std::move(data));
}

ScHandle CreateService(const ScHandle& manager, const ServiceConfig& config) {
    Backend* b = ManagerBackend(manager);
    if (b == nullptr) return {};
    if (!IsValidServiceName(config.serviceName)) {
        SetLastErrorCode(kErrorInvalidName);
        return {};
    }
    if (config.binaryPathName.empty() || SplitCommandLine(config.binaryPathName).empty() ||
        config.startType < kServiceAutoStart || config.startType > kServiceDisabled) {
        SetLastErrorCode(kErrorInvalidParameter);
        return {};
    }
    std::string name;
    if (!b->Create(config, name)) return {};
    SetLastErrorCode(kErrorSuccess);
    return MakeServiceHandle(manager, name);
}

bool ChangeServiceDescription(const ScHandle& service, const std::string& description) {
    auto* d = ServiceData(service);
    return d != nullptr && d->backend->SetDescription(d->serviceName, description);
}

ScHandle OpenService(const ScHandle& manager, const std::string& serviceName) {
    Backend* b = ManagerBackend(manager);
    if (b == nullptr) return {};
    if (!IsValidServiceName(serviceName)) {
        SetLastErrorCode(kErrorInvalidName);
        return {};
    }
    std::string name;
    if (!b->Open(serviceName, name)) return {};
    SetLastErrorCode(kErrorSuccess);
    return MakeServiceHandle(manager, name);
}

bool GetServiceKeyName(const ScHandle& manager, const std::string& displayName,
                       std::string& serviceName) {
    Backend* b = ManagerBackend(manager);
    if (b == nullptr) return false;
    if (displayName.empty()) {
        SetLastErrorCode(kErrorServiceDoesNotExist);
        return false;
    }
    return b->FindByDisplayName(displayName, serviceName);
}

ScHandle OpenServiceByDisplayName(const ScHandle& manager, const std::string& displayName) {
    std::string name;
    if (!GetServiceKeyName(manager, displayName, name)) return {};
    return OpenService(manager, name);
}

bool DeleteService(const ScHandle& service) {
    auto* d = ServiceData(service);
    return d != nullptr && d->backend->Delete(d->serviceName);
}

bool StartService(const ScHandle& service, const std::vector<std::string>& args) {
    auto* d = ServiceData(service);
    return d != nullptr && d->backend->Start(d->serviceName, args);
}

bool ControlService(const ScHandle& service, uint32_t control, ServiceStatus& status) {
    auto* d = ServiceData(service);
    if (d == nullptr) return false;
    if (control != kServiceControlStop && control != kServiceControlInterrogate) {
        SetLastErrorCode(kErrorInvalidServiceControl);
        return false;
    }
    return d->backend->Control(d->serviceName, control, status);
}

bool QueryServiceStatus(const ScHandle& service, ServiceStatus& status) {
    auto* d = ServiceData(service);
    return d != nullptr && d->backend->Query(d->serviceName, status);
}

bool CloseServiceHandle(ScHandle& handle) {
    if (!handle) {
        SetLastErrorCode(kErrorInvalidHandle);
        return false;
    }
    handle.Close();
    return true;
}

}  // namespace twrv::platform::scm
