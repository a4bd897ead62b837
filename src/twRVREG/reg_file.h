// The settings store file on disk: cached reads, locked atomic writes.
//
// Reads hand out the parsed file, cached while the file is unchanged. A
// cached read costs one small system call:
//  - every write (any process) bumps a change counter kept in the first 8
//    bytes of the lock file; a read compares it (one pread, never a shared
//    mapping, which a truncated lock file would turn into SIGBUS) with the
//    counter of its cached parse;
//  - changes made without this library (an editor, cp, mv) are caught by an
//    fstat of the file the cache parsed, made at most once per recheck
//    interval (1 ms by default, read on the coarse monotonic clock): a file
//    replaced by rename shows a link count of 0, one edited in place a new
//    size or mtime. Such a change is therefore seen within a few
//    milliseconds, not at once.
//
// Writes take an exclusive flock on "<store>.lock", re-read the file under
// the lock, apply their changes, write a new file beside the store
// (".<name>.XXXXXX", mkstemp), fsync it, rename it over the store and fsync
// the directory. A reader therefore always sees a whole file, and a writer
// killed at any point leaves the old file or the new one. Temporary files
// left by a killed writer are removed by the next write (under the lock no
// other writer can own one).
//
// A file that does not parse is logged once per change of the file (level
// 1, module twRVREG, naming the file, the line and the fault); reads and
// writes then fail with kRegBadStore and the file is never overwritten.
#pragma once

#include "platform/unique_fd.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "twRVREG/reg_store.h"

namespace twrv::reg {

using platform::UniqueFd;

// What identifies one version of the file.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    long mtimeSec = 0;
    long mtimeNsec = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Result of a write: the store code, and per change whether it had an
// effect (a deletion found something to delete).
struct ApplyResult {
    int rc = 0;
    std::vector<bool> effects;
};

class FileStore {
public:
    // The store of the given path; the path may change between calls (the
    // process-wide store follows TWRV_ROOT), which drops the cache.
    // recheckNs bounds how long a change made without this library may go
    // unseen (0: check the file on every read).
    explicit FileStore(long recheckNs = 1000000) : recheckNs_(recheckNs) {}
    ~FileStore();
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    // The parsed content of the store at path (an empty store when the file
    // does not exist), or kRegBadStore / kRegAccessDenied. verify: check the
    // file itself even within the recheck interval (writers do).
    int Snapshot(const std::string& path, std::shared_ptr<const Store>& out, bool verify = false);

    // Applies the changes under the lock and replaces the file when any of
    // them changed the content.
    ApplyResult Apply(const std::string& path, const std::vector<Op>& ops);

    // Replaces the whole store with the given content, under the lock. A
    // malformed current file is replaced too: this is the administrator's
    // way to repair one.
    int Replace(const std::string& path, const Store& content);

private:
    struct Cache {
        std::string path;
        UniqueFd fd;         // the file parsed, -1 when the file did not exist
        FileIdentity id;
        std::shared_ptr<const Store> store;  // null when the file was malformed
        int rc = 0;          // kRegOk, kRegBadStore or kRegAccessDenied
        bool valid = false;
        uint64_t generation = 0;  // change counter when the file was read
        long long checkedNs = 0;  // coarse clock of the last check of the file
    };

    // The change counter of the store at counterPath_, read from its lock
    // file; 0 when the lock file cannot be opened, kNoGeneration when it is
    // shorter than the counter (the file checks alone then notice changes).
    static constexpr uint64_t kNoGeneration = ~uint64_t{0};
    void OpenCounter(const std::string& path);  // with mutex_ held
    uint64_t Generation() const;
    void BumpGeneration();

    bool CacheCurrent(bool verify);          // with mutex_ held
    void Load(const std::string& path);  // with mutex_ held
    int WriteLocked(const std::string& path, Store content);

    long recheckNs_;
    std::string counterPath_;
    UniqueFd counterFd_;
    std::mutex mutex_;        // guards cache_, the counter descriptor and the report memory
    std::mutex writeMutex_;   // one writer of this process at a time
    Cache cache_;
    std::string lastReport_;  // the last problem logged, so each is logged once
};

// The store every operation of this process uses.
FileStore& ProcessFileStore();

// Writes text to path atomically (temporary file beside it, fsync, rename,
// directory fsync), creating the file mode 0600 or keeping the mode of the
// file it replaces. On success fdOut (when given) receives the new file open
// for reading. Returns 0 or an errno value.
int ReplaceFileAtomically(const std::string& path, const std::string& text, UniqueFd* fdOut);

}  // namespace twrv::reg
