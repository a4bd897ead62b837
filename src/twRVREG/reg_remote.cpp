// The settings store of another machine; see reg_remote.h.
#include "twRVREG/reg_remote.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

extern char** environ;

namespace twrv::reg {

namespace {

constexpr const char* kModule = "twRVREG";
constexpr const char* kDefaultShell = "ssh -o BatchMode=yes";
constexpr const char* kDefaultTool = "twrvreg";
// A remote command that hangs (a dead network) must not hang the caller.
constexpr int kRemoteTimeoutMs = 60000;
constexpr auto kCopyLifetime = std::chrono::seconds(2);
// A store larger than this is not a store.
constexpr size_t kMaxOutput = 64u << 20;

std::string EnvOr(const char* name, const char* def) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : def;
}

std::string FirstLine(const std::string& s) {
    const size_t nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(0, nl);
}

// SIGPIPE held back while writing to a child that may already have gone.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SigpipeBlock() {
        if (!wasPending_) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            const timespec zero{0, 0};
            while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t old_;
    bool wasPending_ = false;
};

}  // namespace

std::vector<std::string> SplitWords(std::string_view s) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) words.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return words;
}

bool CleanRemoteHost(std::string_view host, std::string& cleaned) {
    while (!host.empty() && host.front() == '\\') host.remove_prefix(1);
    if (host.empty() || host.size() > 255 || host.front() == '-') return false;
    const bool ok = std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr(".-_:@[]", c) != nullptr;
    });
    if (!ok) return false;
    cleaned.assign(host);
    return true;
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input,
                         int timeoutMs) {
    CommandResult r;
    if (argv.empty()) {
        r.spawnError = EINVAL;
        return r;
    }
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        r.spawnError = errno;
        return r;
    }
    UniqueFd inRead(in[0]), inWrite(in[1]);
    if (pipe2(out, O_CLOEXEC) != 0) {
        r.spawnError = errno;
        return r;
    }
    UniqueFd outRead(out[0]), outWrite(out[1]);
    if (pipe2(err, O_CLOEXEC) != 0) {
        r.spawnError = errno;
        return r;
    }
    UniqueFd errRead(err[0]), errWrite(err[1]);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inRead.Get(), 0);
    posix_spawn_file_actions_adddup2(&fa, outWrite.Get(), 1);
    posix_spawn_file_actions_adddup2(&fa, errWrite.Get(), 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        r.spawnError = rc;
        return r;
    }
    inRead.Reset();
    outWrite.Reset();
    errWrite.Reset();
    fcntl(inWrite.Get(), F_SETFL, O_NONBLOCK);
    if (input.empty()) inWrite.Reset();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto remainingMs = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    };
    size_t written = 0;
    SigpipeBlock sigpipe;
    while (outRead || errRead) {
        pollfd fds[3];
        int n = 0;
        int inIdx = -1, outIdx = -1, errIdx = -1;
        if (inWrite) { fds[n] = {inWrite.Get(), POLLOUT, 0}; inIdx = n++; }
        if (outRead) { fds[n] = {outRead.Get(), POLLIN, 0}; outIdx = n++; }
        if (errRead) { fds[n] = {errRead.Get(), POLLIN, 0}; errIdx = n++; }
        const int left = remainingMs();
        if (left == 0) {
            r.timedOut = true;
            break;
        }
        const int pr = poll(fds, static_cast<nfds_t>(n), left);
        if (pr < 0 && errno == EINTR) continue;
        if (pr < 0) break;
        if (inIdx >= 0 && fds[inIdx].revents) {
            const ssize_t w = write(inWrite.Get(), input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                inWrite.Reset();
        }
        auto drain = [&](int idx, UniqueFd& fd, std::string& into) {
            if (idx < 0 || !fds[idx].revents) return;
            char buf[16384];
            const ssize_t got = read(fd.Get(), buf, sizeof buf);
            if (got > 0) {
                into.append(buf, static_cast<size_t>(got));
                if (into.size() > kMaxOutput) fd.Reset();
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fd.Reset();
            }
        };
        drain(outIdx, outRead, r.out);
        drain(errIdx, errRead, r.err);
    }
    int status = 0;
    if (r.timedOut) kill(pid, SIGKILL);
    while (true) {
        const pid_t w = waitpid(pid, &status, r.timedOut ? 0 : WNOHANG);
        if (w == pid) break;
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (remainingMs() == 0) {
            r.timedOut = true;
            kill(pid, SIGKILL);
            continue;
        }
        poll(nullptr, 0, 10);  // the child closed its output and is ending
    }
    if (!r.timedOut && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    return r;
}

RemoteStore::RemoteStore(std::string host) : host_(std::move(host)) {}

std::vector<std::string> RemoteStore::Command(std::initializer_list<const char*> words) const {
    std::vector<std::string> argv = SplitWords(EnvOr("TWRV_REMOTE_SHELL", kDefaultShell));
    argv.push_back(host_);
    for (const auto& w : SplitWords(EnvOr("TWRV_REMOTE_TWRVREG", kDefaultTool))) argv.push_back(w);
    for (const char* w : words) argv.emplace_back(w);
    return argv;
}

int RemoteStore::FetchLocked() {
    const CommandResult r = RunCommand(Command({"export"}), "", kRemoteTimeoutMs);
    if (r.exitCode != 0) {
        const std::string why = r.spawnError ? std::string(std::strerror(r.spawnError))
                                : r.timedOut ? std::string("no answer in time")
                                             : FirstLine(r.err);
        twRVLog_Write(1, 0, nullptr, kModule, "ReadRemoteStore", "ssss",
                      "Unable to read the settings store of ", host_, ": ", why);
        copy_.reset();
        return kRegAccessDenied;
    }
    auto store = std::make_shared<Store>();
    ParseError perr;
    if (!ParseStore(r.out, *store, perr)) {
        twRVLog_Write(1, 0, nullptr, kModule, "ReadRemoteStore", "sssiss",
                      "The settings store of ", host_, " is malformed at line ", perr.line, ": ",
                      perr.what);
        copy_.reset();
        return kRegBadStore;
    }
    copy_ = std::move(store);
    fetched_ = std::chrono::steady_clock::now();
    return kRegOk;
}

int RemoteStore::FetchScrambleKey(std::string& text) {
    const CommandResult r = RunCommand(Command({"keyshow"}), "", kRemoteTimeoutMs);
    if (r.exitCode != 0) {
        twRVLog_Write(1, 0, nullptr, kModule, "ReadRemoteStore", "ssss",
                      "Unable to read the scrambling key of ", host_, ": ",
                      r.spawnError ? std::string(std::strerror(r.spawnError)) : FirstLine(r.err));
        return kRegAccessDenied;
    }
    text = r.out;
    return kRegOk;
}

int RemoteStore::Connect() {
    std::lock_guard<std::mutex> lock(mutex_);
    return FetchLocked();
}

int RemoteStore::Snapshot(std::shared_ptr<const Store>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!copy_ || std::chrono::steady_clock::now() - fetched_ > kCopyLifetime) {
        if (const int rc = FetchLocked(); rc != kRegOk) return rc;
    }
    out = copy_;
    return kRegOk;
}

