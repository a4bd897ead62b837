// The servers CSelectServerDlg offers: the hosts the administrator reaches
// over the remote transport, from the ssh client configuration ("Host"
// lines without wildcards) and the known-hosts file (entries in the clear;
// hashed entries cannot be listed), in file order, each once.
#pragma once

#include <string>
#include <vector>

namespace twrv::config {

// Reads the two files of a home directory (~/.ssh/config and
// ~/.ssh/known_hosts); localName is left out (exact comparison).
std::vector<std::string> ReachableServers(const std::string& homeDir,
                                          const std::string& localName);

}  // namespace twrv::config
