// The settings store file on disk; see reg_file.h.
#include "twRVREG/reg_file.h"

#include <cerrno>
#include <cstring>

#include <atomic>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::reg {

namespace {

using platform::WriteAll;

constexpr const char* kModule = "twRVREG";

FileIdentity IdentityOf(const struct stat& st) {
    FileIdentity id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtimeSec = static_cast<long>(st.st_mtim.tv_sec);
    id.mtimeNsec = static_cast<long>(st.st_mtim.tv_nsec);
    return id;
}

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TempPrefix(const std::string& path) { return "." + BaseOf(path) + "."; }

std::string ErrnoText(int err) { return std::strerror(err); }

int FsyncDir(const std::string& dir) {
    UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d) return errno;
    if (::fsync(d.Get()) != 0 && errno != EINVAL) return errno;
    return 0;
}

// Temporary files of writers that were killed before their rename. Called
// under the store's lock, when no other writer can own one.
void RemoveStaleTemps(const std::string& path) {
    const std::string dir = DirOf(path);
    const std::string prefix = TempPrefix(path);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            stale.push_back(platform::JoinPath(dir, name));
    }
    ::closedir(d);
    for (const auto& f : stale) ::unlink(f.c_str());
}

// The exclusive lock beside the store, released when it goes.
class StoreLock {
public:
    explicit StoreLock(const std::string& path)
        : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (!fd_) {
            err_ = errno;
            return;
        }
        while (::flock(fd_.Get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                err_ = errno;
                fd_.Reset();
                return;
            }
        }
    }
    ~StoreLock() {
        if (fd_) ::flock(fd_.Get(), LOCK_UN);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    int Error() const { return err_; }

private:
    UniqueFd fd_;
    int err_ = 0;
};

long long CoarseNowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

const std::shared_ptr<const Store>& EmptyStore() {
    static const std::shared_ptr<const Store> empty = std::make_shared<const Store>();
    return empty;
}

}  // namespace

int ReplaceFileAtomically(const std::string& path, const std::string& text, UniqueFd* fdOut) {
    const std::string dir = DirOf(path);
    std::string tmpl = platform::JoinPath(dir, TempPrefix(path) + "XXXXXX");
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return errno;
    const std::string tmp(name.data());
    // Removes the temporary file unless the rename happened.
    struct TempGuard {
        const std::string& path;
        bool keep = false;
        ~TempGuard() {
            if (!keep) ::unlink(path.c_str());
        }
    } guard{tmp};

    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) {
        // Keep what the administrator set on the file being replaced.
        ::fchmod(fd.Get(), old.st_mode & 07777);
        if (::geteuid() == 0 && (old.st_uid != 0 || old.st_gid != ::getegid()) &&
            ::fchown(fd.Get(), old.st_uid, old.st_gid) != 0) {
            // Ownership stays root's; the mode above still applies.
        }
    } else if (::fchmod(fd.Get(), 0600) != 0) {
        return errno;
    }
    if (!WriteAll(fd.Get(), text)) return errno;
    // Every write is flushed, file and directory: a setting (the record
    // ring's counter too) counts as stored only once it is on disk.
    if (::fsync(fd.Get()) != 0) return errno;
    if (::rename(tmp.c_str(), path.c_str()) != 0) return errno;
    guard.keep = true;
    if (const int err = FsyncDir(dir); err != 0) {
        // The new file is in place; only its durability across a power
        // loss is in doubt, which a later write settles.
        twRVLog_Write(2, 0, nullptr, kModule, "ReplaceFileAtomically", "ssss",
                      "Unable to flush the directory ", dir, ": ", ErrnoText(err));
    }
    if (fdOut) *fdOut = std::move(fd);
    return 0;
}

// ---- FileStore -----------------------------------------------------------------

FileStore::~FileStore() = default;

