// Reading the reachable servers from the ssh client's files.
#include "config/server_list.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace twrv::config {

namespace {

void AddName(std::vector<std::string>& out, std::string name, const std::string& localName) {
    // "[host]:port" names a host on another port: list the host.
    if (name.size() > 2 && name.front() == '[') {
        const size_t close = name.find(']');
        if (close == std::string::npos) return;
        name = name.substr(1, close - 1);
    }
    if (name.empty() || name == localName) return;
    if (name.find_first_of("*?!|") != std::string::npos) return;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
}

}  // namespace

std::vector<std::string> ReachableServers(const std::string& homeDir,
                                          const std::string& localName) {
    std::vector<std::string> out;
    std::ifstream config(homeDir + "/.ssh/config");
    std::string line;
    while (std::getline(config, line)) {
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword)) continue;
        std::transform(keyword.begin(), keyword.end(), keyword.begin(), ::tolower);
        if (keyword != "host") continue;
        std::string name;
        while (words >> name) AddName(out, name, localName);
    }
    std::ifstream known(homeDir + "/.ssh/known_hosts");
    while (std::getline(known, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '|' || line[0] == '@') continue;
        std::istringstream words(line);
        std::string hosts;
        if (!(words >> hosts)) continue;
        std::istringstream names(hosts);
        std::string name;
        while (std::getline(names, name, ',')) AddName(out, name, localName);
    }
    return out;
}

}  // namespace twrv::config
