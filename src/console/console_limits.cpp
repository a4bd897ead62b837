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

bool PushRate::Take(uint32_t nowMs, unsigned limit) {
    if (limit == 0) limit = 1;
    if (limit > kPushes) limit = kPushes;
    if (count_ >= limit) {
        // The limit-th most recent push must be a second old.
        const uint32_t kth = sent_[(next_ + kPushes - limit) % kPushes];
        if (nowMs - kth < kWindowMs) return false;
    }
    sent_[next_] = nowMs;
    next_ = (next_ + 1) % kPushes;
    if (count_ < kPushes) ++count_;
    return true;
}

unsigned FeedLimitPerConsole(size_t feedConsoles) {
    if (feedConsoles == 0) return PushRate::kPushes;
    const size_t share = kFeedPushesPerSecond / feedConsoles;
    if (share < 1) return 1;
    return share > PushRate::kPushes ? PushRate::kPushes : static_cast<unsigned>(share);
}

}  // namespace twrv::console
