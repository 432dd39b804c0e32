#pragma once

// A signal caught without its default action and handled on the main queue,
// one delivery at a time. It is caught on a small queue of its own, so it
// works whatever loop the main queue runs on.

#include <functional>
#include <memory>

namespace tessavane {

class SerialQueue;

class SignalSource {
public:
    // From now until the source is dropped, `signal` runs `onMain` on the installed main queue.
    static std::shared_ptr<SignalSource> install(int signal, std::function<void()> onMain);
    ~SignalSource();
    SignalSource(const SignalSource&) = delete;
    SignalSource& operator=(const SignalSource&) = delete;

private:
    struct Waiter;
    SignalSource() = default;

    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<Waiter> waiter_;  // lives on queue_
};

}  // namespace tessavane
