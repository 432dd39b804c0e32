#pragma once

// A main loop whose clock moves only when the test says so. Work posted from
// other threads waits until the test pumps; timers fire in time order as the
// clock passes them.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "shell/loop/main_loop.h"

namespace tessavane::testing {

class ManualMainLoop : public MainLoop {
public:
    void post(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(work));
        }
        arrived_.notify_all();
    }
    Clock::time_point now() const override { return now_; }

    std::unique_ptr<MainTimer> after(Clock::duration delay, std::function<void()> work) override {
        return add(delay, Clock::duration::zero(), std::move(work));
    }
    std::unique_ptr<MainTimer> every(Clock::duration interval, std::function<void()> work) override {
        return add(interval, interval, std::move(work));
    }

    // Runs everything posted so far (and what that posts), at most `limit` items.
    void drain(int limit = 10000) {
        for (int i = 0; i < limit; ++i) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty()) return;
                work = std::move(posted_.front());
                posted_.pop_front();
            }
            work();
        }
    }

    // Moves the clock forward by `span`, firing each timer as its time comes.
    void advance(Clock::duration span) {
        const auto end = now_ + span;
        drain();
        for (int guard = 0; guard < 1000000; ++guard) {
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.due <= end && (next == timers_.end() || it->second.due < next->second.due)) next = it;
            if (next == timers_.end()) break;
            now_ = next->second.due;
            auto work = next->second.work;
            if (next->second.interval > Clock::duration::zero())
                next->second.due += next->second.interval;
            else
                timers_.erase(next);
            work();
            drain();
        }
        now_ = end;
    }

    // Waits in real time for work from other threads and runs it, until
    // `done` holds or `limit` has passed.
    template <class F>
    bool pumpUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            {
                std::unique_lock lock(mutex_);
                arrived_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                                    [&] { return !posted_.empty(); });
            }
            drain();
            if (std::chrono::steady_clock::now() >= deadline) return done();
        }
        return true;
    }

    std::size_t pendingTimers() const { return timers_.size(); }

private:
    struct Entry {
        Clock::time_point due;
        Clock::duration interval;
        std::function<void()> work;
    };
    class Handle : public MainTimer {
    public:
        Handle(ManualMainLoop& loop, std::uint64_t id) : loop_(loop), id_(id) {}
        ~Handle() override { cancel(); }
        void cancel() override { loop_.timers_.erase(id_); }

    private:
        ManualMainLoop& loop_;
        std::uint64_t id_;
    };

    std::unique_ptr<MainTimer> add(Clock::duration delay, Clock::duration interval, std::function<void()> work) {
        const auto id = nextID_++;
        timers_[id] = Entry{now_ + delay, interval, std::move(work)};
        return std::make_unique<Handle>(*this, id);
    }

    Clock::time_point now_{};
    std::map<std::uint64_t, Entry> timers_;
    std::uint64_t nextID_ = 1;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace tessavane::testing
