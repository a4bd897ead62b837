// The log service: formatting, level filtering, the file and syslog.
//
// One mutex guards the file state; each line is built outside it and
// written with a single write(2) on an O_APPEND descriptor, so lines never
// interleave, even with another process appending to the same file. The
// descriptor stays open between writes; when the file is moved away (log
// rotation) the next write notices the changed identity and reopens it.
#include "twRVLog/twRVLog.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unordered_map>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace twrv::log {
namespace {

constexpr const char* kDefaultFileName = "TWLRV.LOG";

using platform::UniqueFd;

struct LogState {
    std::mutex mutex;
    std::string path;        // file in use; "" until the first line or SetFile
    bool pathChosen = false; // the default has been resolved
    UniqueFd fd;
    dev_t dev = 0;
    ino_t ino = 0;
    long long checkedNs = 0;  // when the file's identity was last compared
    long long recheckNs = 100000000LL;
    int level = 3;
    bool syslogOn = true;
    bool syslogOpen = false;
    bool stderrFallback = false;
    DisplayHook display;
    int echoLevel = 0;
    EchoHook echo;
};

LogState& State() {
    static LogState state;
    return state;
}

// Opens a log file for appending. One rule for every open, the first and
// every reopen alike: a missing file and a missing directory are created,
// so a log directory removed while the monitor runs comes back with its
// next line.
UniqueFd OpenLogFile(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) platform::MakeDirs(path.substr(0, slash));
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
}

std::string ResolveName(const std::string& name) {
    if (!name.empty() && name.front() == '/') return name;
    return platform::JoinPath(platform::LogDir(), name);
}

// Makes sure the descriptor matches the file at the path; caller holds the mutex.
void EnsureOpen(LogState& s) {
    if (!s.pathChosen) {
        s.path = ResolveName(kDefaultFileName);
        s.pathChosen = true;
    }
    struct stat st {};
    if (s.fd.Get() >= 0) {
        // A rotated file is noticed within a tenth of a second; comparing
        // at every line would cost a system call per line.
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
        if (ns - s.checkedNs < s.recheckNs) return;
        s.checkedNs = ns;
        if (::stat(s.path.c_str(), &st) == 0 && st.st_dev == s.dev && st.st_ino == s.ino) return;
        s.fd.Reset();
        s.fd = OpenLogFile(s.path);
    } else {
        s.fd = OpenLogFile(s.path);
    }
    if (s.fd.Get() >= 0 && ::fstat(s.fd.Get(), &st) == 0) {
        s.dev = st.st_dev;
        s.ino = st.st_ino;
    }
}

int SyslogPriority(int level) {
    switch (level) {
        case 1: return LOG_ERR;
        case 2: return LOG_WARNING;
        case 6: return LOG_NOTICE;
        default: return LOG_INFO;
    }
}

// Caller holds the mutex.
void OpenSyslog(LogState& s) {
    if (s.syslogOpen) return;
    ::openlog("twRVPerf", LOG_PID | LOG_NDELAY, LOG_DAEMON);
    s.syslogOpen = true;
}

// Writes one line to the file; true when it got there. A line the file
// cannot take goes to standard error only where a program asked for that
// (a tool at a terminal), never by default: a service's standard error is
// nobody's to write. Otherwise it goes to syslog when the caller does not
// send it there anyway, and is dropped when syslog is off.
bool Emit(int level, const std::string& line, bool syslogFallback) {
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    EnsureOpen(s);
    if (s.fd.Get() >= 0 && platform::WriteAll(s.fd.Get(), line)) return true;
    if (s.stderrFallback) {
        (void)platform::WriteAll(STDERR_FILENO, line);
    } else if (syslogFallback && s.syslogOn) {
        OpenSyslog(s);
        const std::string text = line.substr(0, line.size() - (line.ends_with('\n') ? 1 : 0));
        ::syslog(SyslogPriority(level), "%s", text.c_str());
    }
    return false;
}

struct Repeat {
    uint64_t start = 0;  // second the line was last written
    long held = 0;       // identical lines held back since
};

struct RepeatTable {
    std::mutex mutex;
    std::unordered_map<std::string, Repeat> lines;
};

RepeatTable& Repeats() {
    static RepeatTable t;
    return t;
}

constexpr size_t kRepeatTableSize = 256;

}  // namespace

