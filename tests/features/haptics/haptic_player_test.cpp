/*
 * Tests HapticPlayer against FakeHapticOutput. play takes numbered blocks of interleaved 16-bit
 * samples, opens a stream on the controller's sound card on the first usable block, and buffers
 * the frames; it returns true only when it starts that stream. pull or pullInto on the fake stands
 * in for the sound system's render and reads the frames back as floats divided by 32768. Setting
 * framesPulledAtOpen makes the stream count as rendered once before any block arrives, which turns
 * off the first-render backlog cut and makes dropped backlog frames counted. The tests cover
 * actuator channel placement, gaps, backlogs, underruns, card lookup, failed starts and rendering
 * on another thread.
 */
#include "features/devices/haptics/haptic_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake_haptics/fake_haptic_output.h"
#include "text/l.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using platform::FakeHapticOutput;
using platform::HapticOutputError;
using platform::HapticSink;

constexpr int kVendor = 0x054C;
constexpr int kProduct = 0x0CE6;
// find takes a sink whose path equals this port as the controller's own card.
const std::string kPort = "/devices/pci0000:00/0000:00:14.0/usb3/3-2";

// A card of the controller's model, with four channels and at kPort unless told otherwise; the
// fields go id, name, channels, vendor, product, path.
HapticSink dualSense(int channels = 4, std::string id = "alsa_output.usb-Sony_DualSense",
                     std::optional<std::string> path = kPort) {
    return HapticSink{std::move(id), "DualSense Wireless Controller", channels, kVendor, kProduct, std::move(path)};
}

// A block whose sample for (frame, channel) is value(frame, channel).
Wire::Haptics::Block block(std::uint32_t index, int channels, int frames,
                           const std::function<std::int16_t(int, int)>& value) {
    // Samples are interleaved frame by frame, so sample f * channels + c holds value(f, c); 120
    // frames of 4 channels make 480 samples.
    Wire::Haptics::Block b;
    b.channels = channels;
    b.index = index;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) b.samples.push_back(value(f, c));
    return b;
}

// Every frame of the block carries `v` on both haptic channels.
Wire::Haptics::Block flat(std::uint32_t index, int frames, std::int16_t v) {
    // Two channels per frame, so frames counts frames and the block holds twice as many samples.
    return block(index, 2, frames, [&](int, int) { return v; });
}

// Channel `c` of pulled frames, as 16-bit values.
std::vector<int> channel(const std::vector<float>& frames, int c, int width) {
    std::vector<int> values;
    if (width <= 0) return values;
    // Multiplying by 32768 undoes the render's division, so a sample of 1000 reads back as 1000. A
    // width of zero would never advance i, hence the early return.
    for (std::size_t i = c; i < frames.size(); i += width) values.push_back(static_cast<int>(frames[i] * 32768.0f));
    return values;
}

class HapticPlayerTest : public ::testing::Test {
protected:
    // Runs after the members are built, so each test starts with one four-channel card of the
    // controller's model at kPort.
    void SetUp() override { output->sinkList = {dualSense()}; }

    std::shared_ptr<FakeHapticOutput> output = std::make_shared<FakeHapticOutput>();
    HapticPlayer player{output, kVendor, kProduct, 0x03200000, kPort};

    std::vector<int> channel(const std::vector<float>& frames, int c) const {
        // Uses the channel count of the stream opened last, so the stride matches whatever card
        // the player chose.
        return tessavane::channel(frames, c, output->lastChannels());
    }
    std::vector<float> pull(std::size_t frames) {
        auto out = output->pull(frames);
        // Fails the test when no stream is open, and returns an empty vector so the test goes on.
        EXPECT_TRUE(out) << "no stream runs";
        return out.value_or(std::vector<float>{});
    }
};

