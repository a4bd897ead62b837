// Pieces the web server's event loop shares with its worker threads: the
// processors the process may use (which size both pools), the write that
// wakes the loop through its eventfd, and SIGPIPE kept off the threads that
// write to sockets.
#pragma once

#include <signal.h>

#include <ctime>

namespace twrv::web::loop {

// The processors this process may run on (its affinity mask, which taskset
// and cgroup cpusets narrow), at least one.
unsigned UsableProcessors();

// Adds one to the eventfd fd, which wakes the loop waiting on it.
void WriteWake(int fd);

// Keeps SIGPIPE blocked on the loop's thread and the TLS workers: sendfile(2)
// has no MSG_NOSIGNAL, OpenSSL's socket BIO writes with write(2), and a peer
// gone in the middle of an answer must not end the process. A SIGPIPE raised
// meanwhile is discarded where it is raised.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    void Discard() {
        const timespec zero{0, 0};
        while (sigtimedwait(&set_, nullptr, &zero) == SIGPIPE) {
        }
    }

private:
    sigset_t set_{};
    sigset_t old_{};
};

}  // namespace twrv::web::loop