std::string SummariseRepeat(std::string_view module, std::string_view function,
                            std::string message) {
    if (message.empty()) return message;
    const uint64_t now = platform::GetClock().UptimeSeconds();
    std::string key;
    key.append(module).append(1, '\0').append(function).append(1, '\0').append(message);
    RepeatTable& t = Repeats();
    long held = 0;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.lines.find(key);
        if (it != t.lines.end() && now - it->second.start < kRepeatWindowSeconds) {
            ++it->second.held;
            return {};
        }
        if (it == t.lines.end()) {
            if (t.lines.size() >= kRepeatTableSize)
                std::erase_if(t.lines, [&](const auto& e) {
                    return now - e.second.start >= kRepeatWindowSeconds && e.second.held == 0;
                });
            if (t.lines.size() >= kRepeatTableSize) return message;  // nothing is held back
            it = t.lines.emplace(std::move(key), Repeat{}).first;
        }
        held = it->second.held;
        it->second = Repeat{now, 0};
    }
    if (held > 0) message += " (and " + std::to_string(held) + " more like it)";
    return message;
}

void ResetRepeatSummaries() {
    RepeatTable& t = Repeats();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.lines.clear();
}

std::string FormatMessage(std::string_view types, std::span<const LogArg> args) {
    std::string out;
    size_t next = 0;
    for (char t : types) {
        if (t != 's' && t != 'l' && t != 'i') continue;
        if (next >= args.size()) break;
        const LogArg& a = args[next++];
        if (a.IsText())
            out.append(a.Text());
        else
            out.append(std::to_string(a.Number()));
    }
    return out;
}

std::string FormatLine(int level, std::string_view module, std::string_view function,
                       std::string_view message) {
    const platform::LocalTime t = platform::GetClock().Local();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%ld] %d ", t.year,
                  t.month, t.day, t.hour, t.minute, t.second, t.millisecond,
                  static_cast<long>(::syscall(SYS_gettid)), level);
    std::string line(stamp);
    line.reserve(line.size() + module.size() + function.size() + message.size() + 4);
    line.append(module).append(" ").append(function).append(": ").append(message);
    return line;
}

void WriteLine(int level, int display, void* owner, std::string_view module,
               std::string_view function, std::string_view types, std::span<const LogArg> args) {
    const std::string message = FormatMessage(types, args);
    if (display == 1) {
        DisplayHook hook;
        {
            std::lock_guard<std::mutex> lock(State().mutex);
            hook = State().display;
        }
        if (hook) hook(owner, message);
    }
    int current;
    EchoHook echo;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        current = State().level;
        const int echoLimit = State().echoLevel == kEchoFileLevel ? current : State().echoLevel;
        if (level <= echoLimit) echo = State().echo;
    }
    if (echo) echo(level, message);
    if (level > current) return;
    Emit(level, FormatLine(level, module, function, message) + "\n", true);
}

void WriteEvent(int level, std::string_view module, std::string_view function,
                std::string_view types, std::span<const LogArg> args) {
    const std::string message = FormatMessage(types, args);
    Emit(level, FormatLine(level, module, function, message) + "\n", false);
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.syslogOn) return;
    OpenSyslog(s);
    const std::string text = std::string(module) + " " + std::string(function) + ": " + message;
    ::syslog(SyslogPriority(level), "%s", text.c_str());
}

void SetEchoHook(int level, EchoHook hook) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().echoLevel = hook ? level : 0;
    State().echo = std::move(hook);
}

void SetDisplayHook(DisplayHook hook) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().display = std::move(hook);
}

std::string DefaultLogPath() { return ResolveName(kDefaultFileName); }

std::string CurrentLogPath() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().pathChosen ? State().path : DefaultLogPath();
}

int CurrentLevel() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().level;
}

void SetRotationCheckInterval(int milliseconds) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().recheckNs = static_cast<long long>(milliseconds) * 1000000LL;
    State().checkedNs = 0;
}

void SetStderrFallback(bool on) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().stderrFallback = on;
}

void SetSyslogEnabled(bool on) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().syslogOn = on;
}

}  // namespace twrv::log

int twRVLog_SetFile(const char* fileName) {
    using namespace twrv::log;
    if (!fileName || !*fileName) return 0;
    const std::string path = ResolveName(fileName);
    UniqueFd fd = OpenLogFile(path);
    if (fd.Get() < 0) return 0;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.path = path;
    s.pathChosen = true;
    s.fd = std::move(fd);
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    return 1;
}

void twRVLog_SetLevel(int level) {
    using namespace twrv::log;
    std::lock_guard<std::mutex> lock(State().mutex);
    State().level = level;
}
