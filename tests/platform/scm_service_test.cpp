// The service side: the dispatcher, handler registration and the status
// reports to either manager (status file, sd_notify datagram).
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/scm/scm.h"
#include "platform/scm/scm_systemd.h"
#include "scm_test_root.h"

namespace scm = twrv::platform::scm;

namespace {

// Plays the manager's part towards the service side: environment variables name where to report,
// the dispatcher then runs the matching entry, and the test reads what arrives in a status file or
// on a datagram socket. The environment has to be set before the dispatcher is called, and the
// entry must register its handler before it can report, because the handle is what a report needs.
// The dispatcher returns after the entry has, so entries hand their results back through captured
// locals. This helper fills in a report the way a service would, accepting stop in every state
// except start-pending.
scm::ServiceStatus Status(uint32_t state, uint32_t checkPoint, uint32_t waitHint) {
    scm::ServiceStatus s;
    s.currentState = state;
    s.checkPoint = checkPoint;
    s.waitHint = waitHint;
    s.controlsAccepted = state == scm::kServiceStartPending ? 0 : scm::kServiceAcceptStop;
    return s;
}

using ScmServiceTest = ScmRootTest;

TEST_F(ScmServiceTest, OutsideAManagerTheDispatcherRefuses) {
    bool ran = false;
    EXPECT_FALSE(scm::StartServiceCtrlDispatcher({{"twRVPerformance", [&](int, char**) {
                                                       ran = true;
                                                   }}}));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorFailedServiceControllerConnect);
    EXPECT_FALSE(ran);
    // Registration signals failure with handle 0, so 0 can never be used as a real handle.
    EXPECT_EQ(scm::RegisterServiceCtrlHandler("twRVPerformance", [](uint32_t) {}), 0u);
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorFailedServiceControllerConnect);
    EXPECT_FALSE(scm::SetServiceStatus(1, Status(scm::kServiceRunning, 0, 0)));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorInvalidHandle);
    // The empty table is refused as a bad parameter even though no manager is there, so the table
    // is checked before the connection.
    EXPECT_FALSE(scm::StartServiceCtrlDispatcher({}));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorInvalidParameter);
}

TEST_F(ScmServiceTest, BuiltinDispatchRunsTheNamedEntryAndWritesStatusFile) {
    const std::string statusFile = Path("svc.status");
    setenv("TWRV_SCM_STATUS", statusFile.c_str(), 1);
    // Differs from the table's "svc" only in case, and the entry must still be found. The count of
    // 2 leaves out the name, so the entry sees three arguments.
    setenv("TWRV_SCM_SERVICE", "SVC", 1);
    setenv("TWRV_SCM_ARGC", "2", 1);
    setenv("TWRV_SCM_ARG1", "a b", 1);
    // An empty argument still counts and must arrive as an empty string, not be dropped.
    setenv("TWRV_SCM_ARG2", "", 1);

    std::vector<std::string> args;
    scm::ServiceStatusHandle handle = 0;
    std::string fileText;
    uint32_t wrongNameError = 0, badStateError = 0;
    bool ok = scm::StartServiceCtrlDispatcher({
        {"other", [](int, char**) { ADD_FAILURE() << "wrong entry"; }},
        {"svc",
         [&](int argc, char** argv) {
             // Copied into strings so that the check after the dispatcher's return does not depend
             // on how long argv lives.
             args.assign(argv, argv + argc);
             EXPECT_EQ(argv[argc], nullptr);
             // Only the service being dispatched can register; "other" is in the table, but it is
             // not the one that was started.
             EXPECT_EQ(scm::RegisterServiceCtrlHandler("other", [](uint32_t) {}), 0u);
             wrongNameError = scm::GetLastErrorCode();
             handle = scm::RegisterServiceCtrlHandler("Svc", [](uint32_t) {});
             ASSERT_NE(handle, 0u);
             ASSERT_TRUE(scm::SetServiceStatus(handle, Status(scm::kServiceStartPending, 7,
                                                              30000)));
             // Read inside the entry directly after the report, so the file must be complete when
             // SetServiceStatus returns.
             fileText = ReadFile(statusFile);
             // 9 is not a service state, and the report is refused although the handle is good.
             EXPECT_FALSE(scm::SetServiceStatus(handle, Status(9, 0, 0)));
             badStateError = scm::GetLastErrorCode();
         }},
    });
    for (const char* v : {"TWRV_SCM_ARGC", "TWRV_SCM_ARG1", "TWRV_SCM_ARG2"}) unsetenv(v);

    EXPECT_TRUE(ok);
    // The first argument is the name as the table spells it, not as the environment does.
    EXPECT_EQ(args, (std::vector<std::string>{"svc", "a b", ""}));
    EXPECT_EQ(wrongNameError, scm::kErrorServiceDoesNotExist);
    EXPECT_EQ(badStateError, scm::kErrorInvalidParameter);
    EXPECT_EQ(fileText, "CheckPoint=7\nControlsAccepted=0\nCurrentState=2\nProcessId=" +
                            std::to_string(getpid()) +
                            "\nServiceSpecificExitCode=0\nServiceType=16\nWaitHint=30000\n"
                            "Win32ExitCode=0\n");
    // The handle dies with its dispatcher.
    EXPECT_FALSE(scm::SetServiceStatus(handle, Status(scm::kServiceStopped, 0, 0)));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorInvalidHandle);
}

