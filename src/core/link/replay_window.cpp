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
    // A session's numbers never wrap: a link moves to a new session before
    // they would, since a wrapped number seals under a nonce already used. So
    // "ahead" is simply larger, and a datagram recorded early in a long session
    // stays refused however far the session has gone.
    if (seq > s.newest) {
        const std::uint32_t ahead = seq - s.newest;
        s.seen = ahead >= width ? std::bitset<width>{} : s.seen << std::size_t(ahead);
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
