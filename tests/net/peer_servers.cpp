// The HTTP and SysLog peers of the tests; see peer_servers.h.
#include "peer_servers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/loopback.h"

#ifndef TWRV_HTTP_RECORDER_SCRIPT
#error "TWRV_HTTP_RECORDER_SCRIPT must name http_recorder.py"
#endif

namespace twrv::testing {
namespace {

// Runs the tests' HTTP and SysLog peers as child processes and talks to them through files in one
// directory per server. HttpRecorder turns its settings into files (answer, split, silent) and
// reads requests back from req*.txt files, so a change needs no restart of the child. SysLogServer
// writes a configuration, starts rsyslogd and takes everything it received from received.log.
// Start must come first in both, as it sets the directory the other methods build their paths
// from. A file that does not exist reads as an empty string, which the readiness check relies on.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The setting is the presence of the file, so switching it off when it is already off does no
// harm: unlink merely fails.
void Flag(const std::string& path, bool on) {
    if (on)
        std::ofstream(path).put('1');
    else
        ::unlink(path.c_str());
}

// readdir gives no particular order, so the names are sorted; Requests depends on that for its
// order. A directory that cannot be opened gives an empty list. The .txt check leaves out files
// under other endings.
std::vector<std::string> Names(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.rfind(prefix, 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".txt") == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sends one datagram to loopback and ignores the result, since a lost probe is simply followed by
// the next one.
void SendUdp(unsigned port, const std::string& text) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
}

}  // namespace

// ---- HttpRecorder ------------------------------------------------------

bool HttpRecorder::Start(const std::string& dir, std::string* why,
                         const std::vector<std::string>& options) {
    dir_ = dir;
    std::vector<std::string> argv = {"/usr/bin/python3", TWRV_HTTP_RECORDER_SCRIPT, dir};
    argv.insert(argv.end(), options.begin(), options.end());
    return child_.Start(argv, why);
}

void HttpRecorder::Stop() { child_.Stop(); }

void HttpRecorder::SetAnswer(const std::string& raw) const {
    if (raw.empty()) {
        ::unlink((dir_ + "/answer").c_str());
        return;
    }
    // The answer is written under another name and then renamed over the old one, so a reader
    // finds either the old reply or the whole new one. The temporary stream closes at the end of
    // its statement, before the rename.
    const std::string part = dir_ + "/answer.part";
    std::ofstream(part, std::ios::binary) << raw;
    ::rename(part.c_str(), (dir_ + "/answer").c_str());
}

void HttpRecorder::SetSplit(bool split) const { Flag(dir_ + "/split", split); }
void HttpRecorder::SetSilent(bool silent) const { Flag(dir_ + "/silent", silent); }

std::vector<std::string> HttpRecorder::Requests() const {
    std::vector<std::string> out;
    for (const auto& n : Names(dir_, "req")) out.push_back(Slurp(dir_ + "/" + n));
    return out;
}

void HttpRecorder::Clear() const {
    for (const auto& n : Names(dir_, "req")) ::unlink((dir_ + "/" + n).c_str());
}

// ---- SysLogServer --------------------------------------------------------

bool SysLogServer::Start(const std::string& dir, std::string* why) {
    dir_ = dir;
    port_ = testsupport::FreeLoopbackPort(SOCK_DGRAM);
    if (port_ == 0) {
        *why = "no free UDP port";
        return false;
    }
    const std::string conf = dir + "/rsyslog.conf";
    {
        // The inner block closes the stream, so the configuration is completely on disk before
        // rsyslogd reads it.
        std::ofstream c(conf);
        c << "global(workDirectory=\"" << dir << "\")\n"
          << "module(load=\"imudp\")\n"
          << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << port_ << "\")\n"
          << "template(name=\"raw\" type=\"string\" string=\"%rawmsg%\\n\")\n"
          << "*.* action(type=\"omfile\" file=\"" << dir << "/received.log\" template=\"raw\""
          << " flushOnTXEnd=\"on\" asyncWriting=\"off\")\n";
    }
    const std::string pidFile = dir + "/rsyslogd.pid";
    // With -n rsyslogd stays in the foreground, so the child started here is the daemon itself and
    // Wait and Stop act on the right process.
    if (!rsyslogd_.Start({"/usr/sbin/rsyslogd", "-n", "-f", conf, "-i", pidFile},
                         {.in = testsupport::kNullStream,
                          .out = testsupport::kNullStream,
                          .err = testsupport::kNullStream,
                          .deathSignal = SIGKILL})) {
        *why = "fork failed";
        return false;
    }
    // Ready once a probe comes out at the other end.
    for (int i = 0; i < 400; ++i) {
        // A datagram sent before rsyslogd has bound its port is lost, so each round sends a new
        // probe. 400 rounds of 25 ms allow about 10 seconds.
        SendUdp(port_, "<13> probe");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!Slurp(dir_ + "/received.log").empty()) return true;
        if (rsyslogd_.Wait(0) != -1) {
            *why = "rsyslogd ended (is rsyslog installed?)";
            return false;
        }
    }
    *why = "rsyslogd did not start";
    Stop();
    return false;
}

void SysLogServer::Stop() {
    rsyslogd_.Stop(SIGTERM, 5000);
    port_ = 0;
}

std::vector<std::string> SysLogServer::Lines() const {
    std::vector<std::string> lines;
    std::istringstream s(Slurp(dir_ + "/received.log"));
    std::string line;
    while (std::getline(s, line)) {
        // Several probes can reach the file, some of them after Start has returned, so they are
        // dropped here by exact comparison rather than by skipping a fixed number of lines.
        if (line != "<13> probe") lines.push_back(line);
    }
    return lines;
}

bool SysLogServer::WaitLines(std::size_t count, int limitMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // The file is read afresh in each round, and the count is checked before the clock, so even a
    // limit of 0 gets one look.
    while (Lines().size() < count) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace twrv::testing