// A datagram socket standing in for systemd's notify socket.
class NotifyReceiver {
public:
    // Binds either kind of address. A leading '@' stands for an abstract name: its first byte
    // becomes 0 and the length covers exactly the name, since each byte counts there. A file path
    // also includes its terminating zero. "@ab" thus adds 3 bytes to the offset of sun_path and
    // "/ab" adds 4. The address must not be empty and must fit into sun_path.
    explicit NotifyReceiver(const std::string& address) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, address.data(), address.size());
        socklen_t len = offsetof(struct sockaddr_un, sun_path) + address.size();
        if (address[0] == '@') sa.sun_path[0] = '\0';
        else len += 1;
        EXPECT_EQ(bind(fd_, reinterpret_cast<struct sockaddr*>(&sa), len), 0);
        // Without the time-out a report that was never sent would hang the test; with it, Next
        // returns "<nothing>" after 5 seconds.
        struct timeval tv = {5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~NotifyReceiver() { close(fd_); }
    // One call takes one datagram, so each report is compared whole and in the order sent.
    std::string Next() {
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        return n < 0 ? "<nothing>" : std::string(buf, static_cast<size_t>(n));
    }

private:
    int fd_ = -1;
};

TEST_F(ScmServiceTest, UnderSystemdStatusReportsBecomeNotifyDatagrams) {
    const std::string socketPath = Path("notify");
    // Bound before the dispatcher runs, because a sender needs the socket to exist. The datagrams
    // queue up in it and can be read after the service has ended.
    NotifyReceiver receiver(socketPath);
    setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    bool ok = scm::StartServiceCtrlDispatcher({{"twRVPerformance", [](int, char**) {
        auto h = scm::RegisterServiceCtrlHandler("twRVPerformance", [](uint32_t) {});
        ASSERT_NE(h, 0u);
        // The reports of a monitor's life, as start-up and shut-down make them.
        EXPECT_TRUE(scm::SetServiceStatus(h, Status(scm::kServiceStartPending, 1, 30000)));
        // The hint is given here too, but the expected datagram has no time extension: only
        // pending states ask for more time. There the hint turns from milliseconds into
        // microseconds, 30000 into 30000000, and a hint of 0 leaves the line out.
        EXPECT_TRUE(scm::SetServiceStatus(h, Status(scm::kServiceRunning, 0, 30000)));
        EXPECT_TRUE(scm::SetServiceStatus(h, Status(scm::kServiceStopPending, 2, 30000)));
        EXPECT_TRUE(scm::SetServiceStatus(h, Status(scm::kServiceStopPending, 3, 0)));
        auto stopped = Status(scm::kServiceStopped, 0, 0);
        stopped.win32ExitCode = 1067;
        EXPECT_TRUE(scm::SetServiceStatus(h, stopped));
    }}});
    unsetenv("NOTIFY_SOCKET");
    EXPECT_TRUE(ok);
    EXPECT_EQ(receiver.Next(), "STATUS=Starting (check point 1)\nEXTEND_TIMEOUT_USEC=30000000");
    EXPECT_EQ(receiver.Next(), "READY=1\nSTATUS=Running");
    EXPECT_EQ(receiver.Next(),
              "STOPPING=1\nSTATUS=Stopping (check point 2)\nEXTEND_TIMEOUT_USEC=30000000");
    EXPECT_EQ(receiver.Next(), "STOPPING=1\nSTATUS=Stopping (check point 3)");
    EXPECT_EQ(receiver.Next(), "STATUS=Stopped (error 1067)");
}

