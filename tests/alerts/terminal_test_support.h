// Real pseudo-terminals and a utmp file owned by the test, for the network
// message tests: a TestTerminal is a pty pair in raw mode (so the bytes read
// from the master side are exactly those written to the terminal), and
// WriteUtmp lists login sessions on such terminals.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace twrv::alerts::testing {

inline std::string CurrentUserName() {
    const passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "";
}

class TestTerminal {
public:
    TestTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0) return;
        path_ = name;
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (slave_ < 0 || tcgetattr(slave_, &t) != 0) return;
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        SetMessages(true);
    }
    ~TestTerminal() {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    TestTerminal(const TestTerminal&) = delete;
    TestTerminal& operator=(const TestTerminal&) = delete;

    bool Ok() const { return slave_ >= 0; }
    // "pts/N", as utmp names the line.
    std::string Line() const { return path_.substr(std::strlen("/dev/")); }
    const std::string& Path() const { return path_; }
    // mesg y / mesg n.
    void SetMessages(bool on) const { chmod(path_.c_str(), on ? 0620 : 0600); }

    // What arrived: waits up to firstMs for the first bytes, then reads
    // until nothing more comes for a short moment.
    std::string Read(int firstMs = 2000) const {
        std::string got;
        int wait = firstMs;
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, wait) <= 0) break;
            char buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
            wait = 100;
        }
        return got;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

struct LoginEntry {
    std::string user;
    std::string line;
    short type = USER_PROCESS;
};

inline void WriteUtmp(const std::string& path, const std::vector<LoginEntry>& entries) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    int id = 0;
    for (const LoginEntry& e : entries) {
        utmp u{};
        u.ut_type = e.type;
        u.ut_pid = getpid();
        std::strncpy(u.ut_line, e.line.c_str(), sizeof u.ut_line);
        u.ut_id[0] = 't';
        u.ut_id[1] = static_cast<char>('a' + id++ % 26);
        std::strncpy(u.ut_user, e.user.c_str(), sizeof u.ut_user);
        out.write(reinterpret_cast<const char*>(&u), sizeof u);
    }
}

}  // namespace twrv::alerts::testing
