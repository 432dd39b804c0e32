/*
 * Catches a signal with an asio signal_set that runs on the source's own serial queue and forwards
 * each delivery to the main queue. The waiter re-arms after every delivery, and the destructor
 * cancels it on that queue, which ends the chain.
 */
#include "core/cli/signal_source.h"

#include <asio/signal_set.hpp>

#include "dispatch/serial_queue.h"

namespace tessavane {

struct SignalSource::Waiter : std::enable_shared_from_this<Waiter> {
    Waiter(asio::io_context& context, int signal, std::function<void()> onMain)
        : signals(context, signal), onMain(std::move(onMain)) {}

    asio::signal_set signals;
    std::function<void()> onMain;

    void wait() {
        // Holds only a weak pointer, so a pending wait does not keep the waiter alive; once the
        // destructor resets it, the handler returns without re-arming.
        signals.async_wait([weak = weak_from_this()](const std::error_code& error, int) {
            auto self = weak.lock();
            if (error || !self) return;
            MainQueue::postToCurrent(self->onMain);
            self->wait();
        });
    }
};

std::shared_ptr<SignalSource> SignalSource::install(int signal, std::function<void()> onMain) {
    std::shared_ptr<SignalSource> source(new SignalSource());
    source->queue_ = std::make_shared<SerialQueue>("tessavane.signals");
    // Made here rather than on the queue so that the default action is off once install() returns.
    source->waiter_ = std::make_shared<Waiter>(source->queue_->context(), signal, std::move(onMain));
    source->queue_->post([waiter = source->waiter_] { waiter->wait(); });
    return source;
}

SignalSource::~SignalSource() {
    // Runs on the queue that owns the signal_set and blocks until it is done, so after the
    // destructor returns no further onMain is posted.
    queue_->sync([this] {
        waiter_->signals.cancel();
        waiter_.reset();
    });
}

}  // namespace tessavane
