// Listing the catalogue with current values.
#include "config/counter_browser.h"

#include <chrono>
#include <thread>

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

CounterCatalogue::~CounterCatalogue() {
    if (open_) twRVGen_Close();
}

void CounterCatalogue::Load() {
    entries_.clear();
    rates_.clear();
    rateCount_ = 0;
    collects_ = 0;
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
                entries_.push_back(std::move(e));
                rates_.push_back(c.rate);
                if (c.rate) ++rateCount_;
            }
    }
    // One query for all of them, added in one pass.
    handles_.assign(entries_.size(), 0);
    open_ = true;
    GenQueryHandle query = 0;
    if (twRVGen_OpenQuery(kGenLiveData, &query)) {
        query_ = query;
        std::vector<std::string> paths;
        paths.reserve(entries_.size());
        for (const BrowserEntry& e : entries_) paths.push_back(e.path);
        twRVGen_AddCountersByPath(kGenLiveData, query_, paths, handles_);
    }
    Collect();
}

void CounterCatalogue::Collect() {
    if (query_ != 0 && twRVGen_Collect(kGenLiveData, query_)) ++collects_;
    ReadValues();
}

void CounterCatalogue::ReadValues() {
    for (size_t i = 0; i < entries_.size(); ++i) {
        int64_t v = 0;
        if (handles_[i] && twRVGen_ReadValue(handles_[i], &v))
            entries_[i].value = std::to_string(v);
        else if (rates_[i] && handles_[i] && collects_ < 2)
            entries_[i].value = "...";
        else
            entries_[i].value = "n/a";
    }
}

std::vector<BrowserEntry> BrowseCounters(int gapMs) {
    CounterCatalogue catalogue;
    catalogue.Load();
    if (catalogue.RatesPending()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        catalogue.Collect();
    }
    return std::move(catalogue.Entries());
}

}  // namespace twrv::config
