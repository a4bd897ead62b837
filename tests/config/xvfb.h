// An Xvfb of the tests' own on a display it picks itself (-displayfd), so
// that runs beside each other never share a display. Start sets DISPLAY;
// Stop (or the destructor) ends the server.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../support/child_process.h"

namespace twrv::config::testing {

class Xvfb {
public:
    ~Xvfb() { Stop(); }
    bool Start() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        // The write end is the server's: it reports the display on it.
        fcntl(fds[1], F_SETFD, 0);
        // The server ends with the test even when the test is killed.
        const bool started = server_.Start({"Xvfb", "-displayfd", std::to_string(fds[1]),
                                            "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
                                           {.deathSignal = SIGTERM});
        close(fds[1]);
        if (!started) {
            close(fds[0]);
            return false;
        }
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
    void Stop() { server_.Stop(SIGTERM, 5000); }

private:
    testsupport::ChildProcess server_;
};

}  // namespace twrv::config::testing
