/*
 * Tests the pure formatting of the headless statistics line and start line against a fixed wall
 * clock, with no process or network involved. statisticsLine takes a sender snapshot, the audio
 * peak, the mute state, the counts from the previous line and the current time. It turns the
 * growth in sent packets and bytes into per-second rates over five seconds, and replaces the
 * previous counts for the next call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/cli/headless.h"

namespace tessavane::CLI {
namespace {

using namespace std::chrono_literals;
using Clock = Sender::WallClock;

// A fixed instant makes every pong age in these tests exact.
const Clock::time_point now = Clock::time_point(1'800'000'000s);

// A snapshot of a host that answers: a pong one second old, a 12.4 ms round trip that is shown as
// 12, and received and lost counts of 240 and 3.
Sender::Snapshot answering(std::uint64_t sent, std::uint64_t bytes) {
    Sender::Snapshot s;
    s.sent = sent;
    s.bytes = bytes;
    s.pong = now - 1s;
    s.rtt = 12.4;
    s.received = 240;
    s.lost = 3;
    return s;
}

TEST(StatisticsLine, FormatsEachPart) {
    struct Case {
        const char* name;
        Sender::Snapshot snapshot;
        StatisticsCounts previous;
        float peak;
        bool muted;
        std::string expected;
    };
    auto with = [](Sender::Snapshot s, auto change) {
        change(s);
        return s;
    };
    // Worked rates: 250 packets over five seconds is 50 pkt/s, and 21000 bytes times 8 over 5 s is
    // 33.6 kbit/s; 254 packets still give 50, since only whole packets count. Peak 0.5 is -6.0
    // dBFS, 2.0 is +6.0, and 0 is shown as the floor -99.0. Counters below the previous ones give
    // zero rates. The host counts as answering only with both a pong time and a round trip, and a
    // pong under five seconds old. An error is appended in parentheses.
    const std::vector<Case> cases = {
        {"steady stream", answering(250, 21000), {}, 0.5f, false,
         "sent  50 pkt/s   33.6 kbit/s  peak  -6.0 dBFS  rtt 12 ms  received 240, lost 3"},
        {"rates over the last five seconds only", answering(1250, 105000), {1000, 84000}, 1.0f, false,
         "sent  50 pkt/s   33.6 kbit/s  peak   0.0 dBFS  rtt 12 ms  received 240, lost 3"},
        {"whole packets per second", answering(254, 0), {}, 0.5f, false,
         "sent  50 pkt/s    0.0 kbit/s  peak  -6.0 dBFS  rtt 12 ms  received 240, lost 3"},
        {"silence", answering(0, 0), {}, 0.0f, false,
         "sent   0 pkt/s    0.0 kbit/s  peak -99.0 dBFS  rtt 12 ms  received 240, lost 3"},
        {"counters that went down", answering(10, 800), {500, 50000}, 0.0f, false,
         "sent   0 pkt/s    0.0 kbit/s  peak -99.0 dBFS  rtt 12 ms  received 240, lost 3"},
        {"muted", answering(0, 0), {}, 0.0f, true,
         "sent   0 pkt/s    0.0 kbit/s  peak -99.0 dBFS  [MUTED]  rtt 12 ms  received 240, lost 3"},
        {"no pong ever", Sender::Snapshot{}, {}, 0.0f, false,
         "sent   0 pkt/s    0.0 kbit/s  peak -99.0 dBFS  the host is not answering"},
        {"a round trip but no pong time", with(answering(0, 0), [](auto& s) { s.pong.reset(); }), {}, 0.0f, false,
         "sent   0 pkt/s    0.0 kbit/s  peak -99.0 dBFS  the host is not answering"},
        {"a pong time but no round trip", with(answering(0, 0), [](auto& s) { s.rtt.reset(); }), {}, 0.0f, false,
         "sent   0 pkt/s    0.0 kbit/s  peak -99.0 dBFS  the host is not answering"},
        {"last pong five seconds old", with(answering(0, 0), [](auto& s) { s.pong = now - 5s; }), {}, 0.0f, false,
         "sent   0 pkt/s    0.0 kbit/s  peak -99.0 dBFS  the host is not answering"},
        {"last pong just under five seconds old", with(answering(0, 0), [](auto& s) { s.pong = now - 4999ms; }), {},
         0.0f, false, "sent   0 pkt/s    0.0 kbit/s  peak -99.0 dBFS  rtt 12 ms  received 240, lost 3"},
        {"muted, silent and an error", with(Sender::Snapshot{}, [](auto& s) { s.error = "Connection refused (Errno 111)"; }),
         {}, 0.0f, true,
         "sent   0 pkt/s    0.0 kbit/s  peak -99.0 dBFS  [MUTED]  the host is not answering  (Connection refused (Errno 111))"},
        {"error while answering", with(answering(0, 0), [](auto& s) { s.error = "No route to host (Errno 113)"; }), {},
         0.0f, false,
         "sent   0 pkt/s    0.0 kbit/s  peak -99.0 dBFS  rtt 12 ms  received 240, lost 3  (No route to host (Errno 113))"},
        {"large counts", with(answering(0, 0), [](auto& s) { s.received = 5'000'000'000ull; s.rtt = 0.4; }), {}, 2.0f,
         false, "sent   0 pkt/s    0.0 kbit/s  peak   6.0 dBFS  rtt 0 ms  received 5000000000, lost 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto previous = c.previous;
        EXPECT_EQ(statisticsLine(c.snapshot, c.peak, c.muted, previous, now), c.expected);
        // In every case the counts handed in are replaced by the snapshot's, even when the
        // counters went down.
        EXPECT_EQ(previous.sent, c.snapshot.sent);
        EXPECT_EQ(previous.bytes, c.snapshot.bytes);
    }
}

TEST(StatisticsLine, NextLineCountsFromThisOne) {
    StatisticsCounts previous;
    statisticsLine(answering(250, 21000), 0, false, previous, now);
    // The same counts as the previous line give zero rates. Then 25 more packets and 1050 more
    // bytes give 5 pkt/s and 1050 times 8 over 5 = 1680 bit/s, shown as 1.7.
    EXPECT_EQ(statisticsLine(answering(250, 21000), 0, false, previous, now),
              "sent   0 pkt/s    0.0 kbit/s  peak -99.0 dBFS  rtt 12 ms  received 240, lost 3");
    EXPECT_EQ(statisticsLine(answering(275, 22050), 0, false, previous, now),
              "sent   5 pkt/s    1.7 kbit/s  peak -99.0 dBFS  rtt 12 ms  received 240, lost 3");
}

TEST(StartLine, NamesDeviceTargetAndBitrate) {
    EXPECT_EQ(startLine("TestMic", {"192.168.1.20", 47702}, 32000), "tessavane: TestMic → 192.168.1.20:47702, 32 kbit/s");
    // The bitrate is shown in whole kbit/s and truncated, so 24999 gives 24, and a missing device
    // is shown as none.
    EXPECT_EQ(startLine(std::nullopt, {"pc.local", 9}, 24999), "tessavane: none → pc.local:9, 24 kbit/s");
}

}  // namespace
}  // namespace tessavane::CLI
