// SMTP servers on 127.0.0.1 for the SMTP client's tests and benchmarks.
//
// SmtpSink runs smtp_sink.py (aiosmtpd, a real SMTP implementation) as a
// child process on a free port and reads back the messages it stored.
// ScriptedSmtpServer is a thread that answers each command from a script,
// to produce the failures a real server rarely shows: refusals, silence, a
// dropped connection, multi-line replies arriving in pieces.
//
// Both use plain POSIX sockets, not the library under test.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../support/child_process.h"
#include "platform/unique_fd.h"

namespace twrv::testing {

// A server run as a child process that prints "PORT <n>" once it listens.
// Start runs argv[0] (a full path) with its standard input and output on
// pipes and reads that line (at most 20 seconds); the child is killed when
// the test process dies. The child ends on SIGTERM or at the end of its
// standard input; Stop (and the destructor) does both and reaps it (SIGKILL
// after 5 seconds).
struct ReportingChild {
    ~ReportingChild() { Stop(); }
    bool Start(const std::vector<std::string>& argv, std::string* why);
    void Stop();

    testsupport::ChildProcess process;
    platform::UniqueFd stdinFd;
    platform::UniqueFd stdoutFd;
    unsigned port = 0;
};

struct SinkMessage {
    std::string helo;
    std::string from;
    std::vector<std::string> to;
    std::string data;  // as received, after the server undid dot-stuffing
    bool tls = false;  // the message came inside TLS
    std::string login;  // the user that authenticated, if any
};

// A message's data after its first three header lines, when they are the
// From:, Date: and Message-ID: lines every message begins with; the data
// unchanged otherwise (so that a comparison with it fails).
inline std::string WithoutOriginHeaders(const std::string& data) {
    std::size_t at = 0;
    for (const char* name : {"From: ", "Date: ", "Message-ID: <"}) {
        const std::size_t end = data.find("\r\n", at);
        if (data.compare(at, std::strlen(name), name) != 0 || end == std::string::npos) return data;
        at = end + 2;
    }
    return data.substr(at);
}

class SmtpSink {
public:
    SmtpSink() = default;
    ~SmtpSink() { Stop(); }
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    // Starts the server writing into dir; false (with a reason) on failure.
    // options are further arguments of smtp_sink.py (TLS, authentication).
    bool Start(const std::string& dir, std::string* why,
               const std::vector<std::string>& options = {});
    // Ends the child and reaps it (SIGKILL after 5 seconds).
    void Stop();
    unsigned Port() const { return child_.port; }
    // The messages stored so far, in arrival order.
    std::vector<SinkMessage> Messages() const;
    // Removes the stored messages.
    void Clear() const;

private:
    ReportingChild child_;
    std::string dir_;
};

// Replies that are not text.
inline const std::string kSilent = "<silent>";  // never answer; keep the connection
inline const std::string kDrop = "<drop>";      // close the connection instead of answering

struct SmtpScript {
    std::string greeting = "220 scripted.test ready\r\n";
    // Reply per command verb (HELO, EHLO, MAIL, RCPT, DATA, QUIT) and "." for
    // the end of the message data. Multi-line replies are sent a line at a
    // time, so they reach the client in separate pieces.
    std::map<std::string, std::string> replies = {
        {"HELO", "250 scripted.test\r\n"}, {"MAIL", "250 sender ok\r\n"},
        {"RCPT", "250 recipient ok\r\n"},  {"DATA", "354 end with .\r\n"},
        {".", "250 queued\r\n"},           {"QUIT", "221 bye\r\n"}};
    // Close the connection as soon as the first bytes of message data arrive.
    bool dropInsideData = false;
    // Keep a transcript (the benchmark switches it off).
    bool record = true;
};

class ScriptedSmtpServer {
public:
    explicit ScriptedSmtpServer(SmtpScript script);
    ~ScriptedSmtpServer();
    ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
    ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

    unsigned Port() const { return port_; }
    // Command lines received (without CR LF); message data as one entry
    // "<data>" followed by the raw bytes up to and including the final ".".
    std::vector<std::string> Transcript() const;
    // Waits (at most timeoutMs) until the client has closed `count`
    // connections in all.
    bool WaitClientClosed(int count, int timeoutMs) const;
    // Connections served so far.
    int Sessions() const { return sessions_; }

private:
    void Run();
    void Serve(int fd);
    bool SendReply(int fd, const std::string& reply);
    void Record(std::string entry);

    SmtpScript script_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    unsigned port_ = 0;
    std::atomic<int> sessions_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<std::string> transcript_;
    int closedByClient_ = 0;
    std::thread thread_;
};

}  // namespace twrv::testing
