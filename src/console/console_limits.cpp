// The console port's rate limits; see console_limits.h.
#include "console/console_limits.h"

namespace twrv::console {

bool LogLimit::Allow(uint32_t nowMs, unsigned long& left) {
    std::lock_guard<std::mutex> guard(lock_);
    if (logged_ && nowMs - lastMs_ < intervalMs_) {
        ++left_;
        left = left_;
        return false;
    }
    left = left_;
    left_ = 0;
    logged_ = true;
    lastMs_ = nowMs;
    return true;
}

void LogLimit::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    logged_ = false;
    left_ = 0;
}

std::string LeftOutNote(unsigned long left) {
    return left == 0 ? std::string() : " (" + std::to_string(left) + " more since the last line)";
}

bool PushRate::Take(uint32_t nowMs) {
    if (count_ < kPushes) {
        sent_[count_++] = nowMs;
        return true;
    }
    if (nowMs - sent_[oldest_] < kWindowMs) return false;
    sent_[oldest_] = nowMs;
    oldest_ = (oldest_ + 1) % kPushes;
    return true;
}

}  // namespace twrv::console
