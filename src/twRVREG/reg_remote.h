// The settings store of another machine, reached over OpenSSH.
//
// The command prefix is the environment variable TWRV_REMOTE_SHELL (default
// "ssh -o BatchMode=yes"; words separated by blanks, no quoting), the
// remote tool is TWRV_REMOTE_TWRVREG (default "twrvreg"). Reading runs
//     PREFIX... HOST TOOL export
// and parses its output (the scrambling key likewise with "keyshow"); a write runs
//     PREFIX... HOST TOOL import -
// with the changes as an import file on standard input, so the remote tool
// merges them under the remote store's own lock and a concurrent change on
// the remote side is never overwritten. The host is one argv element and is
// checked first: only letters, digits and ".-_:@[]", never a leading "-".
// Nothing goes through a local shell; the remote command line holds only
// the fixed words above.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "twRVREG/reg_file.h"
#include "twRVREG/reg_store.h"

namespace twrv::reg {

struct CommandResult {
    int exitCode = -1;     // the exit status, -1 when it did not exit normally
    int spawnError = 0;    // errno when the program could not be started
    bool timedOut = false; // killed at the time limit
    std::string out, err;
};

// Runs argv (argv[0] looked up in PATH) with input on its standard input,
// collecting standard output and error, killed after timeoutMs. The child
// starts with only descriptors 0 to 2.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input,
                         int timeoutMs);

std::vector<std::string> SplitWords(std::string_view s);

// Checks a host name for the remote transport, dropping a leading "\\\\";
// false when it must not be used.
bool CleanRemoteHost(std::string_view host, std::string& cleaned);

class RemoteStore {
public:
    explicit RemoteStore(std::string host);
    // Fetches the remote store once; 0 when it could be read.
    int Connect();
    // The remote content, fetched again when the copy is older than a
    // couple of seconds (a run of reads costs one fetch).
    int Snapshot(std::shared_ptr<const Store>& out);
    ApplyResult Apply(const std::vector<Op>& ops);
    // The remote machine's key of the scrambled values (its tool's
    // "keyshow"), so that values written there are read back there.
    int FetchScrambleKey(std::string& text);
    const std::string& Host() const { return host_; }

private:
    int FetchLocked();
    std::vector<std::string> Command(std::initializer_list<const char*> words) const;

    std::string host_;
    std::mutex mutex_;
    std::shared_ptr<const Store> copy_;
    std::chrono::steady_clock::time_point fetched_{};
};

// The remote store the process-wide operations use now, or null.
std::shared_ptr<RemoteStore> CurrentRemoteStore();

}  // namespace twrv::reg
