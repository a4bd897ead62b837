// twrvcounters: lists the performance counters the monitor can check, with
// their current values, so that an administrator can pick a custom counter.
//
//   twrvcounters [options] list [OBJECT]
//   twrvcounters [options] get PATH...
//
// Values are taken from two collects a second apart, so that rates have a
// value; list takes one pair for the whole listing. Options: --proc-root DIR,
// --interval MS (between the collects). get exits 1 when a counter cannot be
// read; list shows such counters as n/a and exits 0.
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

// Adds every item to one query and collects twice, one interval apart, so
// rates have a value however many counters there are.
bool Collect(const std::vector<Item*>& items, int intervalMs) {
    GenQueryHandle query = 0;
    if (!twRVGen_OpenQuery(kGenLiveData, &query)) {
        std::fprintf(stderr, "twrvcounters: cannot open a query\n");
        return false;
    }
    for (Item* it : items)
        twRVGen_AddCounterByPath(kGenLiveData, &it->handle, query, &it->status, it->path.c_str());
    twRVGen_Collect(kGenLiveData, query);
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    twRVGen_Collect(kGenLiveData, query);
    return true;
}

// Prints one item's value, or "n/a" with the reason; true when it read.
bool PrintItem(const Item& it, const char* indent, bool showPath) {
    int64_t value = 0;
    uint32_t status = it.status;
    const bool ok = it.handle && twRVGen_ReadValue(it.handle, &value, &status);
    const std::string label = showPath ? it.path : it.path.substr(it.path.rfind('\\') + 1);
    if (ok)
        std::printf("%s%-40s %lld\n", indent, label.c_str(), static_cast<long long>(value));
    else
        std::printf("%s%-40s n/a (0x%08X %s)\n", indent, label.c_str(), status,
                    twRVGen_StatusText(status));
    return ok;
}

// get: 0 when every counter read, 1 otherwise (scripts probe counters so).
int Get(std::vector<Item>& items, int intervalMs) {
    std::vector<Item*> all;
    for (auto& it : items) all.push_back(&it);
    if (!Collect(all, intervalMs)) return 1;
    int rc = 0;
    for (const auto& it : items)
        if (!PrintItem(it, "", true)) rc = 1;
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

// What list prints for one object: its heading lines, then the values of
// each listed instance.
struct ObjectListing {
    std::string heading;
    std::vector<std::string> instances;
    std::vector<std::vector<Item>> values;  // one list per instance
};

// list: the catalogue (or one object) with current values, all taken from one
// pair of collects. A counter this machine cannot read is shown as n/a with
// its reason; that is information, not a failure, so the exit status is 0.
int List(const char* objectName, int intervalMs) {
    std::vector<ObjectListing> listings;
    for (const auto& obj : twRVGen_ListObjects()) {
        if (objectName && strcasecmp(objectName, obj.name.c_str()) != 0) continue;
        ObjectListing l;
        l.heading = obj.name + " - " + obj.explanation + "\n";
        std::vector<std::string> instances;
        if (obj.hasInstances) {
            const uint32_t st = twRVGen_ListInstances(obj.name.c_str(), instances);
            if (st != kGenOk) {
                l.heading += std::string("  (not available: ") + twRVGen_StatusText(st) + ")\n";
                listings.push_back(std::move(l));
                continue;
            }
            l.heading += "  Instances:";
            for (const auto& i : instances) l.heading += " " + i;
            l.heading += instances.empty() ? " (none)\n" : "\n";
            // The whole catalogue shows one instance per object; one
            // object shows them all.
            if (!objectName && instances.size() > 1) instances.resize(1);
        } else {
            instances.push_back("");
        }
        l.heading += "  Counters:\n";
        char line[512];
        for (const auto& c : obj.counters) {
            std::snprintf(line, sizeof line, "    %-36s %s\n", c.name.c_str(),
                          c.explanation.c_str());
            l.heading += line;
        }
        for (const auto& inst : instances) {
            std::vector<Item> items;
            for (const auto& c : obj.counters) items.push_back({PathOf(obj.name, inst, c.name)});
            l.values.push_back(std::move(items));
        }
        l.instances = std::move(instances);
        listings.push_back(std::move(l));
    }
    if (listings.empty()) {
        std::fprintf(stderr, "twrvcounters: no object named '%s'\n", objectName);
        return 1;
    }
    // The listings do not move from here on: the query keeps the items' handles.
    std::vector<Item*> all;
    for (auto& l : listings)
        for (auto& items : l.values)
            for (auto& it : items) all.push_back(&it);
    if (!Collect(all, intervalMs)) return 1;
    for (const auto& l : listings) {
        std::fputs(l.heading.c_str(), stdout);
        for (size_t i = 0; i < l.values.size(); ++i) {
            std::printf("  Values%s%s:\n", l.instances[i].empty() ? "" : " of ",
                        l.instances[i].c_str());
            for (const auto& it : l.values[i]) PrintItem(it, "    ", false);
        }
        std::printf("\n");
    }
    twRVGen_Close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    GenSources sources = twRVGen_LoadSettings();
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
        return Get(items, intervalMs);
    }
    return Usage();
}
