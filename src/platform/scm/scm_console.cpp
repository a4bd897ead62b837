// Signals and the console: the control-signal mask main() sets first, the
// trace-mode console control handler on a thread of its own, and the
// terminal title.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/scm/scm_backend.h"

namespace twrv::platform::scm {
namespace {

void ControlSignalSet(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGQUIT);
    sigaddset(set, SIGTERM);
}

std::atomic<bool> g_consoleInstalled{false};

}  // namespace

// A signal that is ignored is discarded, never pending, so a signalfd would
// not see it (a shell starting a program in the background ignores SIGINT
// and SIGQUIT). The signals are blocked when this runs, so their default
// action cannot strike.
void DefaultDispositions(const sigset_t& set) {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&set, sig) != 1) continue;
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

namespace {

// What the handler thread needs; shared with it so the thread may outlive
// the installed object when that is destroyed from inside the handler.
struct ConsoleShared {
    ConsoleHandlerFunction handler;
    int sigFd = -1;
    int wakeFd = -1;
    ~ConsoleShared() {
        if (sigFd >= 0) close(sigFd);
        if (wakeFd >= 0) close(wakeFd);
        g_consoleInstalled = false;
    }
};

void RunConsoleThread(const std::shared_ptr<ConsoleShared>& shared) {
    while (true) {
        struct pollfd fds[2] = {{shared->sigFd, POLLIN, 0}, {shared->wakeFd, POLLIN, 0}};
        int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[1].revents & POLLIN)) break;
        struct signalfd_siginfo info;
        while (read(shared->sigFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
            int event = info.ssi_signo == SIGQUIT ? kCtrlBreakEvent : kCtrlCEvent;
            try {
                shared->handler(event);
            } catch (...) {
            }
        }
    }
}

class SignalConsoleHandler final : public ConsoleControlHandler {
public:
    explicit SignalConsoleHandler(std::shared_ptr<ConsoleShared> shared) : shared_(shared) {
        thread_ = std::thread([shared] { RunConsoleThread(shared); });
    }
    ~SignalConsoleHandler() override {
        uint64_t one = 1;
        ssize_t n = write(shared_->wakeFd, &one, sizeof(one));
        (void)n;
        // Uninstalled from inside the handler: the thread ends by itself
        // once the handler returns.
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }

private:
    std::shared_ptr<ConsoleShared> shared_;
    std::thread thread_;
};

}  // namespace

void BlockControlSignals() {
    sigset_t set;
    ControlSignalSet(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ResetSignalsForChild() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        sigaction(sig, &sa, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::unique_ptr<ConsoleControlHandler> InstallConsoleControlHandler(
    ConsoleHandlerFunction handler) {
    if (!handler) {
        SetLastErrorCode(kErrorInvalidParameter);
        return nullptr;
    }
    bool expected = false;
    if (!g_consoleInstalled.compare_exchange_strong(expected, true)) {
        SetLastErrorCode(kErrorServiceAlreadyRunning);
        return nullptr;
    }
    sigset_t set;
    ControlSignalSet(&set);
    // main() has blocked these for every thread; block them here too in
    // case it has not, so at least this thread's children inherit the mask.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    DefaultDispositions(set);
    auto shared = std::make_shared<ConsoleShared>();
    shared->handler = std::move(handler);
    shared->sigFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    shared->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->sigFd < 0 || shared->wakeFd < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;  // ConsoleShared closes what was opened
    }
    try {
        return std::make_unique<SignalConsoleHandler>(std::move(shared));
    } catch (...) {
        SetLastErrorCode(kErrorServiceNoThread);
        return nullptr;
    }
}

void SetConsoleTitle(const std::string& title) {
    if (!isatty(STDOUT_FILENO)) return;
    std::string text = "\033]0;";
    for (unsigned char c : title)
        if (c >= 0x20 && c != 0x7f) text += static_cast<char>(c);
    text += '\007';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace twrv::platform::scm
