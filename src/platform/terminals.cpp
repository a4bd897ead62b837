// Messages to users' terminals; see terminals.h.
#include "platform/terminals.h"

#include <fcntl.h>
#include <paths.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/unique_fd.h"

namespace twrv::platform {
namespace {

std::mutex g_utmpMutex;
std::string g_utmpPath;  // empty: the system's

// A utmp file larger than this is not a login table.
constexpr size_t kMaxUtmpBytes = 16u * 1024 * 1024;

std::string Field(const char* p, size_t size) { return std::string(p, strnlen(p, size)); }

// A terminal line names a device below /dev: no absolute path, no way up.
bool IsSafeLine(const std::string& line) {
    if (line.empty() || line.front() == '/' || line.find("..") != std::string::npos) return false;
    for (unsigned char c : line) {
        if (!(std::isalnum(c) || c == '/' || c == '_' || c == '-' || c == '.')) return false;
    }
    return true;
}

// Length of the valid UTF-8 sequence at s[i] (2 to 4), 0 when there is none.
size_t Utf8Length(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    }
    if (n == 0 || i + n > s.size()) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (size_t k = 2; k < n; ++k) {
        if (b(k) < 0x80 || b(k) > 0xBF) return 0;
    }
    // U+0080 to U+009F are the C1 controls.
    if (c == 0xC2 && b(1) <= 0x9F) return 0;
    return n;
}

void AppendHex(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// Writes all of data to a non-blocking fd, waiting for room at most until
// the deadline. errno is set when it returns false.
bool WriteWithin(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    }
    return true;
}

}  // namespace

std::string UtmpPath() {
    std::lock_guard<std::mutex> lock(g_utmpMutex);
    if (!g_utmpPath.empty()) return g_utmpPath;
    const char* env = std::getenv("TWRV_UTMP");
    return env && *env ? std::string(env) : std::string(_PATH_UTMP);
}

void SetUtmpPath(std::string path) {
    std::lock_guard<std::mutex> lock(g_utmpMutex);
    g_utmpPath = std::move(path);
}

bool UserTerminalLines(std::string_view user, std::vector<std::string>& lines) {
    lines.clear();
    UniqueFd fd(::open(UtmpPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return false;
    std::string content;
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        content.append(buf, static_cast<size_t>(n));
        if (content.size() > kMaxUtmpBytes) {
            errno = EFBIG;
            return false;
        }
    }
    for (size_t off = 0; off + sizeof(utmp) <= content.size(); off += sizeof(utmp)) {
        utmp entry;
        std::memcpy(&entry, content.data() + off, sizeof entry);
        if (entry.ut_type != USER_PROCESS) continue;
        if (Field(entry.ut_user, sizeof entry.ut_user) != user) continue;
        std::string line = Field(entry.ut_line, sizeof entry.ut_line);
        if (!IsSafeLine(line)) continue;
        bool seen = false;
        for (const auto& l : lines) seen = seen || l == line;
        if (!seen) lines.push_back(std::move(line));
    }
    return true;
}

std::string TerminalSafeText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\r\n";
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // The CR of a CR LF; the LF brings its own.
        } else if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += '^';
            out += static_cast<char>(c ^ 0x40);
        } else if (c == 0x7F) {
            out += "^?";
        } else if (const size_t n = Utf8Length(text, i); n > 0) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        } else {
            AppendHex(out, c);
        }
        ++i;
    }
    return out;
}

bool IsAccountName(std::string_view name) {
    if (name.empty() || name.size() > 32 || name.front() == '-') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool ok = std::isalnum(c) || c == '.' || c == '_' || c == '-' ||
                        (c == '$' && i + 1 == name.size());
        if (!ok) return false;
    }
    return true;
}

TerminalSendResult SendToUserTerminals(std::string_view user, std::string_view header,
                                       std::string_view text, int writeLimitMs) {
    TerminalSendResult r;
    const std::string name(user);
    passwd pw{};
    passwd* found = nullptr;
    std::string pwbuf(16384, '\0');
    if (!IsAccountName(user) ||
        getpwnam_r(name.c_str(), &pw, pwbuf.data(), pwbuf.size(), &found) != 0 || !found) {
        r.unknownUser = true;
        r.error = ENOENT;
        return r;
    }
    const uid_t uid = pw.pw_uid;

    std::vector<std::string> lines;
    if (!UserTerminalLines(user, lines)) {
        r.noUtmp = true;
        r.error = errno;
        return r;
    }

    std::string message = "\r\n" + TerminalSafeText(header) + "\r\n" + TerminalSafeText(text);
    if (message.size() < 2 || message.compare(message.size() - 2, 2, "\r\n") != 0)
        message += "\r\n";

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(writeLimitMs);
    for (const std::string& line : lines) {
        const std::string path = "/dev/" + line;
        struct stat before {};
        if (::lstat(path.c_str(), &before) != 0) {
            ++r.failed;
            r.error = errno;
            continue;
        }
        const auto isUsersTerminal = [uid](const struct stat& st) {
            return S_ISCHR(st.st_mode) && st.st_uid == uid && (st.st_mode & S_IWGRP) != 0;
        };
        if (!isUsersTerminal(before)) {
            ++r.refused;
            r.error = EACCES;
            continue;
        }
        UniqueFd fd(
            ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            ++r.failed;
            r.error = errno;
            continue;
        }
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0 || st.st_rdev != before.st_rdev ||
            st.st_ino != before.st_ino || !isUsersTerminal(st) || !::isatty(fd.Get())) {
            ++r.refused;
            r.error = EACCES;
            continue;
        }
        if (!WriteWithin(fd.Get(), message, deadline)) {
            ++r.failed;
            r.error = errno;
            continue;
        }
        ++r.delivered;
    }
    return r;
}

}  // namespace twrv::platform
