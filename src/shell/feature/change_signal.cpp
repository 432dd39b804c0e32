#include "shell/feature/change_signal.h"

#include <vector>

namespace tessavane {

void ChangeSignal::Connection::disconnect() {
    if (auto slots = slots_.lock()) slots->erase(id_);
    slots_.reset();
}

ChangeSignal::Connection ChangeSignal::connect(std::function<void()> slot) {
    const auto id = next_++;
    slots_->emplace(id, std::move(slot));
    return Connection(slots_, id);
}

void ChangeSignal::fire() const {
    // Keys first: a callback may connect or disconnect while we run.
    std::vector<std::uint64_t> ids;
    ids.reserve(slots_->size());
    for (const auto& [id, _] : *slots_) ids.push_back(id);
    const auto keep = slots_;
    for (auto id : ids) {
        auto it = keep->find(id);
        if (it == keep->end()) continue;
        auto slot = it->second;  // a copy: the callback may disconnect itself
        slot();
    }
}

}  // namespace tessavane
