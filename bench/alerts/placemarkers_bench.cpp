// Substitutions per second for a 5,000-character template (target: at least
// 20,000 per second), for custom texts and for alert-engine script files.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "alerts/placemarkers.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"

namespace {

using twrv::alerts::ParamRecord;

// One fixed set of values that agree with each other, with 97 as the reading against a limit of
// 90, so each benchmark substitutes the same alert.
ParamRecord Params() {
    ParamRecord p;
    p.message = "Processor time of 97 exceeds the threshold of 90 on this server";
    p.title = "Processor Time";
    p.timeLogged = "17/12/2026 10:00:00";
    p.timeNow = "17/12/2026 10:00:02";
    p.info1 = "Processor Time";
    p.info2 = "90";
    p.info3 = "97";
    p.source = "Processor Time";
    p.osName = "Debian GNU/Linux 12 (bookworm)";
    p.servicePack = "6.1.0-18-amd64";
    p.alertLevel = 3;
    return p;
}

// An e-mail body of 5,000 characters: prose lines with a placemarker or two
// each, the general and the performance ones, and an unknown one now and then.
std::string Template5000() {
    static const char* kLines[] = {
        "Alert on <$$SERVER>: <$$ERROR>\r\n",
        "Check <$$PERFNAME> measured <$$PERFVALUE> against <$$PERFTHRESHOLD>.\r\n",
        "Logged at <$$TIMELOGGED> (<$$TIMELOGGED-MDY>), sent at <$$TIMENOW>.\r\n",
        "System: <$$OSNAME> kernel <$$SERVICEPACK>, level <$$ALERTLEVEL>.\r\n",
        "Please look at this as soon as possible; the server may be slow <$$UNKNOWN>.\r\n",
        "Plain text line without any marker, to pad the body like a real message.\r\n",
    };
    std::string t;
    // Whole lines are added until the size passes 5,000, then resize cuts the surplus. One round
    // of six lines is 389 characters; twelve rounds give 4,668, and the thirteenth reaches 5,057.
    // The cut leaves 17 characters of its last, plain line, so no placemarker is split. Changing a
    // line can move the cut into one.
    for (size_t i = 0; t.size() < 5000; ++i) t += kLines[i % 6];
    t.resize(5000);
    return t;
}

// A temporary instance root for the whole run, removed at exit.
struct Root {
    std::string dir;
    Root() {
        char tmpl[] = "/tmp/twrv_bench_placemarkers_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) abort();
        dir = tmpl;
        setenv("TWRV_ROOT", dir.c_str(), 1);
        twrv::log::SetSyslogEnabled(false);
        twRVLog_SetLevel(0);
        twrv::state::Settings().computerName = "benchhost";
    }
    ~Root() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// The static local is built by the first call only, so each benchmark can call this first, and the
// library may enter a benchmark several times. Its destructor runs at process exit.
void Setup() { static Root root; }

void BM_SubstituteText5000(benchmark::State& state) {
    Setup();
    const ParamRecord p = Params();
    const std::string t = Template5000();
    std::string out;
    for (auto _ : state) {
        twrv::alerts::SubstituteParamsForString_Dynamic(8, t, out, p);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_SubstituteText5000);

void BM_SubstituteText5000NoMarkers(benchmark::State& state) {
    Setup();
    const ParamRecord p = Params();
    std::string t;
    while (t.size() < 5000) t += "Plain text line without any marker in it at all.\r\n";
    // Each line is 50 characters, so 100 of them already make 5,000 and nothing is cut here.
    t.resize(5000);
    std::string out;
    for (auto _ : state) {
        twrv::alerts::SubstituteParamsForString_Dynamic(8, t, out, p);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SubstituteText5000NoMarkers);

// The script routine includes opening, reading, creating and writing files.
void BM_SubstituteScript5000(benchmark::State& state) {
    Setup();
    const ParamRecord p = Params();
    const std::string root = getenv("TWRV_ROOT");
    const std::string in = root + "/bench.script", out = root + "/bench.copy";
    {
        // The inner scope closes the stream, which flushes the template to disk before the timed
        // loop opens it.
        std::ofstream f(in, std::ios::binary);
        f << Template5000();
    }
    for (auto _ : state) {
        twrv::alerts::SubstituteParams(8, in, out, p);
    }
    state.SetItemsProcessed(state.iterations());
    // Both files go after each run because the root directory itself stays until the process ends.
    unlink(in.c_str());
    unlink(out.c_str());
}
BENCHMARK(BM_SubstituteScript5000);

}  // namespace
