// Readers of the /proc and /sys files behind the catalogue's counters.
//
// Every path is taken below GenSources::procRoot, which is the whole of the
// test seam: a fixture tree with proc/stat, proc/meminfo, ... stands in for
// the machine. Readers are forgiving about what they do not use (extra
// fields, unknown lines) and strict about what they do: a line whose numbers
// cannot be parsed is skipped rather than read as zeros.
#include "twRVGen/gen_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/clock.h"
#include "platform/whole_file.h"

namespace twrv::gen {
namespace {

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

struct DirCloser {
    void operator()(DIR* d) const {
        if (d) ::closedir(d);
    }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool ParseU64(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool ParseI64(std::string_view s, int64_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Splits on blanks (spaces and tabs), dropping empty fields.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Splits on blanks into at most N fields without allocating; the count of
// fields found (a line with more fills all N and the rest is not looked at).
template <size_t N>
size_t SplitFields(std::string_view line, std::array<std::string_view, N>& out) {
    size_t n = 0, i = 0;
    while (i < line.size() && n < N) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) out[n++] = line.substr(i, j - i);
        i = j;
    }
    return n;
}

template <typename F>
void ForEachLine(std::string_view text, F&& f) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        f(text.substr(start, end - start));
        start = end + 1;
    }
}

// Undoes the octal escapes (\040 for a space) of /proc/mounts and /proc/swaps.
std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

bool IsNumericName(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

bool PathExists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// The first blank-separated word of a line.
std::string_view FirstWord(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    return line.substr(i, j - i);
}

void ReadStat(const std::string& root, Snapshot& s) {
    // The text buffer is kept per thread: a collect allocates nothing for it.
    thread_local std::string text;
    if (!ReadRootFile(root, "proc/stat", text)) return;
    bool sawCpu = false;
    ForEachLine(text, [&](std::string_view line) {
        // Only the cpu lines and two counters are used: the long "intr" and
        // "softirq" lines are never split.
        const std::string_view name = FirstWord(line);
        if (name.substr(0, 3) != "cpu" && name != "ctxt" && name != "procs_running") return;
        std::array<std::string_view, 9> f;
        const size_t count = SplitFields(line, f);
        if (count == 0) return;
        if (f[0].substr(0, 3) == "cpu") {
            std::array<uint64_t, 8> v{};
            if (count < 5) return;
            for (size_t i = 0; i < v.size() && i + 1 < count; ++i)
                if (!ParseU64(f[i + 1], v[i])) return;
            CpuTimes t{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
            const bool total = f[0] == "cpu";
            uint64_t n;
            if (!total && !ParseU64(f[0].substr(3), n)) return;
            // Names are short: no allocation once the list has its size.
            s.cpus.emplace_back(total ? std::string_view("_Total") : f[0].substr(3), t);
            sawCpu = true;
        } else if (f[0] == "ctxt" && count >= 2) {
            ParseU64(f[1], s.contextSwitches);
        } else if (f[0] == "procs_running" && count >= 2) {
            ParseU64(f[1], s.procsRunning);
        }
    });
    if (sawCpu) s.read |= kSrcStat;
}

// "Name:   value kB" (meminfo) or "name value" (vmstat).
void ReadKeyValues(const std::string& root, const char* file, std::map<std::string, uint64_t>& out,
                   Snapshot& s, uint32_t bit) {
    thread_local std::string text;
    thread_local std::string keyText;
    // Only the keys of this read stay; a recycled snapshot's entries are
    // reused for the keys that are still there.
    std::map<std::string, uint64_t> earlier;
    earlier.swap(out);
    if (!ReadRootFile(root, file, text)) return;
    ForEachLine(text, [&](std::string_view line) {
        // "key[:] value [unit]": the two first words, without splitting the rest.
        std::string_view key = FirstWord(line);
        if (key.empty()) return;
        const size_t after = static_cast<size_t>(key.data() - line.data()) + key.size();
        const std::string_view value = FirstWord(line.substr(after));
        if (value.empty()) return;
        if (key.back() == ':') key.remove_suffix(1);
        uint64_t v;
        if (!ParseU64(value, v)) return;
        keyText.assign(key);
        const auto it = out.find(keyText);
        if (it != out.end()) {
            it->second = v;
            return;
        }
        // The entry of the collect this snapshot held before, when the
        // key was there then: its node is moved over, not allocated.
        auto node = earlier.extract(keyText);
        if (node) {
            node.mapped() = v;
            out.insert(std::move(node));
        } else {
            out.emplace(keyText, v);
        }
    });
    s.read |= bit;
}

void ReadSwaps(const std::string& root, Snapshot& s) {
    thread_local std::string text;
    if (!ReadRootFile(root, "proc/swaps", text)) return;
    bool first = true;
    ForEachLine(text, [&](std::string_view line) {
        if (first) {  // heading
            first = false;
            return;
        }
        auto f = Fields(line);
        if (f.size() < 4) return;
        SwapArea a;
        a.name = Unescape(f[0]);
        if (!ParseU64(f[2], a.sizeKb) || !ParseU64(f[3], a.usedKb)) return;
        s.swaps.push_back(std::move(a));
    });
    s.read |= kSrcSwaps;
}

// Which devices of /proc/diskstats are whole physical disks. A whole
// physical disk has a device link in sysfs; partitions, loop, device-mapper
// and md devices do not. The answer is kept while the device list stays the
// same (looked at again every 256th read), so a collect costs no sysfs
// lookups per device.
class WholeDiskCache {
public:
    // Called with the names of one read of /proc/diskstats, in its order.
    void Classify(const std::string& root, const std::vector<std::string>& names,
                  std::vector<bool>& whole) {
        std::lock_guard<std::mutex> guard(lock_);
        if (root != root_ || names != names_ || ++reads_ >= 256) {
            root_ = root;
            names_ = names;
            reads_ = 0;
            whole_.clear();
            for (const std::string& name : names) {
                std::string sysName = name;
                for (char& c : sysName)
                    if (c == '/') c = '!';
                whole_.push_back(PathExists(RootPath(root, "sys/block/" + sysName + "/device")));
            }
        }
        whole = whole_;
    }

private:
    std::mutex lock_;
    std::string root_;
    std::vector<std::string> names_;
    std::vector<bool> whole_;
    unsigned reads_ = 0;
};

WholeDiskCache& WholeDisks() {
    static WholeDiskCache cache;
    return cache;
}

void ReadDiskstats(const std::string& root, Snapshot& s) {
    // Kept per thread: once they have their size, a read allocates nothing.
    thread_local std::string text;
    thread_local std::vector<std::string> names;
    thread_local std::vector<bool> whole;
    if (!ReadRootFile(root, "proc/diskstats", text)) return;
    size_t listed = 0;
    ForEachLine(text, [&](std::string_view line) {
        std::array<std::string_view, 14> f;
        if (SplitFields(line, f) < 14) return;
        if (listed < names.size()) names[listed].assign(f[2]);
        else names.emplace_back(f[2]);
        ++listed;
    });
    names.resize(listed);
    WholeDisks().Classify(root, names, whole);
    size_t at = 0;
    ForEachLine(text, [&](std::string_view line) {
        std::array<std::string_view, 14> f;
        if (SplitFields(line, f) < 14) return;
        const bool isWhole = at < whole.size() && whole[at];
        ++at;
        if (!isWhole) return;
        DiskStats d;
        uint64_t unused;
        if (!ParseU64(f[3], d.reads) || !ParseU64(f[4], unused) || !ParseU64(f[5], d.readSectors) ||
            !ParseU64(f[7], d.writes) || !ParseU64(f[9], d.writeSectors) ||
            !ParseU64(f[11], d.inProgress) || !ParseU64(f[12], d.ioTicksMs))
            return;
        s.disks.emplace_back(f[2], d);
    });
    s.read |= kSrcDiskstats;
}

void ReadFileNr(const std::string& root, Snapshot& s) {
    thread_local std::string text;
    if (!ReadRootFile(root, "proc/sys/fs/file-nr", text)) return;
    const std::string_view first = std::string_view(text).substr(0, text.find('\n'));
    std::array<std::string_view, 3> f;
    if (SplitFields(first, f) < 3) return;
    if (!ParseU64(f[0], s.filesAllocated) || !ParseU64(f[1], s.filesUnused) ||
        !ParseU64(f[2], s.filesMax))
        return;
    s.read |= kSrcFileNr;
}

uint64_t CountEntries(const std::string& dir) {
    DirPtr d(::opendir(dir.c_str()));
    if (!d) return 0;
    uint64_t n = 0;
    while (dirent* e = ::readdir(d.get()))
        if (e->d_name[0] != '.') ++n;
    return n;
}

void ReadProcesses(const std::string& root, uint32_t mask, Snapshot& s) {
    const std::string procDir = RootPath(root, "proc");
    DirPtr d(::opendir(procDir.c_str()));
    if (!d) return;
    const bool perProcess = (mask & (kSrcProcStat | kSrcProcStatm | kSrcProcFd)) != 0;
    std::vector<std::string> pids;
    uint64_t count = 0;
    while (dirent* e = ::readdir(d.get())) {
        if (!IsNumericName(e->d_name)) continue;
        ++count;
        if (perProcess) pids.emplace_back(e->d_name);
    }
    d.reset();
    s.processCount = count;
    s.read |= kSrcProcList;
    if (!perProcess) return;

    static const uint64_t pageSize = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    std::string text;
    for (const auto& pid : pids) {
        // A process may end between the directory scan and the read: skip it.
        if (!ReadRootFile(root, "proc/" + pid + "/stat", text)) continue;
        const size_t open = text.find('(');
        const size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::string name = text.substr(open + 1, close - open - 1);
        auto f = Fields(std::string_view(text).substr(close + 1));
        // f[0] is field 3 (state) of proc(5).
        if (f.size() < 22) continue;
        uint64_t utime, stime, threads, vsize, rss;
        if (!ParseU64(f[11], utime) || !ParseU64(f[12], stime) || !ParseU64(f[17], threads) ||
            !ParseU64(f[20], vsize))
            continue;
        int64_t rssSigned;
        if (!ParseI64(f[21], rssSigned)) continue;
        rss = rssSigned > 0 ? static_cast<uint64_t>(rssSigned) : 0;
        ProcessGroup& g = s.processes[name];
        g.count += 1;
        g.threads += threads;
        g.cpuTicks += utime + stime;
        uint64_t pidNumber = 0;
        ParseU64(pid, pidNumber);
        g.pidTicks[pidNumber] = utime + stime;
        g.virtualBytes += vsize;
        g.workingSetBytes += rss * pageSize;
        s.threadCount += threads;
        if (mask & kSrcProcStatm) {
            std::string statm;
            if (ReadRootFile(root, "proc/" + pid + "/statm", statm)) {
                auto m = Fields(statm);
                uint64_t resident, shared;
                if (m.size() >= 3 && ParseU64(m[1], resident) && ParseU64(m[2], shared) &&
                    resident >= shared)
                    g.privateBytes += (resident - shared) * pageSize;
            }
        }
        if (mask & kSrcProcFd) g.handles += CountEntries(RootPath(root, "proc/" + pid + "/fd"));
    }
    s.read |= mask & (kSrcProcStat | kSrcProcStatm | kSrcProcFd);
}

// File systems that are not local disks: pseudo file systems hold no data,
// and network ones are left out as Windows leaves network drives out of its
// logical disks; statvfs(2) on a dead network mount would also hang the
// collect.
bool IsPseudoFs(std::string_view type) {
    static const std::set<std::string_view> pseudo = {
        "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "cgroup", "cgroup2", "securityfs",
        "pstore", "debugfs", "tracefs", "mqueue", "hugetlbfs", "configfs", "fusectl", "bpf",
        "autofs", "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "ramfs", "squashfs",
        "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal", "overlay", "nfsd", "rootfs",
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "ceph", "glusterfs", "9p", "afs"};
    return pseudo.count(type) != 0;
}

void ReadMounts(const GenSources& src, Snapshot& s) {
    thread_local std::string text;
    if (!ReadRootFile(src.procRoot, "proc/mounts", text)) return;
    ForEachLine(text, [&](std::string_view line) {
        auto f = Fields(line);
        if (f.size() < 3 || IsPseudoFs(f[2])) return;
        std::string mountPoint = Unescape(f[1]);
        GenSpace space;
        bool ok;
        if (src.statFs) {
            ok = src.statFs(mountPoint, space);
        } else {
            struct statvfs v {};
            ok = ::statvfs(mountPoint.c_str(), &v) == 0;
            if (ok) {
                space.totalBytes = static_cast<uint64_t>(v.f_blocks) * v.f_frsize;
                space.freeBytes = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
            }
        }
        if (!ok) return;
        // A mount point mounted over again shows the last one only.
        for (auto it = s.mounts.begin(); it != s.mounts.end(); ++it)
            if (it->first == mountPoint) {
                s.mounts.erase(it);
                break;
            }
        s.mounts.emplace_back(std::move(mountPoint), space);
    });
    s.read |= kSrcMounts;
}

void ReadNetDev(const std::string& root, Snapshot& s) {
    thread_local std::string text;
    if (!ReadRootFile(root, "proc/net/dev", text)) return;
    ForEachLine(text, [&](std::string_view line) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;  // the two heading lines
        auto nameFields = Fields(line.substr(0, colon));
        if (nameFields.size() != 1) return;
        auto f = Fields(line.substr(colon + 1));
        if (f.size() < 12) return;
        NetStats n;
        if (!ParseU64(f[0], n.rxBytes) || !ParseU64(f[1], n.rxPackets) ||
            !ParseU64(f[2], n.rxErrors) || !ParseU64(f[3], n.rxDropped) ||
            !ParseU64(f[8], n.txBytes) || !ParseU64(f[9], n.txPackets) ||
            !ParseU64(f[10], n.txErrors) || !ParseU64(f[11], n.txDropped))
            return;
        std::string name(nameFields[0]);
        std::string speed;
        int64_t mbps;
        if (ReadRootFile(root, "sys/class/net/" + name + "/speed", speed)) {
            const std::string first = speed.substr(0, speed.find('\n'));
            auto sf = Fields(first);
            if (sf.size() == 1 && ParseI64(sf[0], mbps) && mbps >= 0) n.speedMbps = mbps;
        }
        s.nets.emplace_back(std::move(name), n);
    });
    s.read |= kSrcNetDev;
}

void ReadSnmp(const std::string& root, Snapshot& s) {
    thread_local std::string text;
    if (!ReadRootFile(root, "proc/net/snmp", text)) return;
    std::vector<std::string_view> names;
    bool found = false;
    ForEachLine(text, [&](std::string_view line) {
        if (line.substr(0, 4) != "Tcp:") return;
        auto f = Fields(line.substr(4));
        if (names.empty()) {
            names = f;
            return;
        }
        for (size_t i = 0; i < f.size() && i < names.size(); ++i) {
            int64_t v;
            if (ParseI64(f[i], v)) s.tcp[std::string(names[i])] = v;
        }
        found = true;
    });
    if (found) s.read |= kSrcSnmp;
}

void ReadUptime(const std::string& root, Snapshot& s) {
    thread_local std::string text;
    if (!ReadRootFile(root, "proc/uptime", text)) return;
    const std::string first = text.substr(0, text.find('\n'));
    auto f = Fields(first);
    if (f.empty()) return;
    std::string_view whole = f[0].substr(0, f[0].find('.'));
    if (!ParseU64(whole, s.uptimeSeconds)) return;
    s.read |= kSrcUptime;
}

}  // namespace

std::string RootPath(const std::string& root, const std::string& relative) {
    if (root.empty() || root == "/") return "/" + relative;
    if (root.back() == '/') return root + relative;
    return root + "/" + relative;
}

namespace {

// The longest file read: more is not a /proc file.
constexpr size_t kRootFileLimit = 64u << 20;

// The machine's own system-wide /proc files stay open between collects and
// are read from offset 0 with pread (/proc makes them afresh for each read
// from the start): two calls a file instead of open, two reads and close.
// Only below the real root: a test's tree is rewritten between collects,
// and per-process or sysfs files can go away.
class KeptFiles {
public:
    KeptFiles() = default;
    KeptFiles(const KeptFiles&) = delete;
    KeptFiles& operator=(const KeptFiles&) = delete;
    ~KeptFiles() {
        for (Entry& e : entries_)
            if (e.fd >= 0) ::close(e.fd);
    }
    // -1 when the file is not one that is kept.
    int Descriptor(std::string_view relative) {
        for (Entry& e : entries_) {
            if (relative != e.name) continue;
            if (e.fd < 0) e.fd = ::open(("/" + std::string(relative)).c_str(), O_RDONLY | O_CLOEXEC);
            return e.fd;
        }
        return -1;
    }
    void Drop(std::string_view relative) {
        for (Entry& e : entries_)
            if (relative == e.name && e.fd >= 0) {
                ::close(e.fd);
                e.fd = -1;
            }
    }
    std::mutex lock;

private:
    struct Entry {
        const char* name;
        int fd;
    };
    std::array<Entry, 10> entries_{{{"proc/stat", -1},
                                    {"proc/meminfo", -1},
                                    {"proc/vmstat", -1},
                                    {"proc/swaps", -1},
                                    {"proc/diskstats", -1},
                                    {"proc/sys/fs/file-nr", -1},
                                    {"proc/uptime", -1},
                                    {"proc/mounts", -1},
                                    {"proc/net/dev", -1},
                                    {"proc/net/snmp", -1}}};
};

KeptFiles& Kept() {
    static KeptFiles files;
    return files;
}

}  // namespace

bool ReadRootFile(const std::string& root, const std::string& relative, std::string& text) {
    text.clear();
    if (root.empty() || root == "/") {
        KeptFiles& kept = Kept();
        std::lock_guard<std::mutex> guard(kept.lock);
        const int fd = kept.Descriptor(relative);
        if (fd >= 0) {
            if (platform::ReadWholeFd(fd, text, kRootFileLimit, platform::ReadFrom::kStart))
                return true;
            kept.Drop(relative);  // opened afresh below, and next time
        }
    }
    const std::string path = RootPath(root, relative);
    FdCloser fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) return false;
    // /proc files report a size of 0: read until end of file.
    return platform::ReadWholeFd(fd.fd, text, kRootFileLimit);
}

void ReadSystemSources(const GenSources& src, uint32_t mask, Snapshot& s) {
    const std::string& root = src.procRoot;
    s.tickMs = twrv::platform::GetClock().TickMs();
    if (mask & kSrcStat) ReadStat(root, s);
    if (mask & kSrcMeminfo) ReadKeyValues(root, "proc/meminfo", s.meminfo, s, kSrcMeminfo);
    if (mask & kSrcVmstat) ReadKeyValues(root, "proc/vmstat", s.vmstat, s, kSrcVmstat);
    if (mask & kSrcSwaps) ReadSwaps(root, s);
    if (mask & kSrcDiskstats) ReadDiskstats(root, s);
    if (mask & kSrcFileNr) ReadFileNr(root, s);
    if (mask & (kSrcProcList | kSrcProcStat | kSrcProcStatm | kSrcProcFd))
        ReadProcesses(root, mask, s);
    if (mask & kSrcMounts) ReadMounts(src, s);
    if (mask & kSrcNetDev) ReadNetDev(root, s);
    if (mask & kSrcSnmp) ReadSnmp(root, s);
    if (mask & kSrcUptime) ReadUptime(root, s);
}

}  // namespace twrv::gen
