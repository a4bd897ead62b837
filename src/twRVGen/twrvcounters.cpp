// twrvcounters: lists the performance counters the monitor can check, with
// their current values, so that an administrator can pick a custom counter.
//
//   twrvcounters [options] list [OBJECT]
//   twrvcounters [options] get PATH...
//
// Values are taken from two collects a second apart, so that rates have a
// value. Options: --proc-root DIR, --interval MS (between the collects).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "twRVGen/twRVGen.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: twrvcounters [--proc-root DIR] [--interval MS] list [OBJECT]\n"
                 "       twrvcounters [--proc-root DIR] [--interval MS] get PATH...\n"
                 "PATH is a counter path such as '\\Processor(_Total)\\%% Processor Time'.\n");
    return 2;
}

struct Item {
    std::string path;
    GenCounterHandle handle = 0;
    uint32_t status = kGenOk;
};

// Adds every item, collects twice and prints each value; 0 when all read.
int Sample(std::vector<Item>& items, int intervalMs, const char* indent, bool showPath) {
    GenQueryHandle query = 0;
    if (!twRVGen_OpenQuery(kGenLiveData, &query)) {
        std::fprintf(stderr, "twrvcounters: cannot open a query\n");
        return 1;
    }
    for (auto& it : items)
        twRVGen_AddCounterByPath(kGenLiveData, &it.handle, query, &it.status, it.path.c_str());
    twRVGen_Collect(kGenLiveData, query);
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    twRVGen_Collect(kGenLiveData, query);
    int rc = 0;
    for (auto& it : items) {
        int64_t value = 0;
        uint32_t status = it.status;
        const bool ok = it.handle && twRVGen_ReadValue(it.handle, &value, &status);
        const std::string label = showPath ? it.path : it.path.substr(it.path.rfind('\\') + 1);
        if (ok)
            std::printf("%s%-40s %lld\n", indent, label.c_str(), static_cast<long long>(value));
        else {
            std::printf("%s%-40s n/a (0x%08X %s)\n", indent, label.c_str(), status,
                        twRVGen_StatusText(status));
            rc = 1;
        }
    }
    twRVGen_Close();
    return rc;
}

std::string PathOf(const std::string& object, const std::string& instance,
                   const std::string& counter) {
    GenPathElements e;
    e.object = object;
    e.instance = instance;
    e.counter = counter;
    std::string path;
    twRVGen_MakeCounterPath(e, path);
    return path;
}

int List(const char* objectName, int intervalMs) {
    bool found = false;
    int rc = 0;
    for (const auto& obj : twRVGen_ListObjects()) {
        if (objectName && strcasecmp(objectName, obj.name.c_str()) != 0) continue;
        found = true;
        std::printf("%s - %s\n", obj.name.c_str(), obj.explanation.c_str());
        std::vector<std::string> instances;
        if (obj.hasInstances) {
            const uint32_t st = twRVGen_ListInstances(obj.name.c_str(), instances);
            if (st != kGenOk) {
                std::printf("  (not available: %s)\n\n", twRVGen_StatusText(st));
                continue;
            }
            std::printf("  Instances:");
            for (const auto& i : instances) std::printf(" %s", i.c_str());
            std::printf("%s\n", instances.empty() ? " (none)" : "");
            // The whole catalogue shows one instance per object; one
            // object shows them all.
            if (!objectName && instances.size() > 1) instances.resize(1);
        } else {
            instances.push_back("");
        }
        std::printf("  Counters:\n");
        for (const auto& c : obj.counters)
            std::printf("    %-36s %s\n", c.name.c_str(), c.explanation.c_str());
        for (const auto& inst : instances) {
            std::vector<Item> items;
            for (const auto& c : obj.counters) items.push_back({PathOf(obj.name, inst, c.name)});
            std::printf("  Values%s%s:\n", inst.empty() ? "" : " of ", inst.c_str());
            if (Sample(items, intervalMs, "    ", false) != 0) rc = 1;
        }
        std::printf("\n");
    }
    if (!found) {
        std::fprintf(stderr, "twrvcounters: no object named '%s'\n", objectName);
        return 1;
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef TWRV_GEN_WITH_SETTINGS
    GenSources sources = twRVGen_LoadSettings();
#else
    GenSources sources = twRVGen_GetSources();
#endif
    int intervalMs = 1000;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (!std::strcmp(argv[i], "--proc-root") && i + 1 < argc) {
            sources.procRoot = argv[++i];
        } else if (!std::strcmp(argv[i], "--interval") && i + 1 < argc) {
            intervalMs = std::atoi(argv[++i]);
            if (intervalMs < 0 || intervalMs > 60000) return Usage();
        } else {
            return Usage();
        }
    }
    twRVGen_SetSources(sources);
    if (i >= argc) return Usage();
    const std::string cmd = argv[i++];
    if (cmd == "list") {
        if (argc - i > 1) return Usage();
        return List(i < argc ? argv[i] : nullptr, intervalMs);
    }
    if (cmd == "get") {
        if (i >= argc) return Usage();
        std::vector<Item> items;
        for (; i < argc; ++i) items.push_back({argv[i]});
        return Sample(items, intervalMs, "", true);
    }
    return Usage();
}
