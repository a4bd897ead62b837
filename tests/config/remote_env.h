// A "remote server" on this machine for the utility's remote tests and
// benchmark: a second instance root, reached over the settings store's
// remote transport. As root with sshd installed it is a real sshd on a free
// loopback port with throw-away host and user keys (one ssh control master
// for the whole run); otherwise the transport's command-prefix seam runs
// the remote tools locally. Everything is stopped and removed by the
// destructor.
#pragma once

#include <filesystem>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "../support/child_process.h"
#include "../support/loopback.h"
#include "platform/paths.h"
#include "twRVREG/scramble_key.h"

namespace twrv::config::testing {

using testsupport::FreeLoopbackPort;

inline bool PortAccepts(unsigned port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class RemoteServer {
public:
    // tools: the directory of twrvreg and twrvsc.
    RemoteServer(const std::string& regTool, const std::string& scTool) {
        char tmpl[] = "/tmp/twrv_remote_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        root_ = dir_ + "/root";
        platform::MakeDirs(root_ + "/etc/twrv");
        platform::MakeDirs(root_ + "/var/lib/twrv/data");
        reg::WriteScrambleKey(root_ + "/etc/twrv/scramble.key", reg::GenerateScrambleKey(), true);
        // Its own ODBC configuration, empty until a test writes data sources.
        platform::MakeDirs(OdbcDir());
        std::ofstream(OdbcDir() + "/odbcinst.ini");
        std::ofstream(OdbcDir() + "/odbc.ini");
        setenv("TWRV_REMOTE_TWRVREG", regTool.c_str(), 1);
        setenv("TWRV_REMOTE_TWRVSC", scTool.c_str(), 1);
        if (geteuid() == 0 && ::access("/usr/sbin/sshd", X_OK) == 0 && StartSshd()) {
            usesSsh_ = true;
        } else {
            // The seam: the prefix runs the remote command here, in the
            // remote instance, dropping the host.
            const std::string script = dir_ + "/fake-ssh";
            std::ofstream(script) << "#!/bin/sh\nshift\nexec env TWRV_ROOT='" << root_
                                  << "' ODBCSYSINI='" << OdbcDir()
                                  << "' TWRV_SCM_BACKEND=builtin \"$@\"\n";
            ::chmod(script.c_str(), 0755);
            setenv("TWRV_REMOTE_SHELL", script.c_str(), 1);
        }
        ok_ = true;
    }
    ~RemoteServer() {
        if (usesSsh_) {
            const std::string exitMaster = "ssh -o ControlPath=" + dir_ + "/cm -O exit " +
                                           "127.0.0.1 >/dev/null 2>&1";
            if (std::system(exitMaster.c_str()) != 0) {
                // No master connection was left to end.
            }
        }
        sshd_.Stop(SIGTERM, 5000);
        unsetenv("TWRV_REMOTE_SHELL");
        unsetenv("TWRV_REMOTE_TWRVREG");
        unsetenv("TWRV_REMOTE_TWRVSC");
        if (!dir_.empty()) { std::error_code ignored; std::filesystem::remove_all(dir_, ignored); }
    }
    RemoteServer(const RemoteServer&) = delete;
    RemoteServer& operator=(const RemoteServer&) = delete;

    bool Ok() const { return ok_; }
    bool UsesSsh() const { return usesSsh_; }
    const std::string& Root() const { return root_; }
    std::string Host() const { return "127.0.0.1"; }
    // Its ODBC configuration folder (ODBCSYSINI of the remote commands).
    std::string OdbcDir() const { return dir_ + "/odbc"; }
    // Runs a command in the remote instance (for setting up and checking).
    int Local(const std::string& command) const {
        return std::system(("TWRV_ROOT='" + root_ + "' " + command).c_str());
    }

private:
    bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
    bool StartSshd() {
        if (!Run("ssh-keygen -q -t ed25519 -N '' -f " + dir_ + "/host_key") ||
            !Run("ssh-keygen -q -t ed25519 -N '' -f " + dir_ + "/user_key") ||
            !Run("cp " + dir_ + "/user_key.pub " + dir_ + "/authorized_keys"))
            return false;
        ::mkdir("/run/sshd", 0755);  // sshd's privilege separation directory
        const unsigned port = FreeLoopbackPort();
        std::ofstream(dir_ + "/sshd_config")
            << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << dir_
            << "/host_key\nAuthorizedKeysFile " << dir_ << "/authorized_keys\nPidFile " << dir_
            << "/sshd.pid\nStrictModes no\nPermitRootLogin yes\nPasswordAuthentication no\n"
            << "KbdInteractiveAuthentication no\nUsePAM no\n"
            << "SetEnv TWRV_ROOT=" << root_ << " ODBCSYSINI=" << OdbcDir()
            << " TWRV_SCM_BACKEND=builtin\n";
        if (!sshd_.Start({"/usr/sbin/sshd", "-D", "-e", "-f", dir_ + "/sshd_config"})) return false;
        for (int i = 0; i < 500 && !PortAccepts(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!PortAccepts(port)) return false;
        const std::string prefix =
            "ssh -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
            "-o LogLevel=ERROR -o IdentitiesOnly=yes -i " + dir_ + "/user_key -p " +
            std::to_string(port) + " -o ControlMaster=auto -o ControlPath=" + dir_ +
            "/cm -o ControlPersist=60";
        setenv("TWRV_REMOTE_SHELL", prefix.c_str(), 1);
        return true;
    }

    std::string dir_, root_;
    testsupport::ChildProcess sshd_;
    bool ok_ = false, usesSsh_ = false;
};

}  // namespace twrv::config::testing
