// Fuzz target for both substitution routines: the text routine on the whole
// input, and the script-file routine on the input written as a script file.
// The first byte picks the error type, so the type tables are reached too.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "alerts/placemarkers.h"
#include "twRVLog/twRVLog.h"

namespace {

struct Setup {
    std::string dir;
    std::string in, out;
    twrv::alerts::ParamRecord params;
    Setup() {
        char tmpl[] = "/tmp/twrv_fuzz_placemarkers_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) abort();
        dir = tmpl;
        setenv("TWRV_ROOT", dir.c_str(), 1);
        twrv::log::SetSyslogEnabled(false);
        twRVLog_SetFile((dir + "/fuzz.log").c_str());
        twRVLog_SetLevel(0);
        in = dir + "/in.script";
        out = dir + "/out.script";
        params.message = "Message of the alert, forty characters.";
        params.title = std::string(300, 'T');
        params.timeLogged = "17/12/2026 10:00:00";
        params.timeNow = "18/12/2026/11:30:05/";
        params.info1 = "i1";
        params.info2 = "<$$INFO3>";  // values are never substituted again
        params.info3 = "";
        params.source = "src";
        params.osName = "os";
        params.servicePack = "sp";
        params.alertLevel = 20;
    }
    ~Setup() {
        unlink(in.c_str());
        unlink(out.c_str());
        unlink((dir + "/fuzz.log").c_str());
        rmdir(dir.c_str());
    }
};

Setup& Env() {
    static Setup s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& env = Env();
    static const int kTypes[] = {1, 2, 4, 8, 15, 16, 0, -1};
    const int type = size > 0 ? kTypes[data[0] % 8] : 8;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string result;
    if (twrv::alerts::SubstituteParamsForString_Dynamic(type, text, result, env.params) != 1) {
        abort();
    }
    // Text without any "<" has nothing to substitute.
    if (text.find('<') == std::string_view::npos && result != text) abort();

    {
        std::ofstream f(env.in, std::ios::binary | std::ios::trunc);
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    if (twrv::alerts::SubstituteParams(type, env.in, env.out, env.params) != 1) abort();
    if (text.find('<') == std::string_view::npos) {
        std::ifstream f(env.out, std::ios::binary);
        const std::string copy((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (copy != text) abort();
    }
    return 0;
}