TEST_F(HapticPlayerTest, EveryFrameGivesItsLastTwoChannelsToTheActuatorsAndSilenceElsewhere) {
    // Eight blocks of 4 channels and 480 samples: 120 frames each, 960 in all.
    for (std::uint32_t i = 0; i < 8; ++i)
        player.play(block(i, 4, 120, [&](int f, int c) { return static_cast<std::int16_t>((i * 120 + f) * 4 + c); }));

    auto frames = pull(960);
    ASSERT_EQ(frames.size(), 960u * 4);
    // Global frame g = i * 120 + f carries 4g + c on channel c. Frame 5 therefore holds 22 on
    // channel 2 and 23 on channel 3, and only channels 2 and 3 of the four may be non-zero.
    for (int f = 0; f < 960; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(frames[4 * f + 0], 0.0f);
        EXPECT_EQ(frames[4 * f + 1], 0.0f);
        EXPECT_EQ(frames[4 * f + 2], static_cast<float>(4 * f + 2) / 32768.0f);
        EXPECT_EQ(frames[4 * f + 3], static_cast<float>(4 * f + 3) / 32768.0f);
    }
    EXPECT_EQ(player.status().blocksPlayed, 8u);
}

TEST_F(HapticPlayerTest, TheActuatorPairIsAlwaysTheLastTwoChannelsOfTheCard) {
    struct Case {
        int sinkChannels;
        int blockChannels;
        int firstHaptic;
    };
    // The block's last two channels always go to the card's last two. A two-channel block on four
    // channels fills channels 2 and 3, an eight-channel block gives its channels 6 and 7 to them,
    // and a six-channel card uses 4 and 5.
    for (Case c : {Case{2, 2, 0}, Case{4, 4, 2}, Case{4, 2, 2}, Case{4, 8, 2}, Case{6, 4, 4}}) {
        SCOPED_TRACE(std::to_string(c.sinkChannels) + " channels, blocks of " + std::to_string(c.blockChannels));
        auto out = std::make_shared<FakeHapticOutput>();
        out->sinkList = {dualSense(c.sinkChannels)};
        HapticPlayer p(out, kVendor, kProduct, 0, kPort);
        const int n = c.blockChannels;
        // -1000 in the channels before the last two: they must never be heard.
        ASSERT_TRUE(p.play(block(0, n, 960, [&](int, int ch) {
            return static_cast<std::int16_t>(ch == n - 2 ? 1000 : ch == n - 1 ? 2000 : -1000);
        })));
        // The stream is opened with the card's channel count, not the block's.
        ASSERT_EQ(out->lastChannels(), c.sinkChannels);
        auto frames = out->pull(4);
        ASSERT_TRUE(frames);
        for (int f = 0; f < 4; ++f)
            for (int ch = 0; ch < c.sinkChannels; ++ch) {
                float want = ch == c.firstHaptic ? 1000 / 32768.0f : ch == c.firstHaptic + 1 ? 2000 / 32768.0f : 0.0f;
                EXPECT_EQ((*frames)[f * c.sinkChannels + ch], want) << "frame " << f << " channel " << ch;
            }
    }
}

