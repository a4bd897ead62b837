// OS name and service pack texts from os-release(5) and uname(2).
#include "platform/system_names.h"

#include <sys/utsname.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace twrv::platform {
namespace {

constexpr const char* kUnknownOsName = "N/A";
constexpr const char* kNoServicePack = "[None]";

class MachineSource : public SystemInfoSource {
public:
    std::optional<std::string> OsReleaseText() override {
        // os-release(5): /etc/os-release takes precedence; the vendor copy in
        // /usr/lib is the fallback when /etc has none.
        for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
            std::ifstream in(path, std::ios::binary);
            if (!in) continue;
            std::ostringstream text;
            text << in.rdbuf();
            return text.str();
        }
        return std::nullopt;
    }
    std::string KernelRelease() override {
        utsname u{};
        if (uname(&u) != 0) return "";
        return std::string(u.release);
    }
};

std::mutex g_sourceMutex;

std::shared_ptr<SystemInfoSource>& InstalledSource() {
    static std::shared_ptr<SystemInfoSource> source = std::make_shared<MachineSource>();
    return source;
}

std::shared_ptr<SystemInfoSource> CurrentSource() {
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    return InstalledSource();
}

// The value part of an assignment, shell-style: double quotes allow the
// escapes \" \\ \$ \` (a backslash before anything else stays), single
// quotes take everything literally, unquoted text ends at whitespace.
std::string UnquoteValue(std::string_view v) {
    std::string out;
    size_t i = 0;
    while (i < v.size()) {
        const char c = v[i];
        if (c == '"') {
            ++i;
            while (i < v.size() && v[i] != '"') {
                if (v[i] == '\\' && i + 1 < v.size()) {
                    const char n = v[i + 1];
                    if (n == '"' || n == '\\' || n == '$' || n == '`') {
                        out += n;
                        i += 2;
                        continue;
                    }
                }
                out += v[i++];
            }
            if (i < v.size()) ++i;  // closing quote
        } else if (c == '\'') {
            ++i;
            while (i < v.size() && v[i] != '\'') out += v[i++];
            if (i < v.size()) ++i;
        } else if (c == ' ' || c == '\t') {
            break;  // an unquoted blank ends the value (a comment may follow)
        } else if (c == '\\' && i + 1 < v.size()) {
            out += v[i + 1];
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::string CutText(std::string s) {
    if (s.size() > kSystemTextMax) s.resize(kSystemTextMax);
    return s;
}

}  // namespace

void SetSystemInfoSource(std::shared_ptr<SystemInfoSource> source) {
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    InstalledSource() = source ? std::move(source) : std::make_shared<MachineSource>();
}

std::string PrettyNameFromOsRelease(std::string_view text) {
    std::string found;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        constexpr std::string_view kKey = "PRETTY_NAME=";
        if (line.substr(0, kKey.size()) != kKey) continue;
        // A later assignment overrides an earlier one, as in a shell.
        found = UnquoteValue(line.substr(kKey.size()));
    }
    // The text ends up on single-line channels (records, mail headers):
    // control characters would break them.
    for (char& c : found) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return found;
}

std::string OsNameText() {
    const auto text = CurrentSource()->OsReleaseText();
    if (!text) return kUnknownOsName;
    std::string name = PrettyNameFromOsRelease(*text);
    if (name.empty()) return kUnknownOsName;
    return CutText(std::move(name));
}

std::string ServicePackText() {
    std::string release = CurrentSource()->KernelRelease();
    for (char& c : release) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    if (release.empty()) return kNoServicePack;
    return CutText(std::move(release));
}

}  // namespace twrv::platform
