// twrvpasswd: sets the web supervisor password of this instance.
//
// Reads the password from standard input (without echo, and asked twice,
// when that is a terminal; otherwise the first line) and stores its salted
// crypt(3) hash in the setting the monitor reads ("Data2", scrambled). The
// password itself is never written anywhere. An empty password is refused:
// a web server that needs no logon is configured with "WebSessionLogon" 3.
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "platform/paths.h"
#include "twRVREG/supervisor_password.h"

namespace {

void Wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

// One line from standard input, echo off while a terminal reads it.
bool ReadLine(const char* prompt, bool terminal, std::string& line) {
    termios saved {};
    if (terminal) {
        std::cerr << prompt << std::flush;
        if (tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << "\n";
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return ok || !line.empty();
}

// The instance must exist before a password is asked for: its store and the
// key the hash is scrambled with. An empty message means both are there.
std::string InstanceProblem() {
    const std::string root = twrv::platform::InstanceRoot().empty() ? "/" : twrv::platform::InstanceRoot();
    const std::string store = twrv::platform::RegistryFilePath();
    if (access(store.c_str(), F_OK) != 0)
        return "the settings store " + store + " does not exist (TWRV_ROOT is " + root +
               "; set it to the instance's root)";
    const std::string key = twrv::platform::ScrambleKeyPath();
    if (access(key.c_str(), F_OK) != 0)
        return "the scramble key " + key + " does not exist (twrvreg keygen writes one)";
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const bool help = std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h";
        (help ? std::cout : std::cerr)
            << "usage: twrvpasswd  (reads the web supervisor password from standard input)\n";
        return help ? 0 : 2;
    }
    if (const std::string problem = InstanceProblem(); !problem.empty()) {
        std::cerr << "twrvpasswd: " << problem << "\n";
        return 1;
    }
    const bool terminal = isatty(STDIN_FILENO) == 1;
    std::string password;
    if (!ReadLine("New web supervisor password: ", terminal, password)) {
        std::cerr << "twrvpasswd: no password was given\n";
        return 1;
    }
    if (terminal) {
        std::string again;
        ReadLine("Retype the password: ", terminal, again);
        const bool same = again == password;
        Wipe(again);
        if (!same) {
            Wipe(password);
            std::cerr << "twrvpasswd: the passwords do not match; nothing was changed\n";
            return 1;
        }
    }
    if (password.empty()) {
        std::cerr << "twrvpasswd: an empty password is not accepted (set WebSessionLogon to 3 "
                     "for a web server without logon)\n";
        return 1;
    }
    std::string hash = twrv::reg::HashSupervisorPassword(password);
    Wipe(password);
    if (hash.empty()) {
        std::cerr << "twrvpasswd: the password could not be hashed\n";
        return 1;
    }
    if (!twrv::reg::StoreSupervisorPasswordHash(hash)) {
        std::cerr << "twrvpasswd: the password could not be stored in "
                  << twrv::platform::RegistryFilePath()
                  << " (is the store writable and the scramble key readable?)\n";
        return 1;
    }
    std::cerr << "twrvpasswd: the web supervisor password was set; restart the monitor for it "
                 "to take effect\n";
    return 0;
}
