// The real clock and the seam that lets tests replace it.
#include "platform/clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace twrv::platform {
namespace {

class RealClock : public Clock {
public:
    uint32_t TickMs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000;
        return static_cast<uint32_t>(ms);
    }
    uint64_t UptimeSeconds() override {
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return static_cast<uint64_t>(ts.tv_sec);
    }
    std::time_t Now() override { return std::time(nullptr); }
    LocalTime Local() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ToLocal(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000));
    }
};

std::shared_ptr<Clock>& Installed() {
    static std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
    return clock;
}

}  // namespace

Clock& GetClock() { return *Installed(); }

void SetClock(std::shared_ptr<Clock> clock) {
    Installed() = clock ? std::move(clock) : std::make_shared<RealClock>();
}

LocalTime ToLocal(std::time_t t, int millisecond) {
    std::tm tm{};
    localtime_r(&t, &tm);
    LocalTime lt;
    lt.year = tm.tm_year + 1900;
    lt.month = tm.tm_mon + 1;
    lt.day = tm.tm_mday;
    lt.hour = tm.tm_hour;
    lt.minute = tm.tm_min;
    lt.second = tm.tm_sec;
    lt.millisecond = millisecond;
    lt.weekday = tm.tm_wday;
    return lt;
}

}  // namespace twrv::platform
