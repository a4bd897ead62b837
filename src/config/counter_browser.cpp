// Listing the catalogue with current values.
#include "config/counter_browser.h"

#include "config/cfg_shell.h"
#include "config/remote_run.h"
#include "twRVGen/twRVGen.h"

namespace twrv::config {

std::vector<BrowserEntry> BrowseServerCounters() {
    if (!RemoteSelected()) return BrowseCounters();
    // The same list made on the server by its own tool.
    std::vector<BrowserEntry> entries;
    const reg::CommandResult r = RunOnServer(SelectedServer(), {RemoteServiceTool(), "counters"});
    if (r.exitCode != 0) return entries;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(pos, end - pos);
        pos = end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        BrowserEntry e;
        e.path = line.substr(0, tab);
        e.value = line.substr(tab + 1);
        GenPathElements p;
        if (twRVGen_ParseCounterPath(e.path.c_str(), p) != 0) continue;
        e.object = p.object;
        e.instance = p.instance;
        e.counter = p.counter;
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<BrowserEntry> BrowseCounters() {
    std::vector<BrowserEntry> entries;
    std::vector<bool> rates;
    for (const GenObjectInfo& obj : twRVGen_ListObjects()) {
        std::vector<std::string> instances;
        if (obj.hasInstances) {
            if (twRVGen_ListInstances(obj.name.c_str(), instances) != kGenOk) continue;
        } else {
            instances.push_back("");
        }
        for (const std::string& inst : instances)
            for (const GenCounterInfo& c : obj.counters) {
                BrowserEntry e{obj.name, inst, c.name, "", ""};
                GenPathElements p;
                p.object = obj.name;
                p.instance = inst;
                p.counter = c.name;
                twRVGen_MakeCounterPath(p, e.path);
                entries.push_back(std::move(e));
                rates.push_back(c.rate);
            }
    }
    // One query for all of them, one collect.
    GenQueryHandle query = 0;
    std::vector<GenCounterHandle> handles(entries.size(), 0);
    if (twRVGen_OpenQuery(0, &query)) {
        for (size_t i = 0; i < entries.size(); ++i)
            twRVGen_AddCounterByPath(0, &handles[i], query, nullptr, entries[i].path.c_str());
        twRVGen_Collect(0, query);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        int64_t v = 0;
        if (rates[i])
            entries[i].value = "(rate)";
        else if (handles[i] && twRVGen_ReadValue(handles[i], &v))
            entries[i].value = std::to_string(v);
        else
            entries[i].value = "n/a";
    }
    twRVGen_Close();
    return entries;
}

}  // namespace twrv::config
