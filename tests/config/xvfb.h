// An Xvfb of the tests' own on a display it picks itself (-displayfd), so
// that runs beside each other never share a display. Start sets DISPLAY;
// Stop (or the destructor) ends the server.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace twrv::config::testing {

class Xvfb {
public:
    ~Xvfb() { Stop(); }
    bool Start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            // The server ends with the test even when the test is killed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "1280x1024x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {};
        ssize_t n = 0, got = 0;
        while (got < static_cast<ssize_t>(sizeof buf) - 1 &&
               (n = read(fds[0], buf + got, sizeof buf - 1 - static_cast<size_t>(got))) > 0) {
            got += n;
            if (std::memchr(buf, '\n', static_cast<size_t>(got))) break;
        }
        close(fds[0]);
        if (got <= 1) return false;
        setenv("DISPLAY", (":" + std::string(buf, static_cast<size_t>(got) - 1)).c_str(), 1);
        return true;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace twrv::config::testing
