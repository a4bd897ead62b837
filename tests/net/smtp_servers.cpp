// The local SMTP servers of the SMTP client's tests and benchmarks.
#include "smtp_servers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef TWRV_SMTP_SINK_SCRIPT
#error "TWRV_SMTP_SINK_SCRIPT must name smtp_sink.py"
#endif

namespace twrv::testing {

// ---- SmtpSink ----------------------------------------------------------

bool ReportingChild::Start(const std::vector<std::string>& argv, std::string* why) {
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting the test's pipe ends. A child holding the
    // write end of its own standard input would never see that input end.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    platform::UniqueFd childIn(in[0]);
    stdinFd.Reset(in[1]);
    if (pipe2(out, O_CLOEXEC) != 0) {
        stdinFd.Reset();
        return false;
    }
    stdoutFd.Reset(out[0]);
    const platform::UniqueFd childOut(out[1]);
    if (!process.Start(argv, {.in = childIn.Get(), .out = childOut.Get(), .deathSignal = SIGKILL})) {
        *why = "fork failed";
        Stop();
        return false;
    }

    // For an interpreter argv[0] names only the interpreter, so failures are reported under
    // argv[1], the script.
    const std::string name = argv.size() > 1 ? argv[1] : argv[0];
    std::string line;
    // One deadline covers the whole line: each pass polls only for the time that is left, so
    // output trickling in cannot stretch the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now()).count();
        pollfd p{stdoutFd.Get(), POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            *why = name + " did not report its port";
            Stop();
            return false;
        }
        char buf[256];
        const ssize_t n = read(stdoutFd.Get(), buf, sizeof buf);
        if (n <= 0) {
            *why = name + " ended (are its Debian packages installed?)";
            Stop();
            return false;
        }
        line.append(buf, static_cast<std::size_t>(n));
    }
    // "PORT 40123" yields 40123. Zero is refused because port 0 is the state of a stopped server.
    if (sscanf(line.c_str(), "PORT %u", &port) != 1 || port == 0) {
        *why = "unexpected output: " + line;
        Stop();
        return false;
    }
    return true;
}

void ReportingChild::Stop() {
    process.Stop(SIGTERM, 5000);
    stdinFd.Reset();
    stdoutFd.Reset();
    port = 0;
}

bool SmtpSink::Start(const std::string& dir, std::string* why,
                     const std::vector<std::string>& options) {
    // Kept across Stop, so Messages and Clear still work after the child has ended.
    dir_ = dir;
    std::vector<std::string> argv = {"/usr/bin/python3", TWRV_SMTP_SINK_SCRIPT, dir};
    argv.insert(argv.end(), options.begin(), options.end());
    return child_.Start(argv, why);
}

void SmtpSink::Stop() { child_.Stop(); }

namespace {

std::vector<std::string> MessageFiles(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".eml") == 0) names.push_back(n);
        }
        closedir(d);
    }
    // readdir gives no particular order. The sort is by text ("10.eml" comes before "9.eml"), so
    // arrival order holds only while the stored names sort that way.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Each file holds envelope lines such as "FROM a@b", an empty line, then the message data. The
// loop cuts the keyword off each envelope line and leaves pos at the first byte of data.
std::vector<SinkMessage> SmtpSink::Messages() const {
    std::vector<SinkMessage> out;
    for (const auto& name : MessageFiles(dir_)) {
        std::ifstream f(dir_ + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        const std::string all = ss.str();
        SinkMessage m;
        std::size_t pos = 0;
        for (;;) {
            const std::size_t eol = all.find('\n', pos);
            if (eol == std::string::npos) break;
            const std::string line = all.substr(pos, eol - pos);
            pos = eol + 1;
            // pos is already past this empty line, so lines of the message that look like envelope
            // lines are never parsed.
            if (line.empty()) break;
            if (line.rfind("HELO ", 0) == 0) m.helo = line.substr(5);
            if (line.rfind("FROM ", 0) == 0) m.from = line.substr(5);
            // Recipients accumulate, one line each; for the other keywords a repeated line
            // replaces the earlier value.
            if (line.rfind("TO ", 0) == 0) m.to.push_back(line.substr(3));
            if (line == "TLS yes") m.tls = true;
            if (line.rfind("AUTH ", 0) == 0) m.login = line.substr(5);
        }
        m.data = all.substr(pos);
        out.push_back(std::move(m));
    }
    return out;
}

void SmtpSink::Clear() const {
    for (const auto& name : MessageFiles(dir_)) unlink((dir_ + "/" + name).c_str());
}

// ---- ScriptedSmtpServer --------------------------------------------------

ScriptedSmtpServer::ScriptedSmtpServer(SmtpScript script) : script_(std::move(script)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // sin_port stays 0, which lets the kernel choose a free port; getsockname then reads back the
    // one it chose.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    listen(listenFd_, 64);
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;
    // Started last, because Run uses the listening socket and the stop pipe at once. Clients can
    // connect as soon as the constructor returns.
    thread_ = std::thread([this] { Run(); });
}

ScriptedSmtpServer::~ScriptedSmtpServer() {
    // The byte is never read, so the pipe stays readable: the poll in Serve sees it and returns,
    // then the poll in Run sees it too. The descriptors are closed only after the join, since the
    // thread polls them until then.
    [[maybe_unused]] ssize_t n = write(stopPipe_[1], "x", 1);
    thread_.join();
    close(listenFd_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

std::vector<std::string> ScriptedSmtpServer::Transcript() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transcript_;
}

// Counts over the server's whole life, not from this call. Connections the script drops are not
// counted, only those where recv reports the end or an error.
bool ScriptedSmtpServer::WaitClientClosed(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return closedByClient_ >= count; });
}

