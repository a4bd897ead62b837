// Counter paths: \\machine\object(parent/instance#index)\counter.
//
// The parser is syntactic, like the Windows one: it splits the path into its
// elements and leaves it to the add operation to say whether they exist.
#include <charconv>
#include <string_view>

#include "twRVGen/twRVGen.h"

namespace {

// "#12" at the end of an instance: the index; -1 when there is none.
int SplitIndex(std::string& instance) {
    const size_t hash = instance.rfind('#');
    if (hash == std::string::npos || hash + 1 >= instance.size()) return -1;
    int index = 0;
    const char* first = instance.data() + hash + 1;
    const char* last = instance.data() + instance.size();
    auto [p, ec] = std::from_chars(first, last, index);
    if (ec != std::errc() || p != last || index < 0) return -1;
    instance.resize(hash);
    return index;
}

}  // namespace

uint32_t twRVGen_ParseCounterPath(const char* path, GenPathElements& e) {
    e = GenPathElements{};
    if (!path || !*path) return kGenNoCounterName;
    std::string_view p(path);
    if (p.size() > 1023) return kGenInvalidPath;

    if (p.substr(0, 2) == "\\\\") {
        const size_t end = p.find('\\', 2);
        if (end == std::string_view::npos || end == 2) return kGenInvalidPath;
        e.machine = std::string(p.substr(2, end - 2));
        p.remove_prefix(end);
    }
    if (p.empty() || p[0] != '\\') return kGenInvalidPath;
    p.remove_prefix(1);

    // The object ends at "(" (instance follows) or at "\" (counter follows).
    const size_t cut = p.find_first_of("(\\");
    if (cut == std::string_view::npos || cut == 0) return kGenInvalidPath;
    e.object = std::string(p.substr(0, cut));
    std::string_view rest = p.substr(cut);
    if (rest[0] == '(') {
        // Instance names may hold "\" and "(" (paging files, mount points),
        // so the instance runs to the last ")\" of the path.
        const size_t close = rest.rfind(")\\");
        if (close == std::string_view::npos || close == 1) return kGenInvalidPath;
        std::string inst(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        e.index = SplitIndex(inst);
        if (inst.empty()) return kGenInvalidPath;
        // A leading "/" is part of the name (a mount point, a swap file).
        const size_t slash = inst[0] == '/' ? std::string::npos : inst.find('/');
        if (slash != std::string::npos) {
            e.parent = inst.substr(0, slash);
            inst.erase(0, slash + 1);
            if (e.parent.empty() || inst.empty()) return kGenInvalidPath;
        }
        e.instance = std::move(inst);
    }
    if (rest.size() < 2 || rest[0] != '\\') return kGenInvalidPath;
    e.counter = std::string(rest.substr(1));
    return kGenOk;
}

uint32_t twRVGen_MakeCounterPath(const GenPathElements& e, std::string& path) {
    path.clear();
    if (e.object.empty() || e.counter.empty()) return kGenInvalidArgument;
    if (!e.machine.empty()) path += "\\\\" + e.machine;
    path += "\\" + e.object;
    if (!e.instance.empty()) {
        path += "(";
        if (!e.parent.empty()) path += e.parent + "/";
        path += e.instance;
        if (e.index > 0) path += "#" + std::to_string(e.index);
        path += ")";
    }
    path += "\\" + e.counter;
    return kGenOk;
}
