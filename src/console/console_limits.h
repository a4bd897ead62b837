// The limits that keep the console port cheap under a flood: how often one
// kind of refusal may be logged, and how many activity pushes one console
// may cost in any one second. Both read the tick of the clock seam, so tests
// move time instead of waiting for it. Neither locks: the registry's
// limiters live under the console client list lock, and LogLimit guards
// itself for the request decoder, which runs on many workers at once.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace twrv::console {

// At most one log line per interval for one kind of event, however often it
// happens. A console can make a refusal happen thousands of times a second;
// the log says once a minute that it still does, and how often.
class LogLimit {
public:
    explicit LogLimit(uint32_t intervalMs = 60000) : intervalMs_(intervalMs) {}
    // True when a line may be written at nowMs; left gets the number of
    // events that were not logged since the last line.
    bool Allow(uint32_t nowMs, unsigned long& left);
    // Forgets the last line (tests).
    void Reset();

private:
    std::mutex lock_;
    const uint32_t intervalMs_;
    bool logged_ = false;
    uint32_t lastMs_ = 0;
    unsigned long left_ = 0;
};

// " (<n> more since the last line)" for a rate-limited log line that left
// n events out, "" when it left none.
std::string LeftOutNote(unsigned long left);

// The activity pushes one console may have in any window of one second:
// each push opens a connection, so this bounds the connections the feed
// costs per console whatever the rate of lines. The send times of the last
// kPushes pushes are kept; a push is allowed when fewer than the limit went
// in the last second. Ticks are compared by unsigned difference (the tick
// wraps).
//
// The feed as a whole has a budget too: kFeedPushesPerSecond connections a
// second shared equally by the consoles on it (FeedLimitPerConsole), so 200
// consoles cost what 50 do; each still gets at least one push a second.
class PushRate {
public:
    static constexpr unsigned kPushes = 20;
    static constexpr uint32_t kWindowMs = 1000;
    // True (and the push is counted) when fewer than limit (1..kPushes)
    // pushes went in the second before nowMs.
    bool Take(uint32_t nowMs, unsigned limit = kPushes);

private:
    std::array<uint32_t, kPushes> sent_{};
    unsigned count_ = 0;  // times held, at most kPushes
    unsigned next_ = 0;   // where the next time goes
};

inline constexpr unsigned kFeedPushesPerSecond = 1000;

// Each console's share of the feed's budget with feedConsoles on the feed.
unsigned FeedLimitPerConsole(size_t feedConsoles);

}  // namespace twrv::console
