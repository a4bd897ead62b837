// The per-address tables behind the log limit and the logon throttling.
#include "web/client_limits.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/clock.h"
#include "web/web_run_types.h"

namespace twrv::web {
namespace {

constexpr const char* kLimitFn = "ClientLogAllowed";

uint64_t NowSeconds() { return platform::GetClock().UptimeSeconds(); }

// ---- Log lines -------------------------------------------------------------------

struct LogWindow {
    uint64_t start = 0;   // second the window opened
    int written = 0;      // lines written in it
    long heldBack = 0;    // lines held back in it
};

struct LogTable {
    std::mutex lock;
    std::unordered_map<std::string, LogWindow> byAddress;
    LogWindow others;  // every address that found the table full
};

LogTable& Logs() {
    static LogTable t;
    return t;
}

bool WindowOver(const LogWindow& w, uint64_t now) {
    return now - w.start >= kClientLogWindowSeconds;
}

void LogHeldBack(long count, const std::string& who) {
    twRVLog_Write(2, 0, nullptr, kWebModule, kLimitFn, "lss", count, " log lines caused by the ",
                  who + " were held back");
}

// The window of an address, making room when the table is full: windows that
// are over go first (saying what they held back); when none can go, the
// address shares the table's further entry.
LogWindow& WindowFor(LogTable& t, const std::string& address, uint64_t now, bool& shared) {
    shared = false;
    const auto found = t.byAddress.find(address);
    if (found != t.byAddress.end()) return found->second;
    if (t.byAddress.size() >= kClientLogTableSize) {
        for (auto it = t.byAddress.begin(); it != t.byAddress.end();) {
            if (!WindowOver(it->second, now)) {
                ++it;
                continue;
            }
            if (it->second.heldBack > 0)
                LogHeldBack(it->second.heldBack, "client at IP address " + it->first);
            it = t.byAddress.erase(it);
        }
    }
    if (t.byAddress.size() >= kClientLogTableSize) {
        shared = true;
        return t.others;
    }
    LogWindow& w = t.byAddress[address];
    w.start = now;
    return w;
}

}  // namespace

bool ClientLogAllowed(const std::string& address) {
    LogTable& t = Logs();
    const uint64_t now = NowSeconds();
    long heldBefore = 0;
    bool allowed = false;
    bool notice = false;
    bool shared = false;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        LogWindow& w = WindowFor(t, address, now, shared);
        if (WindowOver(w, now)) {
            heldBefore = w.heldBack;
            w = LogWindow{now, 0, 0};
        }
        if (w.written < kClientLogBurst) {
            ++w.written;
            allowed = true;
        } else {
            notice = w.heldBack == 0;
            ++w.heldBack;
        }
    }
    if (heldBefore == 0 && !notice) return allowed;
    const std::string who =
        shared ? std::string("clients at other addresses") : "client at IP address " + address;
    if (heldBefore > 0) LogHeldBack(heldBefore, who);
    if (notice)
        twRVLog_Write(2, 0, nullptr, kWebModule, kLimitFn, "sssls",
                      "Too many log lines are caused by the ", who,
                      "; further lines are held back for up to ",
                      static_cast<long>(kClientLogWindowSeconds), " seconds");
    return allowed;
}

void LogServerBusy(const char* function, const std::string& address) {
    twRVLog_WriteSummarised(2, kWebModule, function, "sss",
                            "Maximum inbound threads are currently processing. The request from ",
                            address, " will be rejected");
}

// ---- Logon attempts --------------------------------------------------------------

