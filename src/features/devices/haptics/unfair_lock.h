#pragma once

// A lock for the render thread's short stretches: taking it never sleeps in
// the kernel, so a render cannot be parked behind a writer that was preempted
// for long. Holders keep it for a few hundred frames of copying at most.

#include <atomic>
#include <thread>

namespace tessavane {

class UnfairLock {
public:
    void lock() noexcept {
        for (int spins = 0;; ++spins) {
            if (!locked_.exchange(true, std::memory_order_acquire)) return;
            while (locked_.load(std::memory_order_relaxed)) {
                if (++spins > 64) std::this_thread::yield();
            }
        }
    }
    bool try_lock() noexcept { return !locked_.exchange(true, std::memory_order_acquire); }
    void unlock() noexcept { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};

}  // namespace tessavane
