/*
 * Builds the main loop's timers on an asio io_context that the main thread runs. post() queues
 * work on the context. after() makes a one-shot steady_timer. every() wraps a RepeatingTimer. Each
 * timer handle stops its firing when it is cancelled or destroyed.
 */
#include "shell/loop/main_loop.h"

#include <asio/steady_timer.hpp>

#include "core/runtime/repeating_timer.h"

namespace tessavane {

namespace {

class AsioOnce : public MainTimer {
public:
    AsioOnce(asio::io_context& context, MainLoop::Clock::duration delay, std::function<void()> work)
        : timer_(context, delay), alive_(std::make_shared<bool>(true)) {
        // The handler holds only a weak pointer to the alive flag. Work that is already queued
        // when cancel() runs sees the flag expired and is skipped, even if asio delivered it
        // without an error.
        timer_.async_wait([alive = std::weak_ptr<bool>(alive_), work = std::move(work)](const asio::error_code& error) {
            if (error || alive.expired()) return;
            work();
        });
    }
    // Destroying the handle counts as cancelling, so dropping the unique_ptr from after() is
    // enough to stop the work.
    ~AsioOnce() override { cancel(); }
    void cancel() override {
        alive_.reset();
        timer_.cancel();
    }

private:
    asio::steady_timer timer_;
    std::shared_ptr<bool> alive_;
};

class AsioRepeating : public MainTimer {
public:
    explicit AsioRepeating(std::shared_ptr<RepeatingTimer> timer) : timer_(std::move(timer)) {}
    ~AsioRepeating() override { cancel(); }
    void cancel() override {
        if (timer_) timer_->cancel();
        timer_.reset();
    }

private:
    std::shared_ptr<RepeatingTimer> timer_;
};

}  // namespace

void AsioMainLoop::post(std::function<void()> work) { asio::post(context_, std::move(work)); }

std::unique_ptr<MainTimer> AsioMainLoop::after(Clock::duration delay, std::function<void()> work) {
    return std::make_unique<AsioOnce>(context_, delay, std::move(work));
}

std::unique_ptr<MainTimer> AsioMainLoop::every(Clock::duration interval, std::function<void()> work) {
    // The interval is passed twice, matching MainLoop::every's promise that the first firing comes
    // one interval from now rather than at once.
    return std::make_unique<AsioRepeating>(RepeatingTimer::start(context_, interval, std::move(work), interval));
}

}  // namespace tessavane