TEST_F(HapticPlayerTest, BlocksWithoutAWholeStereoFrameAreIgnoredAndStartNothing) {
    Wire::Haptics::Block mono = flat(0, 960, 100);
    mono.channels = 1;
    Wire::Haptics::Block short3;
    short3.channels = 4;
    short3.samples = {1, 2, 3};
    EXPECT_FALSE(player.play(mono));
    EXPECT_FALSE(player.play(short3));
    // Neither a one-channel block nor three samples of a four-channel frame opens the output or
    // counts as played.
    EXPECT_EQ(output->opened(), 0);
    EXPECT_EQ(player.status().blocksPlayed, 0u);
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(HapticPlayerTest, OnlyTheFirstBlockStartsTheOutputAndStopEndsItKeepingTheCounters) {
    EXPECT_TRUE(player.play(flat(0, 240, 1)));
    // play returns false here because it starts nothing, yet this block is still played, as the
    // blocksPlayed of 2 below shows.
    EXPECT_FALSE(player.play(flat(1, 240, 1)));
    auto s = player.status();
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(s.deviceName, "DualSense Wireless Controller");
    EXPECT_FALSE(s.lastError);
    EXPECT_TRUE(player.lastBlockAt());
    EXPECT_EQ(output->running(), 1);

    player.stop();
    EXPECT_EQ(output->running(), 0);
    EXPECT_FALSE(player.isPlaying());
    // stop clears the time of the last block but keeps the counters and the device name.
    EXPECT_FALSE(player.lastBlockAt());
    s = player.status();
    EXPECT_EQ(s.blocksPlayed, 2u);
    EXPECT_EQ(s.deviceName, "DualSense Wireless Controller");

    // The ring was emptied: a fresh start plays only what comes after it.
    EXPECT_TRUE(player.play(flat(2, 960, 7)));
    EXPECT_EQ(output->opened(), 2);
    // 960 frames of 7 come first, then silence at frame 960; the 480 frames of blocks 0 and 1
    // still buffered at stop never play.
    auto frames = pull(961);
    EXPECT_EQ(channel(frames, 2).front(), 7);
    EXPECT_EQ(channel(frames, 2)[959], 7);
    EXPECT_EQ(channel(frames, 2)[960], 0);
}

TEST_F(HapticPlayerTest, ShortGapsInTheNumberingAreFilledWithSilenceAndCounted) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> indexes;
        std::uint64_t lost;
    };
    const std::vector<Case> cases = {
        {"7, 8, 10: one lost", {7, 8, 10}, 1},
        {"7, 12: four lost", {7, 12}, 4},
        {"7, 13: too many to fill", {7, 13}, 0},
        {"7, 7: a repeat", {7, 7}, 0},
        {"7, 6: an older block", {7, 6}, 0},
        {"wrap to 0", {0xFFFFFFFF, 0}, 0},
        {"gap below the wrap", {0xFFFFFFFD, 0xFFFFFFFF}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = std::make_shared<FakeHapticOutput>();
        out->sinkList = {dualSense(2)};
        out->framesPulledAtOpen = 1;  // warmed up before anything is buffered
        HapticPlayer p(out, kVendor, kProduct, 0, kPort);

        // Each block is 480 frames of its position + 1; the silence comes before the block after the gap.
        std::vector<int> expected;
        for (std::size_t k = 0; k < c.indexes.size(); ++k) {
            p.play(flat(c.indexes[k], 480, static_cast<std::int16_t>(k + 1)));
            if (k > 0) {
                std::uint32_t before = c.indexes[k - 1], now = c.indexes[k];
                // A gap of 1 to 4 missing indexes is filled with 240 frames of silence per index,
                // so 7, 12 gives 480 + 4 * 240 + 480 = 1920 frames. A gap of five is neither
                // filled nor counted. Repeats and older indexes fill nothing but still play.
                // Because before + 1 wraps to 0 in unsigned arithmetic, 0xFFFFFFFF followed by 0
                // is a plain successor.
                if (before + 1 < now && now - before - 1 <= 4) expected.insert(expected.end(), (now - before - 1) * 240, 0);
            }
            expected.insert(expected.end(), 480, static_cast<int>(k + 1));
        }
        EXPECT_EQ(p.status().blocksLost, c.lost);
        auto frames = out->pull(expected.size());
        ASSERT_TRUE(frames);
        std::vector<int> left;
        // Channel 0 of the two-channel card, read at stride 2.
        for (std::size_t i = 0; i < frames->size(); i += 2) left.push_back(static_cast<int>((*frames)[i] * 32768.0f));
        EXPECT_EQ(left, expected);
        // Pulling exactly what was buffered leaves the ring empty without an underrun.
        EXPECT_EQ(p.status().underruns, 0u);
    }
}

TEST_F(HapticPlayerTest, AfterStopTheFirstBlockFillsNoGap) {
    player.play(flat(7, 240, 1));
    player.stop();
    // After stop the last index is forgotten, so 9 is not compared with 7; only 10 is checked,
    // against 9.
    player.play(flat(9, 960, 1));
    player.play(flat(10, 240, 1));
    EXPECT_EQ(player.status().blocksLost, 0u);
}

