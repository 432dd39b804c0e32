/*
 * Fires a callback repeatedly on an io_context's thread: start() posts the first arming there, and
 * State::fire runs the work and re-arms the steady_timer from its last expiry. Each pending wait
 * holds the State, so it outlives a dropped handle; cancel() sets a flag that fire() checks and
 * makes a pending wait end with an error.
 */
#include "core/runtime/repeating_timer.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace tessavane {

struct RepeatingTimer::State : std::enable_shared_from_this<State> {
    State(asio::io_context& context, std::chrono::steady_clock::duration every, std::function<void()> work)
        : timer(context), every(every), work(std::move(work)) {}

    asio::steady_timer timer;
    std::chrono::steady_clock::duration every;
    std::function<void()> work;
    bool cancelled = false;  // touched on the queue only

    void fire() {
        if (cancelled) return;
        work();
        // The work may itself have called cancel(); re-arming here would then fire once more.
        if (cancelled) return;
        // From the last deadline, so a slow firing does not drift the rate; but after a
        // stall (suspend, SIGSTOP, a debugger) the missed firings are skipped, not burst out.
        const auto now = std::chrono::steady_clock::now();
        // Every 20 ms with expiry 100 and now 105, the next is 120; after a stall to 500, 120 has
        // passed, so the next is 520.
        const auto next = timer.expiry() + every;
        timer.expires_at(next > now ? next : now + every);
        timer.async_wait([self = shared_from_this()](const std::error_code& error) {
            if (!error) self->fire();
        });
    }
};

std::shared_ptr<RepeatingTimer> RepeatingTimer::start(asio::io_context& context,
                                                      std::chrono::steady_clock::duration every,
                                                      std::function<void()> work,
                                                      std::chrono::steady_clock::duration firstAfter) {
    auto state = std::make_shared<State>(context, every, std::move(work));
    const auto first = std::chrono::steady_clock::now() + firstAfter;
    asio::post(context, [state, first] {
        if (state->cancelled) return;
        state->timer.expires_at(first);
        // A first deadline already past fires at once, but the expiry is set first so the
        // following firing counts from it.
        if (std::chrono::steady_clock::now() >= first) {
            state->fire();
            return;
        }
        state->timer.async_wait([state](const std::error_code& error) {
            if (!error) state->fire();
        });
    });
    return std::shared_ptr<RepeatingTimer>(new RepeatingTimer(std::move(state)));
}

RepeatingTimer::~RepeatingTimer() = default;

void RepeatingTimer::cancel() {
    state_->cancelled = true;
    state_->timer.cancel();
}

}  // namespace tessavane
