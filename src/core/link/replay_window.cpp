#include "core/link/replay_window.h"

namespace tessavane {

ReplayWindow::Session& ReplayWindow::sessionFor(std::uint32_t id, bool& fresh) {
    Session* oldest = &sessions_[0];
    for (auto& session : sessions_) {
        if (session.inUse && session.id == id) {
            fresh = false;
            return session;
        }
        if (!session.inUse || (oldest->inUse && session.lastUsed < oldest->lastUsed)) oldest = &session;
    }
    fresh = true;
    *oldest = Session{id, 0, {}, 0, true};
    return *oldest;
}

bool ReplayWindow::accept(std::uint32_t session, std::uint32_t seq) {
    bool fresh = false;
    Session& s = sessionFor(session, fresh);
    s.lastUsed = ++uses_;
    if (fresh) {
        s.newest = seq;
        s.seen.set(0);
        return true;
    }
    // Sequence numbers wrap at 2^32: "ahead" is whatever lies less than half the range above.
    const auto ahead = std::int32_t(seq - s.newest);
    if (ahead > 0) {
        s.seen = std::uint32_t(ahead) >= width ? std::bitset<width>{} : s.seen << std::size_t(ahead);
        s.newest = seq;
        s.seen.set(0);
        return true;
    }
    const auto behind = std::uint32_t(s.newest - seq);
    if (behind >= width || s.seen.test(behind)) return false;
    s.seen.set(behind);
    return true;
}

}  // namespace tessavane