TEST_F(HapticPlayerTest, TheFirstRenderPlaysOnlyTheNewest960Frames) {
    // 3000 frames pile up while the output starts; frame g carries g + 1.
    for (int b = 0; b < 5; ++b)
        player.play(block(b, 2, 600, [&](int f, int) { return static_cast<std::int16_t>(b * 600 + f + 1); }));

    // Five 600-frame blocks buffer 3000 frames before any render. The first render drops all but
    // frames 2040 to 2999, which carry 2041 to 3000. The 240 frames after them find the ring empty
    // and count one underrun.
    auto played = channel(pull(1200), 2);
    for (int f = 0; f < 960; ++f) ASSERT_EQ(played[f], 2040 + f + 1) << f;
    for (int f = 960; f < 1200; ++f) ASSERT_EQ(played[f], 0) << f;
    EXPECT_EQ(player.status().underruns, 1u);
}

TEST_F(HapticPlayerTest, AnUnderrunPlaysWhatIsLeftThenStaysSilentUntil20msAreBufferedAgain) {
    output->framesPulledAtOpen = 1;
    player.play(flat(0, 960, 1));
    player.play(flat(1, 100, 2));
    // Plays block 0 in full; the 100 frames of block 1 stay buffered.
    pull(960);

    auto partial = channel(pull(256), 2);
    EXPECT_EQ(std::vector<int>(partial.begin(), partial.begin() + 100), std::vector<int>(100, 2));
    EXPECT_EQ(std::vector<int>(partial.begin() + 100, partial.end()), std::vector<int>(156, 0));
    EXPECT_EQ(player.status().underruns, 1u);

    player.play(flat(2, 480, 3));
    // Only 480 of the 960 frames needed to resume are buffered.
    EXPECT_EQ(channel(pull(256), 2), std::vector<int>(256, 0)) << "must wait for 960 frames";
    EXPECT_EQ(player.status().underruns, 1u) << "a refilling ring is not another underrun";

    player.play(flat(3, 480, 4));
    // 960 frames are buffered again, so playback resumes at block 2's first frame.
    auto resumed = channel(pull(960), 2);
    EXPECT_EQ(resumed.front(), 3) << "nothing buffered while refilling was lost";
    EXPECT_EQ(resumed.back(), 4);
    EXPECT_EQ(player.status().underruns, 1u);
}

TEST_F(HapticPlayerTest, ARingThatRunsDryExactlyAtTheEndOfARenderAlsoRefillsBeforePlaying) {
    output->framesPulledAtOpen = 1;
    player.play(flat(0, 960, 1));
    // Ends with the ring exactly empty; no frame was missed, so no underrun yet.
    EXPECT_EQ(channel(pull(960), 2), std::vector<int>(960, 1));
    EXPECT_EQ(player.status().underruns, 0u);

    // The next render finds nothing, counts the underrun and from then on waits for 960 frames.
    EXPECT_EQ(channel(pull(256), 2), std::vector<int>(256, 0));
    EXPECT_EQ(player.status().underruns, 1u);
    player.play(flat(1, 480, 2));
    EXPECT_EQ(channel(pull(256), 2), std::vector<int>(256, 0)) << "must wait for 960 frames";
    player.play(flat(2, 480, 3));
    EXPECT_EQ(channel(pull(960), 2).front(), 2);
    EXPECT_EQ(player.status().underruns, 1u);
}

TEST_F(HapticPlayerTest, ABacklogPast100msLosesItsOldestFramesAndCountsOnlyAfterWarmUp) {
    // Before the first render the frames are dropped as well, but not counted.
    for (std::uint32_t i = 0; i < 21; ++i) player.play(flat(i, 240, static_cast<std::int16_t>(i + 1)));
    EXPECT_EQ(player.status().blocksDropped, 0u);
    player.stop();

    output->framesPulledAtOpen = 1;
    // The indexes start at 0 again; after stop that fills no gap.
    for (std::uint32_t i = 0; i < 20; ++i) player.play(flat(i, 240, static_cast<std::int16_t>(i + 1)));
    EXPECT_EQ(player.status().blocksDropped, 0u) << "4800 frames fit";
    player.play(flat(20, 240, 21));
    player.play(flat(21, 240, 22));
    // Blocks 20 and 21 push 480 frames over the limit, so the two oldest blocks go and are
    // counted.
    EXPECT_EQ(player.status().blocksDropped, 2u);
    // 21 blocks before stop plus 22 after it, since the counters survive stop.
    EXPECT_EQ(player.status().blocksPlayed, 43u);

    // The ring now holds blocks 2 to 21, which carry 3 to 22, so frame 4800 lies past the end.
    auto played = channel(pull(4801), 2);
    EXPECT_EQ(played.front(), 3) << "the two oldest blocks were dropped";
    EXPECT_EQ(played[4799], 22);
    EXPECT_EQ(played[4800], 0);
}

