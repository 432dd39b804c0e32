/*
 * Drives ReplayWindow::accept through scripts of (session, sequence) arrivals and checks each
 * verdict in turn. expectArrivals builds a fresh window for each script, so no state carries from
 * one script to the next, and a failure names the script and the arrival's index. The tests fix
 * three things: a 1024-number window per session, refusal of wrapped or far-stale numbers, and a
 * bounded set of most recently used sessions.
 */
#include "core/link/replay_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tessavane {
namespace {

struct Arrival {
    std::uint32_t session;
    std::uint32_t seq;
    bool accepted;
};

void expectArrivals(const char* name, const std::vector<Arrival>& arrivals) {
    ReplayWindow window;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const auto& a = arrivals[i];
        EXPECT_EQ(window.accept(a.session, a.seq), a.accepted)
            << name << ": arrival " << i << " (session " << a.session << ", seq " << a.seq << ")";
    }
}

TEST(ReplayWindow, TakesEachSequenceOnceWithinTheWindow) {
    constexpr std::uint32_t s = 7;
    expectArrivals("in order, then a duplicate", {{s, 0, true}, {s, 1, true}, {s, 2, true}, {s, 1, false}});
    expectArrivals("reordered inside the window", {{s, 10, true}, {s, 8, true}, {s, 9, true}, {s, 7, true},
                                                   {s, 8, false}, {s, 10, false}});
    // 2000 - 1023 is the oldest number inside a 1024-wide window ending at 2000. 2000 - 1024 falls
    // one past it and is refused, even though it was never seen.
    expectArrivals("the window's oldest edge", {{s, 2000, true}, {s, 2000 - 1023, true}, {s, 2000 - 1024, false}});
    expectArrivals("a jump ahead forgets the old window",
                   {{s, 5, true}, {s, 5000, true}, {s, 5, false}, {s, 4990, true}, {s, 4990, false}});
    expectArrivals("older than the window, never seen", {{s, 1024, true}, {s, 0, false}});
    // A wrapped number would be a nonce the PC already sealed under: a new session comes instead.
    expectArrivals("no wrap within a session",
                   {{s, 0xFFFFFFFE, true}, {s, 0xFFFFFFFF, true}, {s, 0, false}, {s, 1, false},
                    {s, 0xFFFFFFFF, false}, {s, 0xFFFFFFFD, true}, {s + 1, 0, true}});
    // 0x90000000 is more than 2^31 past 5, so a comparison done modulo 2^32 would see 5 as ahead.
    // Both the replayed 5 and the never-seen 6 must still be refused.
    expectArrivals("an early datagram replayed more than half the range later",
                   {{s, 5, true}, {s, 0x90000000, true}, {s, 5, false}, {s, 6, false}});
}

TEST(ReplayWindow, ANewSessionIsAcceptedAndTheOldOneKeepsItsWindow) {
    expectArrivals("restart and replays of the old session",
                   {{1, 500, true}, {1, 501, true}, {2, 0, true}, {2, 1, true}, {1, 500, false},
                    {1, 502, true}, {2, 1, false}, {2, 0, false}});
}

TEST(ReplayWindow, KeepsTheMostRecentlyUsedSessions) {
    ReplayWindow window;
    // Fills every kept slot with a distinct session at sequence 100, so the next new session has
    // to push one out.
    for (std::uint32_t session = 1; session <= ReplayWindow::sessionsKept; ++session)
        ASSERT_TRUE(window.accept(session, 100));
    ASSERT_FALSE(window.accept(1, 100));  // session 1 is now the most recently used
    ASSERT_TRUE(window.accept(1000, 0));  // pushes out session 2, the least recently used
    EXPECT_FALSE(window.accept(1, 100));
    EXPECT_FALSE(window.accept(3, 100));
    EXPECT_TRUE(window.accept(2, 100));  // forgotten: taken as a new session
}

}  // namespace
}  // namespace tessavane
