#pragma once

// Refuses datagrams from the PC that were already taken or are too old to tell:
// one sliding window of sequence numbers per PC session, as IPsec and DTLS keep.
// The relay sits on a machine nobody here controls and could otherwise replay
// a recorded pong or rumble report for ever.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

namespace tessavane {

class ReplayWindow {
public:
    static constexpr std::size_t width = 1024;
    // A PC that restarts starts a new session; the latest few keep their windows.
    static constexpr std::size_t sessionsKept = 16;

    // True, and noted as seen, for a datagram this window has not taken before and
    // that is no older than `width` below the newest of its session. Numbers do
    // not wrap within a session: after the last one, only a new session is taken.
    bool accept(std::uint32_t session, std::uint32_t seq);

private:
    struct Session {
        std::uint32_t id = 0;
        std::uint32_t newest = 0;
        std::bitset<width> seen;  // bit n: newest - n has been taken
        std::uint64_t lastUsed = 0;
        bool inUse = false;
    };

    Session& sessionFor(std::uint32_t id, bool& fresh);

    std::array<Session, sessionsKept> sessions_{};
    std::uint64_t uses_ = 0;
};

}  // namespace tessavane
