// The service side: the dispatcher that connects a process to the manager
// that started it, the control handler, and the status reports.
//
// The dispatcher's thread waits on a signalfd for the control signals and on
// an eventfd that the entry's thread, and status reports, use to wake it.
// Handlers run on the dispatcher's thread, as the manager's control thread
// would run them, so a handler never runs inside a signal handler.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/scm/scm_backend.h"
#include "platform/scm/scm_builtin.h"
#include "platform/scm/scm_systemd.h"

namespace twrv::platform::scm {
namespace {

enum class Mode { kNone, kBuiltin, kSystemd };

// The one dispatcher of the process.
struct DispatcherState {
    std::mutex mutex;
    // Held across a whole report, so the manager sees reports in the order
    // they were made even when several threads report at once.
    std::mutex reportMutex;
    Mode mode = Mode::kNone;
    std::string address;      // status file or notify socket
    std::string serviceName;  // the dispatched entry
    HandlerFunction handler;
    ServiceStatusHandle handle = 0;
    ServiceStatus last;
    bool reported = false;
    int wakeFd = -1;
    std::atomic<bool> stopPending{false};
    std::atomic<bool> entryDone{false};
    uintptr_t generation = 0;
};

DispatcherState& State() {
    static DispatcherState state;
    return state;
}

void Wake(int fd) {
    if (fd < 0) return;
    uint64_t one = 1;
    ssize_t n = write(fd, &one, sizeof(one));
    (void)n;
}

// A descriptor closed on scope exit.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// A table with at least one entry, each named and with a function.
bool ValidTable(const std::vector<ServiceTableEntry>& table) {
    if (table.empty()) return false;
    for (const auto& e : table)
        if (e.serviceName.empty() || !e.serviceMain) return false;
    return true;
}

// The manager that started this process: the built-in one (its status file)
// or systemd (its notify socket); false when neither did.
bool FindManager(Mode& mode, std::string& address) {
    const char* statusFile = std::getenv(builtin::kEnvStatusFile);
    const char* notifySocket = std::getenv("NOTIFY_SOCKET");
    if (statusFile && *statusFile) {
        mode = Mode::kBuiltin;
        address = statusFile;
    } else if (notifySocket && *notifySocket) {
        mode = Mode::kSystemd;
        address = notifySocket;
    } else {
        return false;
    }
    return true;
}

// An own-process service runs its one entry; the built-in manager names it,
// systemd does not. Null when the named entry is not in the table.
const ServiceTableEntry* ChooseEntry(const std::vector<ServiceTableEntry>& table, Mode mode) {
    const char* named = std::getenv(builtin::kEnvServiceName);
    if (mode != Mode::kBuiltin || !named || !*named) return &table.front();
    const ServiceTableEntry* entry = nullptr;
    for (const auto& e : table)
        if (EqualsNoCase(e.serviceName, named)) entry = &e;
    return entry;
}

// The entry's arguments: its name, then those the built-in manager passed.
std::vector<std::string> EntryArguments(const ServiceTableEntry& entry, Mode mode) {
    std::vector<std::string> args = {entry.serviceName};
    if (mode == Mode::kBuiltin) {
        const char* argc = std::getenv(builtin::kEnvArgCount);
        long count = argc ? std::strtol(argc, nullptr, 10) : 0;
        for (long i = 1; i <= count && i <= 1024; ++i) {
            const char* v = std::getenv((builtin::kEnvArgPrefix + std::to_string(i)).c_str());
            args.push_back(v ? v : "");
        }
    }
    return args;
}

// Makes this the process's dispatcher; false when one is running already.
bool ClaimDispatcher(DispatcherState& st, Mode mode, const std::string& address,
                     const std::string& serviceName, int wakeFd) {
    std::lock_guard<std::mutex> lock(st.mutex);
    if (st.mode != Mode::kNone) return false;
    st.mode = mode;
    st.address = address;
    st.serviceName = serviceName;
    st.handler = nullptr;
    st.handle = 0;
    st.last = ServiceStatus{};
    st.reported = false;
    st.wakeFd = wakeFd;
    st.stopPending = false;
    st.entryDone = false;
    ++st.generation;
    return true;
}

void ReleaseDispatcher(DispatcherState& st) {
    std::lock_guard<std::mutex> lock(st.mutex);
    st.mode = Mode::kNone;
    st.handler = nullptr;
    st.handle = 0;
    st.wakeFd = -1;
}

// Runs the handler for a pending stop once the service accepts stops; until
// then the stop waits, as the manager would refuse it.
void DeliverPendingStop(DispatcherState& st) {
    HandlerFunction handler;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        if (st.reported && st.last.currentState == kServiceStopped) {
            st.stopPending = false;
        } else if (st.handler && st.reported &&
                   (st.last.controlsAccepted & kServiceAcceptStop) != 0) {
            handler = st.handler;
            st.stopPending = false;
        }
    }
    if (handler) {
        try {
            handler(kServiceControlStop);
        } catch (...) {
        }
    }
}

// Waits on the control signals and the wake-ups until the entry has returned.
void DispatchControls(DispatcherState& st, int sigFd, int wakeFd) {
    while (!st.entryDone) {
        struct pollfd fds[2] = {{sigFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int r = poll(fds, 2, 1000);
        if (r < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            struct signalfd_siginfo info;
            while (read(sigFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
                st.stopPending = true;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            ssize_t n = read(wakeFd, &count, sizeof(count));
            (void)n;
        }
        if (st.stopPending) DeliverPendingStop(st);
    }
}

}  // namespace

bool StartServiceCtrlDispatcher(const std::vector<ServiceTableEntry>& table) {
    if (!ValidTable(table)) {
        SetLastErrorCode(kErrorInvalidParameter);
        return false;
    }
    Mode mode = Mode::kNone;
    std::string address;
    if (!FindManager(mode, address)) {
        SetLastErrorCode(kErrorFailedServiceControllerConnect);
        return false;
    }
    const ServiceTableEntry* entry = ChooseEntry(table, mode);
    if (entry == nullptr) {
        SetLastErrorCode(kErrorServiceNotInExe);
        return false;
    }
    std::vector<std::string> args = EntryArguments(*entry, mode);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Blocked here before the entry's thread exists, so it inherits the mask.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    DefaultDispositions(set);
    Fd sigFd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    Fd wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (sigFd.fd < 0 || wakeFd.fd < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }

    DispatcherState& st = State();
    if (!ClaimDispatcher(st, mode, address, entry->serviceName, wakeFd.fd)) {
        SetLastErrorCode(kErrorServiceAlreadyRunning);
        return false;
    }

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ServiceMainFunction serviceMain = entry->serviceMain;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                serviceMain(static_cast<int>(args.size()), argv.data());
            } catch (...) {
                // An entry must not throw; if it does, the service ends.
            }
            st.entryDone = true;
            Wake(st.wakeFd);
        });
    } catch (...) {
        std::lock_guard<std::mutex> lock(st.mutex);
        st.mode = Mode::kNone;
        st.wakeFd = -1;
        SetLastErrorCode(kErrorServiceNoThread);
        return false;
    }