TEST_F(ScmServiceTest, NotifySocketAddresses) {
    // Abstract names are not files in the test's own directory, so the pid keeps test runs side by
    // side from claiming the same one.
    const std::string abstract = "@twrv-scm-test-" + std::to_string(getpid());
    NotifyReceiver receiver(abstract);
    EXPECT_TRUE(scm::systemd::SendNotify(abstract, "READY=1"));
    EXPECT_EQ(receiver.Next(), "READY=1");

    EXPECT_FALSE(scm::systemd::SendNotify("relative/socket", "READY=1"));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorInvalidParameter);
    // 201 characters are more than sun_path holds, so the address is refused and not cut short.
    EXPECT_FALSE(scm::systemd::SendNotify("/" + std::string(200, 'x'), "READY=1"));
    EXPECT_EQ(scm::GetLastErrorCode(), scm::kErrorInvalidParameter);
    // This address is well formed, so the send is tried, and the errno value of the failed attempt
    // becomes the error code.
    EXPECT_FALSE(scm::systemd::SendNotify(Path("nobody-listens"), "READY=1"));
    EXPECT_EQ(scm::GetLastErrorCode(), static_cast<uint32_t>(ENOENT));
}

// A stop signal that arrives while the service does not accept stop
// (start-pending) reaches the handler only once it reports a state that
// does. Runs in a child process: the signal is real.
TEST_F(ScmServiceTest, StopWaitsUntilTheServiceAcceptsIt) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Must come before the dispatcher: the SIGTERM below would otherwise end the process by
        // its default action instead of staying pending.
        scm::BlockControlSignals();
        setenv("TWRV_SCM_STATUS", Path("svc.status").c_str(), 1);
        std::mutex m;
        std::condition_variable cv;
        std::atomic<int> calls{0};
        // The parent sees nothing but the exit code: 0 is a pass, 1 an entry that never got to its
        // verdict, 3 a stop that came early, late or more than once, 4 a dispatcher that failed.
        int result = 1;
        bool ok = scm::StartServiceCtrlDispatcher({{"svc", [&](int, char**) {
            auto h = scm::RegisterServiceCtrlHandler("svc", [&](uint32_t control) {
                if (control == scm::kServiceControlStop) ++calls;
                cv.notify_all();
            });
            scm::SetServiceStatus(h, Status(scm::kServiceStartPending, 1, 30000));
            kill(getpid(), SIGTERM);
            std::unique_lock<std::mutex> lock(m);
            // Expected to time out. Both waits look at calls once more when their time is up, so
            // the answer is right even if the notification came before the wait began.
            bool early = cv.wait_for(lock, std::chrono::milliseconds(100),
                                     [&] { return calls > 0; });
            lock.unlock();
            // This report is the first to accept stop, and so the one that should release the held
            // signal.
            scm::SetServiceStatus(h, Status(scm::kServiceRunning, 0, 0));
            lock.lock();
            bool delivered = cv.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return calls > 0; });
            lock.unlock();
            scm::SetServiceStatus(h, Status(scm::kServiceStopped, 0, 0));
            result = (!early && delivered && calls == 1) ? 0 : 3;
        }}});
        // Leaves at once, so the forked copy does not go on to run the fixture's clean-up or the
        // remaining tests.
        _exit(ok ? result : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