void ScriptedSmtpServer::Record(std::string entry) {
    if (!script_.record) return;
    std::lock_guard<std::mutex> lock(mutex_);
    transcript_.push_back(std::move(entry));
}

// Serves one connection at a time; a second client waits in the listen backlog until Serve
// returns.
void ScriptedSmtpServer::Run() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        if (p[1].revents) return;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        // Without this the kernel could hold back a later line of a reply until the first is
        // acknowledged, and join lines that SendReply sends separately.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++sessions_;
        Serve(fd);
        close(fd);
    }
}

// Sends a reply a line at a time; false when the reply is kDrop.
bool ScriptedSmtpServer::SendReply(int fd, const std::string& reply) {
    if (reply == kDrop) return false;
    // Silence counts as success, so Serve keeps the session open and goes on reading.
    if (reply == kSilent) return true;
    std::size_t pos = 0;
    while (pos < reply.size()) {
        std::size_t eol = reply.find('\n', pos);
        eol = eol == std::string::npos ? reply.size() : eol + 1;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the
        // whole test process.
        send(fd, reply.data() + pos, eol - pos, MSG_NOSIGNAL);
        pos = eol;
        // Give each line its own segment, so the client must collect them.
        if (pos < reply.size()) usleep(2000);
    }
    return true;
}

// Bytes collect in the buffer and are consumed as complete units, so commands split across reads
// or several in one read both work. A return at any point makes Run close the connection.
void ScriptedSmtpServer::Serve(int fd) {
    if (!SendReply(fd, script_.greeting)) return;
    std::string in;
    bool inData = false;
    char buf[65536];
    for (;;) {
        // Complete lines (or the whole message data) first.
        for (;;) {
            if (inData) {
                std::size_t end = std::string::npos;
                // Empty message data has no line break before its final dot, so that dot is looked
                // for at the very start.
                if (in.rfind(".\r\n", 0) == 0) end = 0;
                else if (const auto p = in.find("\r\n.\r\n"); p != std::string::npos) end = p + 2;
                if (end == std::string::npos) break;
                Record("<data>" + in.substr(0, end + 1));
                in.erase(0, end + 3);
                inData = false;
                const auto it = script_.replies.find(".");
                if (!SendReply(fd, it == script_.replies.end() ? "250 ok\r\n" : it->second)) return;
                continue;
            }
            const std::size_t eol = in.find("\r\n");
            if (eol == std::string::npos) break;
            const std::string line = in.substr(0, eol);
            in.erase(0, eol + 2);
            Record(line);
            // "mail from:<a@b>" gives "mail", upper-cased below to match the script's keys; a line
            // with no space or colon is the verb as a whole.
            std::string verb = line.substr(0, line.find_first_of(" :"));
            for (char& c : verb) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            const auto it = script_.replies.find(verb);
            const std::string reply =
                it == script_.replies.end() ? "500 unknown command\r\n" : it->second;
            if (!SendReply(fd, reply)) return;
            // Only a 354 reply switches to message data. When a script refuses DATA, the next
            // lines are still read as commands.
            if (verb == "DATA" && reply.rfind("354", 0) == 0) inData = true;
        }
        // Reached only when the buffer holds no complete unit, because poll would not wake for
        // bytes already taken from the socket.
        pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        if (p[1].revents) return;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++closedByClient_;
            cv_.notify_all();
            return;
        }
        // inData was set by an earlier read, so these bytes belong to the message. The return
        // skips closedByClient_, as the server is the one closing.
        if (inData && script_.dropInsideData) return;
        in.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace twrv::testing