ApplyResult RemoteStore::Apply(const std::vector<Op>& ops) {
    ApplyResult result;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!copy_ || std::chrono::steady_clock::now() - fetched_ > kCopyLifetime) {
        if ((result.rc = FetchLocked()) != kRegOk) return result;
    }
    // The effects are judged on the copy (a deletion of a value that is not
    // there sends nothing); the remote tool applies the same changes.
    auto next = std::make_shared<Store>(*copy_);
    bool changed = false;
    for (const Op& op : ops) {
        const bool effect = next->Apply(op);
        result.effects.push_back(effect);
        changed = changed || effect;
    }
    if (!changed) return result;
    const CommandResult r = RunCommand(Command({"import", "-"}), SerializeOps(ops), kRemoteTimeoutMs);
    if (r.exitCode != 0) {
        const std::string why = r.spawnError ? std::string(std::strerror(r.spawnError))
                                : r.timedOut ? std::string("no answer in time")
                                             : FirstLine(r.err);
        twRVLog_Write(1, 0, nullptr, kModule, "WriteRemoteStore", "ssss",
                      "Unable to write the settings store of ", host_, ": ", why);
        copy_.reset();
        result.rc = kRegWriteFailed;
        return result;
    }
    copy_ = std::move(next);
    return result;
}

}  // namespace twrv::reg