void FileStore::OpenCounter(const std::string& path) {
    if (counterFd_ && counterPath_ == path) return;
    // The lock file is created beside the store only when its directory
    // exists; reads never create directories.
    counterFd_.Reset();
    counterPath_ = path;
    UniqueFd fd(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return;
    counterFd_ = std::move(fd);
}

// The counter is read and written with pread/pwrite rather than through a
// shared mapping: a lock file truncated by someone else would make a load
// from the mapping raise SIGBUS. A short read (a truncated file) gives a
// value no write produces, so the file checks alone decide until the next
// write puts the counter back.
uint64_t FileStore::Generation() const {
    uint64_t v = 0;
    if (!counterFd_) return 0;
    if (::pread(counterFd_.Get(), &v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
        return kNoGeneration;
    }
    return v;
}

// Called by writers only, under the store's exclusive lock, so the read and
// the write of the counter are one step for every process.
void FileStore::BumpGeneration() {
    if (!counterFd_) return;
    uint64_t v = Generation();
    v = v == kNoGeneration ? 1 : v + 1;
    if (::pwrite(counterFd_.Get(), &v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
        // Readers still see the new file: each write renames a new inode
        // into place, which the cache's identity check notices.
    }
}

bool FileStore::CacheCurrent(bool verify) {
    if (Generation() != cache_.generation) return false;
    const long long now = CoarseNowNs();
    if (!verify && cache_.rc == kRegOk && now - cache_.checkedNs < recheckNs_) return true;
    cache_.checkedNs = now;
    if (!counterFd_) {
        // The lock file could not be opened before (its directory was
        // missing, say); try again, and load afresh if it now can be.
        OpenCounter(cache_.path);
        if (counterFd_) return false;
    }
    if (cache_.fd) {
        struct stat st {};
        if (::fstat(cache_.fd.Get(), &st) != 0 || st.st_nlink == 0) return false;
        return IdentityOf(st) == cache_.id;
    }
    if (cache_.rc != kRegOk) return false;  // retry an unreadable file
    struct stat st {};
    return ::stat(cache_.path.c_str(), &st) != 0 && errno == ENOENT;
}

void FileStore::Load(const std::string& path) {
    OpenCounter(path);
    // Taken before the file is read: a write that lands after it bumps the
    // counter past this value and the next read loads again.
    cache_.generation = Generation();
    cache_.checkedNs = CoarseNowNs();
    cache_.path = path;
    cache_.valid = true;
    cache_.fd.Reset();
    cache_.id = FileIdentity{};
    cache_.store.reset();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    struct stat st {};
    if (!fd && errno == ENOENT) {
        cache_.store = EmptyStore();
        cache_.rc = kRegOk;
        lastReport_.clear();
        return;
    }
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !platform::ReadWholeFd(fd.Get(), text)) {
        const int err = errno;
        cache_.rc = kRegAccessDenied;
        const std::string report = "open " + path + " " + std::to_string(err);
        if (report != lastReport_) {
            lastReport_ = report;
            twRVLog_Write(1, 0, nullptr, kModule, "LoadSettingsStore", "ssss",
                          "Unable to read the settings store ", path, ": ", ErrnoText(err));
        }
        return;
    }
    cache_.id = IdentityOf(st);
    cache_.fd = std::move(fd);
    auto store = std::make_shared<Store>();
    ParseError perr;
    if (ParseStore(text, *store, perr)) {
        cache_.store = std::move(store);
        cache_.rc = kRegOk;
        lastReport_.clear();
        return;
    }
    cache_.rc = kRegBadStore;
    const std::string report = "parse " + path + " " + std::to_string(cache_.id.ino) + " " +
                               std::to_string(cache_.id.size) + " " +
                               std::to_string(cache_.id.mtimeSec) + "." +
                               std::to_string(cache_.id.mtimeNsec);
    if (report != lastReport_) {
        lastReport_ = report;
        twRVLog_Write(1, 0, nullptr, kModule, "LoadSettingsStore", "sssisss",
                      "The settings store ", path, " is malformed at line ", perr.line, ": ",
                      perr.what, "; its settings are not used and it is not written until it is repaired");
    }
}

int FileStore::Snapshot(const std::string& path, std::shared_ptr<const Store>& out, bool verify) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!(cache_.valid && cache_.path == path && CacheCurrent(verify))) Load(path);
    out = cache_.store;
    return cache_.rc;
}

