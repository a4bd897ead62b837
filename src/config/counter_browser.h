// The counter browser without its widgets: every counter of the monitor's
// performance data library on this machine (object, instance, counter)
// with its path in the syntax the monitor's custom checks read, and the
// value of one collect beside it. A rate needs two collects and shows
// "(rate)"; a counter that cannot be read shows "n/a".
#pragma once

#include <string>
#include <vector>

namespace twrv::config {

struct BrowserEntry {
    std::string object, instance, counter;
    std::string path;
    std::string value;
};

// This machine's counters.
std::vector<BrowserEntry> BrowseCounters();
// The selected server's: this machine's, or a remote server's through its
// "twrvsc counters" over the remote transport.
std::vector<BrowserEntry> BrowseServerCounters();

}  // namespace twrv::config
