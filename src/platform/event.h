// A manual-reset event: once set it stays set, waking every waiter, until it
// is reset. The stop event and the send-error-message event are of this kind.
//
// Waits are bounded by a count of milliseconds on the steady clock. Tests
// that must not wait for real time use a zero timeout or set the event.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace twrv::platform {

// One waiter on several events (WaitAny): each event it watches wakes it.
struct EventWatcher {
    std::mutex mutex;
    std::condition_variable cv;
    bool fired = false;
    void Fire() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            fired = true;
        }
        cv.notify_all();
    }
};

class Event {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    void Set() {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
        cv_.notify_all();
        // Under the event's lock, so a watcher cannot go away meanwhile.
        for (EventWatcher* w : watchers_) w->Fire();
    }
    void AddWatcher(EventWatcher* w) const {
        std::lock_guard<std::mutex> lock(mutex_);
        watchers_.push_back(w);
        if (set_) w->Fire();
    }
    void RemoveWatcher(EventWatcher* w) const {
        std::lock_guard<std::mutex> lock(mutex_);
        watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), w), watchers_.end());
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
    mutable std::vector<EventWatcher*> watchers_;
    bool set_ = false;
};

// Waits until one of the events is set or the time limit passes (kInfinite:
// no limit); true when one is set. No polling: each event wakes the waiter.
inline bool WaitAny(std::initializer_list<const Event*> events, uint32_t timeoutMs) {
    EventWatcher w;
    for (const Event* e : events) e->AddWatcher(&w);
    {
        std::unique_lock<std::mutex> lock(w.mutex);
        if (timeoutMs == Event::kInfinite)
            w.cv.wait(lock, [&] { return w.fired; });
        else
            w.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return w.fired; });
    }
    for (const Event* e : events) e->RemoveWatcher(&w);
    for (const Event* e : events)
        if (e->IsSet()) return true;
    return false;
}

}  // namespace twrv::platform