namespace {
std::mutex g_sweptMutex;
std::string g_sweptDir;
struct timespec g_sweptMtime {};

// Remembers the directory's state right after a write of ours.
void NoteDirectoryAfterWrite(const std::string& path) {
    struct stat ds {};
    const std::string dir = DirOf(path);
    if (::stat(dir.c_str(), &ds) != 0) return;
    std::lock_guard<std::mutex> lock(g_sweptMutex);
    g_sweptDir = dir;
    g_sweptMtime = ds.st_mtim;
}
}  // namespace

int FileStore::WriteLocked(const std::string& path, Store content) {
    // A writer killed before its rename leaves a temporary file. Creating
    // one changes the directory, so the directory is only searched when it
    // changed since this process's last write.
    {
        const std::string dir = DirOf(path);
        struct stat ds {};
        std::lock_guard<std::mutex> lock(g_sweptMutex);
        const bool same = ::stat(dir.c_str(), &ds) == 0 && g_sweptDir == dir &&
                          ds.st_mtim.tv_sec == g_sweptMtime.tv_sec &&
                          ds.st_mtim.tv_nsec == g_sweptMtime.tv_nsec;
        if (!same) RemoveStaleTemps(path);
    }
    UniqueFd fd;
    const int err = ReplaceFileAtomically(path, SerializeStore(content), &fd);
    struct stat st {};
    if (err == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        OpenCounter(path);
        BumpGeneration();
    }
    if (err == 0) NoteDirectoryAfterWrite(path);
    if (err == 0 && ::fstat(fd.Get(), &st) == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        cache_.generation = Generation();
        cache_.checkedNs = CoarseNowNs();
        cache_.path = path;
        cache_.fd = std::move(fd);
        cache_.id = IdentityOf(st);
        cache_.store = std::make_shared<const Store>(std::move(content));
        cache_.rc = kRegOk;
        cache_.valid = true;
        return kRegOk;
    }
    if (err != 0) {
        twRVLog_Write(1, 0, nullptr, kModule, "WriteSettingsStore", "ssss",
                      "Unable to write the settings store ", path, ": ", ErrnoText(err));
        return kRegWriteFailed;
    }
    // Written, but the new file cannot be checked: drop the cache.
    std::lock_guard<std::mutex> lock(mutex_);
    cache_.valid = false;
    return kRegOk;
}

ApplyResult FileStore::Apply(const std::string& path, const std::vector<Op>& ops) {
    ApplyResult result;
    std::lock_guard<std::mutex> writer(writeMutex_);
    if (!platform::MakeDirs(DirOf(path))) {
        twRVLog_Write(1, 0, nullptr, kModule, "WriteSettingsStore", "ss",
                      "Unable to create the directory of the settings store ", path);
        result.rc = kRegAccessDenied;
        return result;
    }
    StoreLock lock(path);
    if (lock.Error() != 0) {
        twRVLog_Write(1, 0, nullptr, kModule, "WriteSettingsStore", "ssss",
                      "Unable to lock the settings store ", path, ".lock: ", ErrnoText(lock.Error()));
        result.rc = kRegAccessDenied;
        return result;
    }
    // What is changed is what is on disk now: a file an editor renamed into
    // place a moment ago is read (and refused when malformed), never
    // overwritten with this process's older copy.
    std::shared_ptr<const Store> current;
    result.rc = Snapshot(path, current, true);
    if (result.rc != kRegOk) return result;
    Store next = *current;
    bool changed = false;
    for (const Op& op : ops) {
        const bool effect = next.Apply(op);
        result.effects.push_back(effect);
        changed = changed || effect;
    }
    if (changed) result.rc = WriteLocked(path, std::move(next));
    return result;
}

int FileStore::Replace(const std::string& path, const Store& content) {
    std::lock_guard<std::mutex> writer(writeMutex_);
    if (!platform::MakeDirs(DirOf(path))) return kRegAccessDenied;
    StoreLock lock(path);
    if (lock.Error() != 0) return kRegAccessDenied;
    return WriteLocked(path, content);
}

FileStore& ProcessFileStore() {
    static FileStore store;
    return store;
}

}  // namespace twrv::reg