TEST_F(HapticPlayerTest, FindTakesTheCardAtTheControllersPortElseAnyOfItsModel) {
    HapticSink other = dualSense(4, "second", "/devices/pci0000:00/0000:00:14.0/usb3/3-1");
    HapticSink mine = dualSense(4, "mine", kPort);
    HapticSink unnamed = dualSense(4, "unnamed", "/devices/elsewhere");
    unnamed.name.reset();
    HapticSink mono = dualSense(1, "mono", kPort);
    HapticSink keyboard{"keyboard", "Keyboard", 2, 0x046D, kProduct, kPort};
    HapticSink noIDs{"builtin", "Built-in Audio", 2, std::nullopt, std::nullopt, std::nullopt};

    struct Case {
        const char* name;
        std::vector<HapticSink> sinks;
        std::optional<std::string> want;
        std::string wantName = "DualSense Wireless Controller";
    };
    // A sink of the controller's model at kPort wins wherever it stands in the list; otherwise the
    // first sink of the model is taken. A one-channel card and another vendor at the port are
    // skipped, and a missing name becomes the fallback name held in wantName.
    const std::vector<Case> cases = {
        {"its own port wins over an earlier one", {noIDs, other, mine}, "mine"},
        {"no card at its port: the first of its model", {keyboard, other, unnamed}, "second"},
        {"a one-channel card is no haptic card", {mono}, std::nullopt},
        {"another model at the same port", {keyboard, noIDs}, std::nullopt},
        {"no name: DualSense", {unnamed}, "unnamed", "DualSense"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        output->sinkList = c.sinks;
        auto found = HapticPlayer::find(*output, kVendor, kProduct, kPort);
        ASSERT_EQ(found.has_value(), c.want.has_value());
        if (!found) continue;
        EXPECT_EQ(found->deviceID, *c.want);
        EXPECT_EQ(found->name, c.wantName);
        // Every card found here has four channels.
        EXPECT_EQ(found->channels, 4);
    }

    output->sinkList = {other, mine};
    player.play(flat(0, 240, 1));
    // play opens the card find picks, not the first one listed.
    EXPECT_EQ(output->lastSink()->id, "mine");

    output->listFailure = HapticOutputError(HapticOutputError::Kind::noServer, "connect", 6, "Connection refused");
    // A failing listing makes find return nothing.
    EXPECT_FALSE(HapticPlayer::find(*output, kVendor, kProduct, kPort));
}

TEST_F(HapticPlayerTest, AFailedStartSaysWhyDropsTheBlockAndABlockAfterTheRetryIntervalTriesAgain) {
    struct Case {
        const char* name;
        std::function<void(FakeHapticOutput&)> breakIt;
        std::string error;
    };
    // An error with no localized text reads as call: code (message).
    const std::vector<Case> cases = {
        {"no card", [](FakeHapticOutput& o) { o.sinkList.clear(); }, L::t("haptics.error.noAudioDevice")},
        {"no sound server",
         [](FakeHapticOutput& o) {
             o.listFailure = HapticOutputError(HapticOutputError::Kind::noServer, "connect", 6, "Connection refused");
         },
         L::t("haptics.error.noSoundServer")},
        {"the stream is refused",
         [](FakeHapticOutput& o) {
             o.openFailure =
                 HapticOutputError(HapticOutputError::Kind::failed, "pa_stream_connect_playback", 5, "No such entity");
         },
         "pa_stream_connect_playback: 5 (No such entity)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = std::make_shared<FakeHapticOutput>();
        out->sinkList = {dualSense()};
        auto now = HapticPlayer::Clock::now();
        // The clock lambda captures now by reference, so advancing now moves the player's time;
        // 200ms is the retry interval.
        HapticPlayer p(out, kVendor, kProduct, 0, kPort, 200ms, [&] { return now; });
        c.breakIt(*out);
        EXPECT_FALSE(p.play(flat(0, 960, 5)));
        auto s = p.status();
        EXPECT_EQ(s.lastError, c.error);
        EXPECT_FALSE(s.playing);
        EXPECT_EQ(s.blocksPlayed, 0u);
        EXPECT_FALSE(p.lastBlockAt());

        out->listFailure.reset();
        out->openFailure.reset();
        out->sinkList = {dualSense()};
        // Within the retry interval the sound system is not asked again.
        const int listed = out->listings();
        for (std::uint32_t i = 1; i <= 5; ++i) {
            now += 39ms;
            // Each of these blocks is dropped unbuffered while the interval runs, and the earlier
            // error is still reported.
            EXPECT_FALSE(p.play(flat(i, 960, 6)));
        }
        EXPECT_EQ(out->listings(), listed);
        EXPECT_EQ(p.status().lastError, c.error);
        now += 5ms;  // 200 ms since the failed start
        // A block arriving at exactly 200 ms retries, so the interval bound is inclusive.
        EXPECT_TRUE(p.play(flat(6, 960, 6)));
        s = p.status();
        EXPECT_FALSE(s.lastError);
        EXPECT_TRUE(s.playing);
        EXPECT_EQ(s.blocksLost, 0u) << "a dropped block is not a lost one";
        // Only block 6 was buffered; the five dropped blocks left nothing behind.
        EXPECT_EQ(tessavane::channel(*out->pull(1), 2, out->lastChannels()), std::vector<int>{6});
    }
}

TEST_F(HapticPlayerTest, AStreamTheSoundSystemDroppedIsOpenedAgainByTheNextBlock) {
    ASSERT_TRUE(player.play(flat(0, 960, 1)));
    // Marks the running stream as dropped by the sound system.
    output->failStream();
    // play opens a new stream, and returns true because it started the output.
    EXPECT_TRUE(player.play(flat(1, 960, 2)));
    EXPECT_EQ(output->opened(), 2);
    EXPECT_EQ(output->running(), 1);
    EXPECT_EQ(channel(pull(1), 2), std::vector<int>{2}) << "frames meant for the dead stream are not replayed";
}

TEST_F(HapticPlayerTest, RenderingOnAnotherThreadWhileBlocksArriveKeepsFramesWhole) {
    output->framesPulledAtOpen = 1;
    ASSERT_TRUE(player.play(flat(0, 960, 1)));
    std::atomic<bool> done{false};
    std::atomic<long> torn{0};
    std::thread renderThread([&] {
        // Four channels per frame, matching the fixture's card.
        std::vector<float> buffer(256 * 4);
        while (!done.load()) {
            // pullInto fails while no stream runs, and the loop just tries again.
            if (!output->pullInto(buffer.data(), 256)) continue;
            // Silence from an underrun also passes, because its channels are all zero.
            for (int f = 0; f < 256; ++f) {
                // Each block carries left = right = its index + 1: a mismatch is a torn frame.
                if (buffer[4 * f + 2] != buffer[4 * f + 3] || buffer[4 * f] != 0.0f) torn.fetch_add(1);
            }
        }
    });
    for (std::uint32_t i = 1; i <= 3000; ++i) {
        // Values stay between 1 and 30000, inside the 16-bit range.
        std::int16_t v = static_cast<std::int16_t>(i % 30000 + 1);
        player.play(flat(i, 240, v));
        // Reads the status now and then, so status runs while the other thread renders.
        if (i % 500 == 0) (void)player.status();
    }
    done = true;
    renderThread.join();
    EXPECT_EQ(torn.load(), 0);
    // Block 0 plus the 3000 sent here; with consecutive indexes none is lost.
    EXPECT_EQ(player.status().blocksPlayed, 3001u);
    EXPECT_EQ(player.status().blocksLost, 0u);
}

}  // namespace
}  // namespace tessavane
