// Following the failed-logon file, the auth log and the kernel log.
#include "twRVGen/gen_logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

namespace twrv::gen {
namespace {

// Phrases of the auth log that mark a refused authentication or a refused
// privilege (PAM, sudo, su, sshd), compared without regard to case.
constexpr std::array<std::string_view, 7> kAuthFailurePhrases = {
    "authentication failure",
    "failed password",
    "not in sudoers",
    "incorrect password attempt",
    "permission denied",
    "access denied",
    "not allowed because",
};

bool ContainsNoCase(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return false;
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                          [](char a, char b) {
                              return std::tolower(static_cast<unsigned char>(a)) ==
                                     std::tolower(static_cast<unsigned char>(b));
                          });
    return it != hay.end();
}

constexpr size_t kUtmpRecord = sizeof(struct utmp);

}  // namespace

LogCounter::~LogCounter() { CloseFd(); }

void LogCounter::CloseFd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    partial_.clear();
}

bool LogCounter::SourcePresent() const {
    if (path_.empty()) return false;
    return ::access(path_.c_str(), R_OK) == 0;
}

bool LogCounter::IsAuthFailureLine(std::string_view line) {
    for (auto phrase : kAuthFailurePhrases)
        if (ContainsNoCase(line, phrase)) return true;
    return false;
}

bool LogCounter::IsKernelErrorLine(std::string_view line) {
    // "<3>[ 1.0] text" (dmesg -r) or "3,1234,5678,-;text" (/dev/kmsg). The
    // number carries the facility in its high bits; the level is its low 3.
    size_t i = 0;
    if (!line.empty() && line[0] == '<') i = 1;
    size_t j = i;
    unsigned value = 0;
    while (j < line.size() && j - i < 6 && line[j] >= '0' && line[j] <= '9')
        value = value * 10 + static_cast<unsigned>(line[j++] - '0');
    if (j == i || j >= line.size()) return false;
    if (i == 1 ? line[j] != '>' : line[j] != ',') return false;
    return (value & 7u) <= 3u;
}

bool LogCounter::OpenPath() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    charDevice_ = S_ISCHR(st.st_mode);
    inode_ = st.st_ino;
    device_ = st.st_dev;
    offset_ = 0;
    partial_.clear();
    return true;
}

void LogCounter::ConsumeText(std::string_view data, bool wholeRecords) {
    if (kind_ == Kind::kFailedLogons) {
        const size_t have = partial_.size() + data.size();
        count_ += have / kUtmpRecord;
        const size_t rest = have % kUtmpRecord;
        // Keep only the bytes of the unfinished record.
        partial_.append(data);
        partial_.erase(0, partial_.size() - rest);
        return;
    }
    if (wholeRecords) {  // one kernel record per read of the device
        if (IsKernelErrorLine(data)) ++count_;
        return;
    }
    partial_.append(data);
    size_t start = 0;
    for (;;) {
        const size_t nl = partial_.find('\n', start);
        if (nl == std::string::npos) break;
        std::string_view line(partial_.data() + start, nl - start);
        if (kind_ == Kind::kAuthFailures ? IsAuthFailureLine(line) : IsKernelErrorLine(line))
            ++count_;
        start = nl + 1;
    }
    partial_.erase(0, start);
    // A "line" that never ends is not a log; do not hold it for ever.
    if (partial_.size() > (1u << 20)) partial_.clear();
}

void LogCounter::Drain() {
    std::array<char, 65536> buf;
    if (charDevice_) {
        // The kernel's record device gives one record per read and EAGAIN
        // once the reader has caught up; EPIPE means records were
        // overwritten before we read them, and reading goes on.
        for (int guard = 0; guard < 100000; ++guard) {
            const ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n > 0) {
                ConsumeText(std::string_view(buf.data(), static_cast<size_t>(n)), true);
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EPIPE)) continue;
            break;
        }
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size < offset_) {
        // Truncated in place: read it again from its start.
        offset_ = 0;
        partial_.clear();
    }
    for (;;) {
        const ssize_t n = ::pread(fd_, buf.data(), buf.size(), offset_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        offset_ += n;
        ConsumeText(std::string_view(buf.data(), static_cast<size_t>(n)), false);
    }
}

bool LogCounter::Update() {
    if (fd_ < 0 && !OpenPath()) return false;
    Drain();
    if (charDevice_) return true;
    struct stat st {};
    const bool same = ::stat(path_.c_str(), &st) == 0 && st.st_ino == inode_ && st.st_dev == device_;
    if (same) return true;
    // Rotated: the old file has been read to its end above; the new one (if
    // it exists yet) is read from its start. Until it appears the count of
    // the old file stands.
    const bool newFile = ::access(path_.c_str(), R_OK) == 0;
    if (!newFile) return true;
    CloseFd();
    if (OpenPath()) Drain();
    return true;
}

}  // namespace twrv::gen
