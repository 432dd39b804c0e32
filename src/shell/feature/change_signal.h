#pragma once

// A list of callbacks run, on the main thread, when an observable value
// changes. A view connects once and reads the current value in its callback;
// the returned connection disconnects when it is destroyed, so a view that
// goes away stops being called.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tessavane {

class ChangeSignal {
public:
    class Connection {
    public:
        Connection() = default;
        Connection(Connection&&) noexcept = default;
        Connection& operator=(Connection&& other) noexcept {
            disconnect();
            slots_ = std::move(other.slots_);
            id_ = other.id_;
            return *this;
        }
        ~Connection() { disconnect(); }
        void disconnect();

    private:
        friend class ChangeSignal;
        using Slots = std::map<std::uint64_t, std::function<void()>>;
        Connection(std::weak_ptr<Slots> slots, std::uint64_t id) : slots_(std::move(slots)), id_(id) {}
        std::weak_ptr<Slots> slots_;
        std::uint64_t id_ = 0;
    };

    [[nodiscard]] Connection connect(std::function<void()> slot);
    // Runs every callback connected now; one that disconnects others during
    // the run stops them from being called.
    void fire() const;

private:
    std::shared_ptr<Connection::Slots> slots_ = std::make_shared<Connection::Slots>();
    std::uint64_t next_ = 1;
};

}  // namespace tessavane
