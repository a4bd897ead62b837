// A stand-in service for the service-manager tests. Started by the built-in
// manager with one start argument, a gate directory, it reports its status
// the way the monitor does and waits for the test between steps:
//   start-pending (check point 1) until GATE/start1 exists, again (2) until
//   GATE/start2, again (3) until GATE/start3, then running; on the stop
//   control stop-pending, until GATE/stop exists, then stopped.
// Every report is appended to GATE/reports ("state checkpoint accepted").
// A gate that never opens ends the program after 20 s, so it never lingers.
#include <sys/stat.h>
#include <time.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/scm/scm.h"

namespace scm = twrv::platform::scm;

namespace {

std::string g_gate;
scm::ServiceStatusHandle g_handle = 0;
std::mutex g_mutex;
std::condition_variable g_cv;
bool g_stop = false;
scm::ServiceStatus g_status;
uint32_t g_checkPoint = 1;

void Report(uint32_t state, uint32_t waitHint) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_status.currentState = state;
    g_status.controlsAccepted = state == scm::kServiceStartPending ? 0 : scm::kServiceAcceptStop;
    g_status.waitHint = waitHint;
    g_status.checkPoint = (state == scm::kServiceRunning || state == scm::kServiceStopped)
                              ? 0
                              : g_checkPoint++;
    // Logged before it is reported, so a test that sees the report finds
    // the line.
    if (FILE* f = std::fopen((g_gate + "/reports").c_str(), "a")) {
        std::fprintf(f, "%u %u %u\n", g_status.currentState, g_status.checkPoint,
                     g_status.controlsAccepted);
        std::fclose(f);
    }
    scm::SetServiceStatus(g_handle, g_status);
}

void WaitGate(const char* name) {
    const std::string path = g_gate + "/" + name;
    struct stat st {};
    for (int i = 0; i < 4000 && stat(path.c_str(), &st) != 0; ++i) {
        struct timespec ts = {0, 5 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

void Handler(uint32_t control) {
    if (control == scm::kServiceControlStop) {
        Report(scm::kServiceStopPending, 0);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_stop = true;
        g_cv.notify_all();
    }
}

void Entry(int argc, char** argv) {
    if (argc < 2) return;
    g_gate = argv[1];
    g_handle = scm::RegisterServiceCtrlHandler(argv[0], Handler);
    if (g_handle == 0) return;
    Report(scm::kServiceStartPending, 30000);
    WaitGate("start1");
    Report(scm::kServiceStartPending, 30000);
    WaitGate("start2");
    Report(scm::kServiceStartPending, 30000);
    WaitGate("start3");
    Report(scm::kServiceRunning, 0);
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        g_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_stop; });
    }
    WaitGate("stop");
    Report(scm::kServiceStopped, 0);
}

}  // namespace

int main() {
    scm::BlockControlSignals();
    if (!scm::StartServiceCtrlDispatcher({{"twRVFake", Entry}})) return 2;
    return 0;
}
