#pragma once

// A timer that fires on an io_context's thread at a fixed rate, with no slack.
// Firings missed while the thread could not run are skipped: the next comes one
// interval after the late one. Cancel it on its queue: a firing already queued then does nothing.

#include <chrono>
#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace tessavane {

class RepeatingTimer {
public:
    // Starts firing `work` on `context`'s thread, the first time after `firstAfter`.
    static std::shared_ptr<RepeatingTimer> start(asio::io_context& context, std::chrono::steady_clock::duration every,
                                                 std::function<void()> work,
                                                 std::chrono::steady_clock::duration firstAfter = {});
    ~RepeatingTimer();
    void cancel();

private:
    struct State;
    explicit RepeatingTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace tessavane