    DispatchControls(st, sigFd.fd, wakeFd.fd);
    worker.join();
    ReleaseDispatcher(st);
    SetLastErrorCode(kErrorSuccess);
    return true;
}

ServiceStatusHandle RegisterServiceCtrlHandler(const std::string& serviceName,
                                               HandlerFunction handler) {
    DispatcherState& st = State();
    std::lock_guard<std::mutex> lock(st.mutex);
    if (st.mode == Mode::kNone) {
        SetLastErrorCode(kErrorFailedServiceControllerConnect);
        return 0;
    }
    if (!EqualsNoCase(serviceName, st.serviceName)) {
        SetLastErrorCode(kErrorServiceDoesNotExist);
        return 0;
    }
    if (!handler) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    st.handler = std::move(handler);
    // A handle that no longer matches once the dispatcher has ended.
    st.handle = (st.generation << 1) | 1;
    Wake(st.wakeFd);
    SetLastErrorCode(kErrorSuccess);
    return st.handle;
}

bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
    DispatcherState& st = State();
    std::lock_guard<std::mutex> reportLock(st.reportMutex);
    Mode mode;
    std::string address;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        if (handle == 0 || handle != st.handle || st.mode == Mode::kNone) {
            SetLastErrorCode(kErrorInvalidHandle);
            return false;
        }
        if (status.currentState < kServiceStopped || status.currentState > 7) {
            SetLastErrorCode(kErrorInvalidParameter);
            return false;
        }
        st.last = status;
        st.reported = true;
        mode = st.mode;
        address = st.address;
        if (st.stopPending) Wake(st.wakeFd);
    }
    bool ok = mode == Mode::kBuiltin
                  ? WriteFileAtomic(address, builtin::FormatStatus(status, getpid()), 0644)
                  : systemd::SendNotify(address, systemd::NotifyMessage(status));
    if (ok) SetLastErrorCode(kErrorSuccess);
    return ok;
}

}  // namespace twrv::platform::scm
