// The thread-local last error of the service-control layer and the system
// message texts for its codes.
#include <cerrno>
#include <cstring>

#include "platform/scm/scm.h"

namespace twrv::platform::scm {
namespace {

thread_local uint32_t t_lastError = 0;

struct MessageEntry {
    uint32_t code;
    const char* text;
};

// The English texts of the Windows codes this layer reports. Codes in this
// table are never read as errno values.
constexpr MessageEntry kMessages[] = {
    {kErrorSuccess, "The operation completed successfully."},
    {kErrorAccessDenied, "Access is denied."},
    {kErrorInvalidHandle, "The handle is invalid."},
    {kErrorNotSupported, "The request is not supported."},
    {kErrorInvalidParameter, "The parameter is incorrect."},
    {kErrorInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
    {1051, "A stop control has been sent to a service that other running services are "
           "dependent on."},
    {kErrorInvalidServiceControl, "The requested control is not valid for this service."},
    {kErrorServiceRequestTimeout,
     "The service did not respond to the start or control request in a timely fashion."},
    {kErrorServiceNoThread, "A thread could not be created for the service."},
    {1055, "The service database is locked."},
    {kErrorServiceAlreadyRunning, "An instance of the service is already running."},
    {kErrorServiceDisabled, "The service cannot be started, either because it is disabled or "
                            "because it has no enabled devices associated with it."},
    {kErrorServiceDoesNotExist, "The specified service does not exist as an installed service."},
    {kErrorServiceCannotAcceptCtrl, "The service cannot accept control messages at this time."},
    {kErrorServiceNotActive, "The service has not been started."},
    {kErrorFailedServiceControllerConnect,
     "The service process could not connect to the service controller."},
    {kErrorServiceSpecificError, "The service has returned a service-specific error code."},
    {kErrorProcessAborted, "The process terminated unexpectedly."},
    {kErrorServiceMarkedForDelete, "The specified service has been marked for deletion."},
    {kErrorServiceExists, "The specified service already exists."},
    {kErrorDuplicateServiceName,
     "The name is already in use as either a service name or a service display name."},
    {kErrorServiceNotInExe, "The executable program that this service is configured to run in "
                            "does not implement the service."},
    {kErrorIoDevice, "The request could not be performed because of an I/O device error."},
    {kErrorInternalError, "An internal error occurred."},
};

const char* FindMessage(uint32_t code) {
    for (const auto& m : kMessages)
        if (m.code == code) return m.text;
    return nullptr;
}

}  // namespace

uint32_t GetLastErrorCode() { return t_lastError; }
void SetLastErrorCode(uint32_t code) { t_lastError = code; }

void SetLastErrorFromErrno(int err) {
    if (err == EACCES || err == EPERM) {
        t_lastError = kErrorAccessDenied;
    } else if (err <= 0) {
        t_lastError = kErrorInternalError;
    } else if (FindMessage(static_cast<uint32_t>(err)) != nullptr) {
        // EIO (5), ENXIO (6), ENOCSI (50), EUSERS (87), ENOMEDIUM (123)
        // share their numbers with codes above; report them as a device
        // error rather than let them read as something they are not.
        t_lastError = kErrorIoDevice;
    } else {
        t_lastError = static_cast<uint32_t>(err);
    }
}

std::string SystemMessageText(uint32_t code) {
    if (const char* text = FindMessage(code)) return text;
    if (code > 4095) return "";
    // strerror_r (GNU form) gives "Unknown error N" for numbers it does not
    // know; those have no message.
    char buf[256];
    const char* text = strerror_r(static_cast<int>(code), buf, sizeof(buf));
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) return "";
    return text;
}

}  // namespace twrv::platform::scm
