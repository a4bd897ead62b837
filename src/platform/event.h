// A manual-reset event: once set it stays set, waking every waiter, until it
// is reset. The stop event and the send-error-message event are of this kind.
//
// Waits are bounded by a count of milliseconds on the steady clock. Tests
// that must not wait for real time use a zero timeout or set the event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace twrv::platform {

class Event {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    void Set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            set_ = true;
        }
        cv_.notify_all();
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = false;
    }
    bool IsSet() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return set_;
    }
    // True when the event is set (at once or within the time limit).
    bool Wait(uint32_t timeoutMs) const {
        std::unique_lock<std::mutex> lock(mutex_);
        if (timeoutMs == kInfinite) {
            cv_.wait(lock, [this] { return set_; });
            return true;
        }
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace twrv::platform
