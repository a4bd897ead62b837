// libFuzzer target: an inbound console request as the worker meets it: the
// completeness test on the raw bytes, then the decoder with the registry
// (registrations, the activity feed on and off, file names tried against a
// home directory). Pushes go to ports nobody listens on, so connects fail at
// once and the console leaves the table again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <stdlib.h>
#include <unistd.h>

#include "console/console.h"
#include "console/console_message.h"
#include "console/console_requests.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"

namespace {

std::string g_scratch;

void RemoveScratch() {
    std::error_code ec;
    if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ec);
}

void SetUpOnce() {
    static const bool done = [] {
        char tmpl[] = "/tmp/twrv_consolefuzz_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        g_scratch = tmpl;
        std::atexit(RemoveScratch);
        setenv("TWRV_ROOT", tmpl, 1);
        twrv::platform::MakeDirs(g_scratch + "/home/sub1");
        if (FILE* f = fopen((g_scratch + "/home/sub1/file.txt").c_str(), "w")) fclose(f);
        twrv::log::SetSyslogEnabled(false);
        twRVLog_SetLevel(0);
        twrv::state::Settings().home = g_scratch + "/home";
        twrv::state::Settings().computerName = "fuzzhost";
        twrv::state::Settings().enableConsoleSupport = 1;
        twrv::console::SetConsoleConnectLimitSeconds(1);
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetUpOnce();
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    twrv::console::ConsoleLengthState(message);
    if (!twrv::console::CheckCompleteConsoleMessage(message)) return 0;
    std::string answer, path;
    int code = 0, request = 0;
    const twrv::console::ConsoleRequestPolicy files{true};
    if (twrv::console::ProcessConsoleMessage(message, "127.0.0.1", answer, code, path, request,
                                             files)) {
        if (!twrv::console::ConsoleMessageLength(answer)) std::abort();
        if (code == twrv::console::kMsgFileFollows && path.empty()) std::abort();
    }
    // Keep the table small: every registration made here is forgotten.
    twrv::console::ResetConsoleRegistry();
    return 0;
}
