// Real peers of the HTTP client and the SysLog sender, for tests and
// benchmarks: each runs as a child process on a free loopback port, writes
// what it received into a temporary directory, and is stopped (and reaped)
// by its destructor.
//
// HttpRecorder runs http_recorder.py (python3's http.server): it records
// each request's raw bytes and answers with a chosen reply, in plain text or
// inside TLS. SysLogServer runs
// Debian's rsyslogd with its own small configuration: imudp on 127.0.0.1 and
// every message written to a file as it arrived (priority included).
#pragma once

#include <string>
#include <vector>

#include "../support/child_process.h"
#include "smtp_servers.h"

namespace twrv::testing {

class HttpRecorder {
public:
    HttpRecorder() = default;
    ~HttpRecorder() { Stop(); }
    HttpRecorder(const HttpRecorder&) = delete;
    HttpRecorder& operator=(const HttpRecorder&) = delete;

    // options: "--tls CERT KEY" serves HTTPS with that certificate.
    bool Start(const std::string& dir, std::string* why,
               const std::vector<std::string>& options = {});
    void Stop();
    unsigned Port() const { return child_.port; }
    // The raw answer for the next requests (empty: "200 OK" with body "OK").
    void SetAnswer(const std::string& raw) const;
    // Header block and body in two writes 50 ms apart.
    void SetSplit(bool split) const;
    // Never answer.
    void SetSilent(bool silent) const;
    // The requests received so far, in arrival order, as raw bytes.
    std::vector<std::string> Requests() const;
    void Clear() const;

private:
    ReportingChild child_;
    std::string dir_;
};

class SysLogServer {
public:
    SysLogServer() = default;
    ~SysLogServer() { Stop(); }
    SysLogServer(const SysLogServer&) = delete;
    SysLogServer& operator=(const SysLogServer&) = delete;

    // Starts rsyslogd on a free UDP port and waits until it writes what it
    // receives; false (with a reason) on failure.
    bool Start(const std::string& dir, std::string* why);
    void Stop();
    unsigned Port() const { return port_; }
    // The lines written so far (each one datagram, as received).
    std::vector<std::string> Lines() const;
    // Waits (at most limitMs) until at least count lines were written.
    bool WaitLines(std::size_t count, int limitMs) const;

private:
    testsupport::ChildProcess rsyslogd_;
    unsigned port_ = 0;
    std::string dir_;
};

}  // namespace twrv::testing
