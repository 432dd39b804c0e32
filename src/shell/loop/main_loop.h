#pragma once

// The main thread as the application model sees it: a queue to post to, a
// clock, and timers that fire on it. Interface mode runs it on whatever loop
// the interface uses; tests drive a manual one whose clock they move.

#include <chrono>
#include <functional>
#include <memory>

#include "dispatch/serial_queue.h"

namespace tessavane {

// A scheduled firing; dropping the handle or cancel() stops it. Cancel on the main thread.
class MainTimer {
public:
    virtual ~MainTimer() = default;
    virtual void cancel() = 0;
};

class MainLoop : public MainQueue {
public:
    using Clock = std::chrono::steady_clock;

    virtual Clock::time_point now() const = 0;
    // Once, `delay` from now.
    [[nodiscard]] virtual std::unique_ptr<MainTimer> after(Clock::duration delay, std::function<void()> work) = 0;
    // Every `interval`, the first time one interval from now.
    [[nodiscard]] virtual std::unique_ptr<MainTimer> every(Clock::duration interval, std::function<void()> work) = 0;
};

// On an io_context run by the main thread (interface mode without a window,
// and headless mode).
class AsioMainLoop : public MainLoop {
public:
    void post(std::function<void()> work) override;
    Clock::time_point now() const override { return Clock::now(); }
    std::unique_ptr<MainTimer> after(Clock::duration delay, std::function<void()> work) override;
    std::unique_ptr<MainTimer> every(Clock::duration interval, std::function<void()> work) override;

    asio::io_context& context() { return context_; }

private:
    asio::io_context context_;
};

}  // namespace tessavane
