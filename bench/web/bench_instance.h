// Shared pieces of the in-process web benchmarks: a throw-away instance
// root with the settings store, and one plain HTTP exchange over loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "../../tests/support/loopback.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/scramble_key.h"

namespace twrv::bench {

using testsupport::FreeLoopbackPort;

// A connected loopback socket, or -1.
inline int ConnectLoopback(unsigned port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends request on a new connection and reads until the server closes:
// the size of the answer, 0 on failure. With answer, the answer's bytes
// are kept there too.
inline std::size_t Exchange(unsigned port, const std::string& request,
                            std::string* answer = nullptr) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) return 0;
    std::size_t total = 0;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        char buf[65536];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
            if (answer) answer->append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return total;
}

// A fresh instance root under /tmp (TWRV_ROOT) with its directories, key,
// log file and the monitor's settings pointing into it; "" on failure.
inline std::string MakeInstance(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) return {};
    const std::string root = tmpl;
    setenv("TWRV_ROOT", root.c_str(), 1);
    for (const char* d : {"/etc/twrv", "/home", "/data", "/html", "/images"})
        platform::MakeDirs(root + d);
    reg::WriteScrambleKey(platform::ScrambleKeyPath(), reg::GenerateScrambleKey(), true);
    log::SetSyslogEnabled(false);
    twRVLog_SetLevel(1);
    twRVLog_SetFile((root + "/bench.log").c_str());
    state::MonitorSettings& st = state::Settings();
    st.home = root + "/home";
    st.dataDir = root + "/data";
    st.htmlDir = root + "/html";
    st.imagesDir = root + "/images";
    st.computerName = "benchhost";
    st.enableWebReports = 1;
    st.firstRun = 0;
    return root;
}

}  // namespace twrv::bench