namespace {

struct LogonRecord {
    int failures = 0;           // failed logons in a row
    uint64_t lastFailure = 0;   // second of the last one
    uint64_t due = 0;           // first second a new attempt is checked
    bool checking = false;      // an attempt of this address is being checked
    bool unseenFailure = false; // the logon page has not said so yet
};

struct LogonTable {
    std::mutex lock;
    std::unordered_map<std::string, LogonRecord> byAddress;
};

LogonTable& Logons() {
    static LogonTable t;
    return t;
}

uint64_t DelayAfter(int failures) {
    if (failures <= 0) return 0;
    if (failures >= 6) return kLogonDelayCapSeconds;
    return std::min<uint64_t>(uint64_t{1} << failures, kLogonDelayCapSeconds);
}

// Starts again from no failure once the last one is old enough.
void Forget(LogonRecord& r, uint64_t now) {
    if (r.failures > 0 && now - r.lastFailure >= kLogonForgetSeconds && !r.checking)
        r = LogonRecord{};
}

// Makes room for one more address: first the forgotten ones, then the one
// that failed least recently; never one whose check is running.
void MakeRoom(LogonTable& t, uint64_t now) {
    if (t.byAddress.size() < kLogonTableSize) return;
    for (auto it = t.byAddress.begin(); it != t.byAddress.end();) {
        Forget(it->second, now);
        if (it->second.failures == 0 && !it->second.checking) it = t.byAddress.erase(it);
        else ++it;
    }
    while (t.byAddress.size() >= kLogonTableSize) {
        auto victim = t.byAddress.end();
        for (auto it = t.byAddress.begin(); it != t.byAddress.end(); ++it)
            if (!it->second.checking &&
                (victim == t.byAddress.end() || it->second.lastFailure < victim->second.lastFailure))
                victim = it;
        if (victim == t.byAddress.end()) return;
        t.byAddress.erase(victim);
    }
}

// The address's record, made (room made first) when it has none; the caller
// holds the table's lock.
LogonRecord& RecordOf(LogonTable& t, const std::string& address, uint64_t now) {
    auto found = t.byAddress.find(address);
    if (found == t.byAddress.end()) {
        MakeRoom(t, now);
        found = t.byAddress.emplace(address, LogonRecord{}).first;
    }
    return found->second;
}

}  // namespace

LogonAttempt::LogonAttempt(const std::string& address) : address_(address) {
    LogonTable& t = Logons();
    const uint64_t now = NowSeconds();
    std::lock_guard<std::mutex> guard(t.lock);
    LogonRecord& r = RecordOf(t, address, now);
    Forget(r, now);
    if (r.checking) {
        r.unseenFailure = true;
        return;
    }
    if (now < r.due) {
        waitSeconds_ = r.due - now;
        r.unseenFailure = true;
        return;
    }
    r.checking = true;
    allowed_ = true;
}

LogonAttempt::~LogonAttempt() {
    if (!allowed_) return;
    LogonTable& t = Logons();
    const uint64_t now = NowSeconds();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto found = t.byAddress.find(address_);
    if (found == t.byAddress.end()) return;
    LogonRecord& r = found->second;
    if (succeeded_) {
        t.byAddress.erase(found);
        return;
    }
    r.checking = false;
    r.failures = std::min(r.failures + 1, 1000);
    r.lastFailure = now;
    r.due = now + DelayAfter(r.failures);
    r.unseenFailure = true;
}

void NoteRefusedLogon(const std::string& address) {
    LogonTable& t = Logons();
    const uint64_t now = NowSeconds();
    std::lock_guard<std::mutex> guard(t.lock);
    RecordOf(t, address, now).unseenFailure = true;
}

std::string TakeLogonNotice(const std::string& address) {
    LogonTable& t = Logons();
    const uint64_t now = NowSeconds();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto found = t.byAddress.find(address);
    if (found == t.byAddress.end()) return {};
    LogonRecord& r = found->second;
    Forget(r, now);
    std::string text;
    if (r.unseenFailure) text = "The password was not accepted. Please try again.";
    r.unseenFailure = false;
    if (now < r.due && r.failures >= 3) {
        if (!text.empty()) text += ' ';
        text += "After repeated failures, the next logon from this address is accepted in " +
                std::to_string(r.due - now) + " seconds.";
    }
    return text;
}

void ResetClientLimits() {
    {
        LogTable& t = Logs();
        std::lock_guard<std::mutex> guard(t.lock);
        t.byAddress.clear();
        t.others = LogWindow{};
    }
    LogonTable& t = Logons();
    std::lock_guard<std::mutex> guard(t.lock);
    t.byAddress.clear();
}

}  // namespace twrv::web
