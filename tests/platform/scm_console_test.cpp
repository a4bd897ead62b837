// Trace-mode console control: signals become console events on the
// handler's own thread; SIGHUP ends the process; the terminal title.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/scm/scm.h"
#include "scm_test_root.h"

namespace scm = twrv::platform::scm;

namespace {

// Runs body in a child process and returns its wait status.
template <typename Body>
int InChild(Body body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

std::string Drain(int fd) {
    std::string out;
    char buf[256];
    fcntl(fd, F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST(ScmConsole, SignalsBecomeConsoleEventsUntilUninstalled) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int status = InChild([&] {
        scm::BlockControlSignals();
        std::atomic<int> count{0};
        auto handler = scm::InstallConsoleControlHandler([&](int event) {
            char c = static_cast<char>('0' + event);
            if (write(fds[1], &c, 1) != 1) return false;
            ++count;
            return true;
        });
        if (!handler) return 10;
        if (scm::InstallConsoleControlHandler([](int) { return true; })) return 11;
        int expected = 0;
        for (int sig : {SIGINT, SIGQUIT, SIGTERM}) {
            kill(getpid(), sig);
            ++expected;
            for (int i = 0; i < 2000 && count < expected; ++i) usleep(5000);
        }
        handler.reset();  // joins the handler thread
        // Installable again once the first is gone.
        return scm::InstallConsoleControlHandler([](int) { return true; }) ? 0 : 12;
    });
    close(fds[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // CTRL-C, CTRL-BREAK, and SIGTERM as CTRL-C.
    EXPECT_EQ(Drain(fds[0]), "010");
    close(fds[0]);
}

TEST(ScmConsole, HangupEndsTheProcessWithoutTheHandler) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int status = InChild([&] {
        signal(SIGHUP, SIG_DFL);  // whatever the test runner left us
        scm::BlockControlSignals();
        auto handler = scm::InstallConsoleControlHandler([&](int event) {
            char c = static_cast<char>('0' + event);
            return write(fds[1], &c, 1) == 1;
        });
        kill(getpid(), SIGHUP);
        usleep(2000 * 1000);  // not reached when SIGHUP ends the process
        return 0;
    });
    close(fds[1]);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGHUP);
    EXPECT_EQ(Drain(fds[0]), "");
    close(fds[0]);
}

TEST(ScmConsole, TitleEscapeOnlyOnATerminal) {
    // A pseudo-terminal as standard output gets the escape, control
    // characters dropped; a pipe gets nothing.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);

    int status = InChild([&] {
        int tty = open(slave.c_str(), O_RDWR | O_NOCTTY);
        if (tty < 0) return 10;
        struct termios t;
        // Raw output, so the terminal passes the bytes unchanged.
        tcgetattr(tty, &t);
        cfmakeraw(&t);
        tcsetattr(tty, TCSANOW, &t);
        dup2(tty, STDOUT_FILENO);
        scm::SetConsoleTitle("Tarnwell/Ravelin Monitor - Trace\033[2J\n");
        dup2(pipeFds[1], STDOUT_FILENO);
        scm::SetConsoleTitle("not shown");
        return 0;
    });
    close(pipeFds[1]);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string got;
    struct pollfd p = {master, POLLIN, 0};
    char buf[256];
    while (poll(&p, 1, 200) > 0) {
        ssize_t n = read(master, buf, sizeof(buf));
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "\033]0;Tarnwell/Ravelin Monitor - Trace[2J\007");
    EXPECT_EQ(Drain(pipeFds[0]), "");
    close(pipeFds[0]);
    close(master);
}

}  // namespace
