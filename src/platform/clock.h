// The time seams: every module reads the tick, the up time and the local
// time through Clock, so tests move time instead of sleeping for it.
//
// The production clock uses CLOCK_MONOTONIC for the 32-bit millisecond tick
// (cut to 32 bits, compared by unsigned difference), CLOCK_BOOTTIME for the
// seconds since the machine started, and the system's local time.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>

namespace twrv::platform {

struct LocalTime {
    int year = 1970;   // full year
    int month = 1;     // 1..12
    int day = 1;       // 1..31
    int hour = 0, minute = 0, second = 0;
    int millisecond = 0;
    int weekday = 4;   // 0 Sunday .. 6 Saturday
};

class Clock {
public:
    virtual ~Clock() = default;
    // 32-bit millisecond tick count.
    virtual uint32_t TickMs() = 0;
    // Seconds since the machine started.
    virtual uint64_t UptimeSeconds() = 0;
    // Seconds since the epoch (UTC).
    virtual std::time_t Now() = 0;
    virtual LocalTime Local() = 0;
};

// The clock in force (the real one unless a test installed another).
Clock& GetClock();
// Installs a clock (nullptr restores the real one). Not thread-safe against
// concurrent readers: tests install before they start threads.
void SetClock(std::shared_ptr<Clock> clock);

// Converts seconds since the epoch to local time.
LocalTime ToLocal(std::time_t t, int millisecond = 0);

// A clock that only moves when told to; for tests. The test's thread moves
// it while the threads under test read it.
class ManualClock : public Clock {
public:
    uint32_t TickMs() override { return tick_; }
    uint64_t UptimeSeconds() override { return uptime_; }
    std::time_t Now() override { return now_; }
    LocalTime Local() override { return ToLocal(now_); }

    void SetTick(uint32_t t) { tick_ = t; }
    void SetUptime(uint64_t s) { uptime_ = s; }
    void SetNow(std::time_t t) { now_ = t; }
    void Advance(uint32_t ms) {
        tick_ += ms;
        uptime_ += ms / 1000;
        now_ += ms / 1000;
    }

private:
    std::atomic<uint32_t> tick_{0};
    std::atomic<uint64_t> uptime_{0};
    std::atomic<std::time_t> now_{0};
};

}  // namespace twrv::platform
