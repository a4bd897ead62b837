// The seams of the web server: set by tests before a run starts, read by
// the run's thread and workers.
#include "web/web_run_types.h"

#include <mutex>

namespace twrv::web {
namespace {

struct SeamsHolder {
    std::mutex lock;
    WebServerSeams seams;
};

SeamsHolder& SeamsStore() {
    static SeamsHolder h;
    return h;
}

}  // namespace

const WebServerSeams& Seams() {
    // Read by running workers; SetSeams is for tests before a run starts.
    return SeamsStore().seams;
}

void SetSeams(const WebServerSeams& seams) {
    std::lock_guard<std::mutex> guard(SeamsStore().lock);
    SeamsStore().seams = seams;
}

}  // namespace twrv::web
