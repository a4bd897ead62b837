// The web server's event loop: one thread (the web server thread) owns the
// listener and every connection while it is read and written, and a small
// fixed pool of long-lived workers builds the pages of whole requests.
//
// A connection holds no thread while it is idle, slow, refused or being
// answered: accept, the access list (taken right after accept), reading the
// request within its limits, writing the answer and the graceful close all
// happen in the loop, with epoll and per-connection deadlines. Only a whole
// page request goes to a worker, and at most "MaxWebServerThreads" + 1 of
// them are in the workers' hands at once; beyond that the request is
// answered "Server too busy". Console messages are handed, with their
// connection, to a worker that runs the console handler on it.
//
// The parts: web_workers.h (the page workers), web_tls_steps.h (the TLS
// workers of the HTTPS port), web_connection.h (one connection's state
// machine) and web_loop_internal.h (the loop that drives them). The loop's
// time is the clock seam's tick (platform/clock.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "web/web_run_types.h"

namespace twrv::web {

// What the loop needs of the web server thread's listener slot.
struct ListenerHooks {
    std::function<uint32_t()> current;                 // the listener handle (0: none)
    std::function<void()> close;                       // closes and unpublishes it
    std::function<int(const char*& failedAt)> reopen;  // opens and publishes: 0 or the result
    std::function<bool()> stopRequested;               // ShutDownWebListener was called
};

// Runs the loop of one run until the server is told to stop (or the
// listener is shut down), then serves what is in progress for at most
// Seams().workerWaitMs, closes what is left and returns.
void RunEventLoop(const std::shared_ptr<WebServerRun>& run, const ListenerHooks& hooks);

// Wakes the running loop (if any) so that it looks at the stop request
// and at the time.
void WakeEventLoop();

// Turns the loop has finished since the process started: a turn that
// began after a WakeEventLoop has handled everything ready before it, so
// tests that move the clock wake the loop and wait for two more turns.
uint64_t EventLoopTurns();

}  // namespace twrv::web
