// libFuzzer target: everything a worker does with a request before a page
// is built: the completeness test on the raw bytes, the URL decoding, the
// request line and headers, the parameter lookups and removal, the page
// table, the image name check and the answer texts that carry request data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <stdlib.h>
#include <unistd.h>

#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "web/web_params.h"
#include "web/web_request.h"

namespace {

std::string g_scratch;

void RemoveScratch() {
    std::error_code ec;
    if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ec);
}

// An image directory with one file, made once for the whole run and removed
// when the process exits.
const std::string& ImagesDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/twrv_webfuzz_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        std::string d = tmpl;
        g_scratch = d;
        std::atexit(RemoveScratch);
        twrv::platform::MakeDirs(d + "/images/sub");
        if (FILE* f = fopen((d + "/images/Line1.jpg").c_str(), "w")) fclose(f);
        if (FILE* f = fopen((d + "/secret").c_str(), "w")) fclose(f);
        twRVLog_SetFile("/dev/null");
        twRVLog_SetLevel(0);
        return d + "/images";
    }();
    return dir;
}

void Require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace twrv::web;
    const std::string& images = ImagesDir();
    std::string message(reinterpret_cast<const char*>(data), size);

    const MessageState state = CheckMessageComplete(message);
    if (state == MessageState::kConsoleComplete) return 0;

    DecodeUrlInPlace(message);
    Require(message.find('\0') == std::string::npos);
    DecodedRequest r;
    const int kind = DecodeRequestType(message, r);
    Require(kind >= kRequestUndecodable && kind <= kRequestPost);
    if (kind == kRequestUndecodable) return 0;

    const Page page = FindPage(r.url);
    if (page == Page::kImage) {
        std::string path;
        const std::string_view name =
            r.url.size() > 8 ? std::string_view(r.url).substr(8) : std::string_view();
        if (ResolveImagePath(images, name, path))
            Require(path.compare(0, images.size() + 1, images + "/") == 0);
    }

    std::string value;
    for (const char* n : {"hPassword", "btnLogon", "NoLines", "AutoRefresh", "ckTarnwellPrfSession"}) {
        if (GetParameterValue(r.params, n, value)) Require(value.find('&') == std::string::npos);
        GetParameterValue(r.cookie, n, value);
    }
    const std::string without = RemoveHTTPHeader(r.params, "hPassword");
    Require(without.size() <= r.params.size());
    Require(!GetParameterValue(without, "hPassword", value) ||
            GetParameterValue(r.params, "hPassword", value));

    // Answer texts built from request data keep to one header per line.
    const std::string redirect = RedirectResponse("RVLogon.twp", r.url, without, r.cookie);
    const size_t end = redirect.find("\r\n\r\n");
    Require(end != std::string::npos && end + 4 == redirect.size());
    for (size_t i = 0; i < end; ++i)
        Require(redirect[i] != '\n' || redirect[i - 1] == '\r');
    size_t lines = 0;
    for (size_t i = 0; i + 1 < end; ++i)
        if (redirect[i] == '\r' && redirect[i + 1] == '\n') ++lines;
    Require(lines == (r.cookie.empty() ? 5u : 6u));
    return 0;
}
