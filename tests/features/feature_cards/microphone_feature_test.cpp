/*
 * Checks the microphone card against a fake host and runtime. Each Row prepares a Bench, the
 * feature is refreshed, and its state, tone, texts, alert and state word are compared with the row
 * before expectRowAction presses the button and runs the row's check. The Bench builds the feature
 * only in make(), so a test can drop and rebuild it while keeping the same host, runtime, clock
 * and routes. live() sets up the streaming runtime that most rows start from, and the plain tests
 * cover switching, muting, the meter history, the runtime's figures and actions that outlive their
 * feature.
 */
#include "features/microphone/feature/microphone_feature.h"

#include <gtest/gtest.h>

#include <functional>

#include "features/feature_cards/feature_fakes.h"
#include "features/feature_cards/status_rows.h"
#include "text/l.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using testing::expectRowAction;
using testing::FakeHost;
using testing::FakeRuntime;
using testing::ManualClock;
using testing::RouteLog;

struct Bench {
    FakeHost host;
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    ManualClock clock;
    RouteLog routes;
    std::unique_ptr<MicrophoneFeature> feature;

    // Replaces any earlier feature; the host, runtime, routes and clock stay, so their counters
    // carry over from one make to the next.
    MicrophoneFeature& make() {
        feature = std::make_unique<MicrophoneFeature>(host, FeatureEnvironment{runtime, routes.routes(), clock.reader()});
        return *feature;
    }
    // Streaming, and the PC answered a moment ago.
    void live() {
        runtime->device = "TestMic";
        runtime->mute = false;
        // A pong one second old counts as an answer; the pcSilent row ages it to five seconds to
        // show silence.
        runtime->link.pong = clock.now - 1s;
    }
};

struct Row {
    std::string name;
    std::function<void(Bench&)> setup;
    FeatureState state;
    Tone tone;
    std::function<std::string(Bench&)> headline;
    std::function<std::string(Bench&)> detail;
    // Besides the files rows' fields, the alert text and the state word are checked too; an empty
    // value means none is expected.
    std::optional<std::string> alert;
    std::optional<StateWord> word;
    std::optional<std::string> actionKey;  // nothing: no action
    bool toggles = false;
    // What performing the action did.
    std::function<void(Bench&)> effect;
};

std::function<std::string(Bench&)> text(std::string key) {
    return [key](Bench&) { return L::t(key); };
}

// An error that matches none of the special rows, so the card shows the generic failure with this
// text as both detail and alert.
const std::string kRefused = "Connection refused (Errno 111)";

std::vector<Row> rows() {
    auto checkedLink = [](Bench& b) {
        // Shared effect of the rows whose button checks the link: pairing opens once and one link
        // check runs.
        EXPECT_EQ(b.routes.pairing, 1);
        EXPECT_EQ(b.host.linkChecks, 1);
    };
    return {
        {"switchedOff", [](Bench& b) { b.host.config_.microphone = false; }, FeatureState::off, Tone::off,
         text("mic.off.headline"), text("mic.off.detail"), {}, {}, "mic.action.turnOn", true,
         [](Bench& b) {
             // Turning on must save the config once and start the pipeline once.
             EXPECT_EQ(b.host.config().microphone, true);
             EXPECT_EQ(b.host.saves, 1);
             EXPECT_EQ(b.host.pipelineStarts, 1);
         }},
        {"noTarget", [](Bench& b) { b.host.config_.target.clear(); }, FeatureState::error, Tone::bad,
         text("mic.unconfigured.headline"), text("mic.unconfigured.detail"), {}, {}, "action.setUp", false,
         [](Bench& b) { EXPECT_EQ(b.routes.pairing, 1); }},
        {"shortKey", [](Bench& b) { b.host.config_.psk = "AAAA"; }, FeatureState::error, Tone::bad,
         text("mic.unconfigured.headline"), text("mic.unconfigured.detail"), {}, {}, "action.setUp", false, {}},
        {"deniedByRuntime",
         [](Bench& b) {
             // Denied with a link error: the error shows as the alert, and once the settings open,
             // the detail stays the same.
             b.runtime->denied = true;
             b.runtime->link.error = "no permission";
         },
         FeatureState::error, Tone::bad, text("mic.denied.headline"), text("mic.denied.detail"), "no permission", {},
         "mic.action.privacy", false,
         [](Bench& b) {
             EXPECT_EQ(b.routes.privacy, 1);
             EXPECT_EQ(b.feature->status().detail, L::t("mic.denied.detail")) << "the settings opened";
         }},
        {"deniedWithNowhereToOpen",
         [](Bench& b) {
             b.runtime->denied = true;
             // The privacy route cannot open here, so the detail must switch to the noSettings
             // text while the state stays error.
             b.routes.privacyOpens = false;
         },
         FeatureState::error, Tone::bad, text("mic.denied.headline"), text("mic.denied.detail"), {}, {},
         "mic.action.privacy", false,
         [](Bench& b) {
             EXPECT_EQ(b.routes.privacy, 1);
             EXPECT_EQ(b.feature->status().detail, L::t("mic.denied.detail.noSettings"));
             EXPECT_EQ(b.feature->status().state, FeatureState::error);
         }},
        {"deniedByStatusCode", [](Bench& b) { b.runtime->link.error = "engine failed: 560557673"; }, FeatureState::error,
         Tone::bad, text("mic.denied.headline"), text("mic.denied.detail"), "engine failed: 560557673", {},
         "mic.action.privacy", false, {}},
        {"networkUnreachable", [](Bench& b) { b.runtime->link.error = "Network is unreachable (Errno 101)"; },
         FeatureState::waiting, Tone::warn, text("mic.unreachable.headline"), text("mic.unreachable.detail"), {}, {},
         "action.checkLink", false, checkedLink},
        {"hostUnreachable", [](Bench& b) { b.runtime->link.error = "No route to host (Errno 113)"; },
         FeatureState::waiting, Tone::warn, text("mic.unreachable.headline"), text("mic.unreachable.detail"), {}, {},
         "action.checkLink", false, {}},
        {"otherFailure", [](Bench& b) { b.runtime->link.error = kRefused; }, FeatureState::error, Tone::bad,
         text("mic.failed.headline"), [](Bench&) { return kRefused; }, kRefused, {}, "action.checkLink", false,
         checkedLink},
        {"startingWithinWindow",
         [](Bench& b) {
             // Nine seconds after start is still within the start window, while the next row's ten
             // seconds is past it, so the rows put its edge between the two.
             b.feature->start();
             b.clock.now += 9s;
         },
         FeatureState::starting, Tone::neutral, text("mic.starting.headline"), [](Bench&) { return std::string(); },
         {}, {}, {}, false, {}},
        {"stoppedAfterWindow",
         [](Bench& b) {
             b.feature->start();
             b.clock.now += 10s;
         },
         FeatureState::error, Tone::bad, text("mic.stopped.headline"), text("mic.stopped.detail"), {}, {},
         "mic.action.start", false, [](Bench& b) { EXPECT_EQ(b.host.pipelineStarts, 2); }},
        {"mutedBeforeHostCheck",
         [](Bench& b) {
             b.live();
             b.runtime->mute = true;
             b.runtime->link.pong.reset();  // the PC is silent too: muted still wins
         },
         FeatureState::live, Tone::warn, text("mic.muted.headline"), text("mic.muted.detail"), {}, StateWord::muted,
         "mic.action.unmute", false, [](Bench& b) { EXPECT_EQ(b.runtime->mute, false); }},
        {"pcSilent",
         [](Bench& b) {
             b.live();
             // Five seconds without a pong counts as silence, and the detail names the configured
             // target.
             b.runtime->link.pong = b.clock.now - 5s;
         },
         FeatureState::waiting, Tone::warn, text("mic.waiting.headline"),
         [](Bench& b) { return L::t("mic.waiting.detail", b.host.config().target); }, {}, {}, "action.checkLink", false,
         checkedLink},
        {"losing",
         [](Bench& b) {
             b.live();
             // 199 received and 3 lost give a loss of 3 / 202, about 1.49 percent, shown with one
             // decimal under a warning tone.
             b.runtime->link.received = 199;
             b.runtime->link.lost = 3;
         },
         FeatureState::live, Tone::warn, [](Bench&) { return L::t("mic.loss.headline", L::percent(300.0 / 202.0, 1)); },
         text("mic.loss.detail"), {}, {}, "mic.action.mute", false,
         [](Bench& b) { EXPECT_EQ(b.runtime->mute, true); }},
        {"fewPacketsNoLossWarning",
         [](Bench& b) {
             b.live();
             // 50 lost of 200 is 25 percent, yet the row expects no warning: 200 packets in all is
             // too few to judge, while the 202 of the losing row is enough.
             b.runtime->link.received = 150;
             b.runtime->link.lost = 50;
         },
         FeatureState::live, Tone::ok, text("mic.live.headline"), text("mic.live.detail"), {}, {}, "mic.action.mute",
         false, {}},
        {"liveWithPeerName",
         [](Bench& b) {
             b.live();
             // With a peer name set, the live detail uses the text that names the peer.
             b.host.config_.peerName = "Battlestation";
         },
         FeatureState::live, Tone::ok, text("mic.live.headline"),
         [](Bench&) { return L::t("mic.live.detail.peer", "Battlestation"); }, {}, {}, "mic.action.mute", false, {}},
    };
}

class MicrophoneStatusTest : public ::testing::TestWithParam<Row> {};

TEST_P(MicrophoneStatusTest, DerivesTheRowAndItsAction) {
    const Row& row = GetParam();
    Bench b;
    // Built before setup because some setups call start() on the feature.
    b.make();
    row.setup(b);
    b.feature->refresh();
    const FeatureStatus& s = b.feature->status();
    EXPECT_EQ(s.state, row.state);
    EXPECT_EQ(s.tone, row.tone);
    EXPECT_EQ(s.headline, row.headline(b));
    EXPECT_EQ(s.detail, row.detail(b));
    EXPECT_EQ(s.alert, row.alert);
    EXPECT_EQ(s.wordOverride, row.word);
    expectRowAction(s, row, b);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, MicrophoneStatusTest, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

TEST(MicrophoneFeatureTest, EnabledUnlessSwitchedOffAndSwitchingStartsOrStops) {
    Bench b;
    b.make();
    EXPECT_TRUE(b.feature->isEnabled()) << "an absent switch is on";
    b.live();
    // Switching off must write the config, stop the runtime once, ask the host for one tick, and
    // show off straight away without a refresh.
    b.feature->setEnabled(false);
    EXPECT_EQ(b.host.config().microphone, false);
    EXPECT_EQ(b.runtime->stops, 1);
    EXPECT_EQ(b.host.ticks, 1);
    EXPECT_EQ(b.feature->status().state, FeatureState::off);
    // start() on a switched-off feature must not touch the pipeline.
    b.feature->start();
    EXPECT_EQ(b.host.pipelineStarts, 0) << "a switched-off microphone does not start";
}

TEST(MicrophoneFeatureTest, MutingShowsAtOnceWithoutARefresh) {
    Bench b;
    b.make();
    b.live();
    b.feature->refresh();
    ASSERT_EQ(b.feature->status().tone, Tone::ok);
    // toggleMute changes the state word at once.
    b.feature->toggleMute();
    EXPECT_TRUE(b.feature->isMuted());
    EXPECT_EQ(b.feature->status().word(), StateWord::muted);
    // An empty mute value means there is no sender, and toggling must then read as unmuted.
    b.runtime->mute.reset();  // no sender
    b.feature->toggleMute();
    EXPECT_FALSE(b.feature->isMuted());
}

TEST(MicrophoneFeatureTest, MeterHistoryTakesOneValuePerTenRefreshesAndKeeps120) {
    // level maps a peak into 0..1: 0.001 and 0 give 0, 0.1 gives 2/3, and 2.0 is capped at 1.
    EXPECT_NEAR(MicrophoneFeature::level(0.001f), 0.0, 1e-6);
    EXPECT_NEAR(MicrophoneFeature::level(0.1f), 2.0 / 3.0, 1e-6);
    EXPECT_DOUBLE_EQ(MicrophoneFeature::level(2.0f), 1.0);
    EXPECT_DOUBLE_EQ(MicrophoneFeature::level(0.0f), 0.0);

    Bench b;
    b.make();
    // The peak is consumed and reset by the first refresh, so the value the tenth refresh records
    // is 0.
    b.runtime->peak = 1.0f;  // the first value: full scale, then silence
    for (int i = 0; i < 9; ++i) b.feature->refresh();
    EXPECT_TRUE(b.feature->history().empty());
    b.feature->refresh();
    ASSERT_EQ(b.feature->history().size(), 1u);
    EXPECT_DOUBLE_EQ(b.feature->history().front(), 0.0) << "the peak is read once per refresh, then reset";
    b.runtime->peak = 1.0f;
    // Set once before ten refreshes, the peak again does not reach the value the tenth one
    // records.
    for (int i = 0; i < 10; ++i) b.feature->refresh();
    ASSERT_EQ(b.feature->history().back(), 0.0);

    Bench c;
    c.make();
    // 121 values of ten refreshes each, with the peak set before every refresh: full scale during
    // the first value and 0.1 after. The cap of 120 drops the first, leaving 0.1's level of 2/3 at
    // the front.
    for (int value = 0; value < 121; ++value) {
        for (int i = 0; i < 10; ++i) {
            c.runtime->peak = value == 0 ? 1.0f : 0.1f;
            c.feature->refresh();
        }
    }
    ASSERT_EQ(c.feature->history().size(), 120u);
    EXPECT_NEAR(c.feature->history().front(), 2.0 / 3.0, 1e-6) << "the 121st value pushes out the first";
}

TEST(MicrophoneFeatureTest, FiguresFromTheRuntime) {
    Bench b;
    b.make();
    b.live();
    b.runtime->link.sent = 100;
    b.runtime->link.rtt = 12.5;
    b.feature->refresh();  // less than a second since creation: no rate yet
    EXPECT_EQ(b.feature->packetsPerSecond(), 0);
    EXPECT_EQ(b.feature->deviceName(), "TestMic");
    EXPECT_EQ(b.feature->rttMs(), 12.5);
    // No packets received or lost yet, so the loss reads as none.
    EXPECT_EQ(b.feature->lossText(), L::t("unit.none"));
    // Two seconds on, with 200 sent: 200 / 2 gives 100 per second, and 10 lost of 90 + 10 gives 10
    // percent.
    b.clock.now += 2s;
    b.runtime->link.sent = 200;
    b.runtime->link.received = 90;
    b.runtime->link.lost = 10;
    b.feature->refresh();
    EXPECT_EQ(b.feature->packetsPerSecond(), 100) << "200 packets since creation, over 2 s";
    EXPECT_DOUBLE_EQ(b.feature->uptime(), 2.0);
    EXPECT_EQ(b.feature->lossText(), L::percent(10.0, 1));
    // Without a device, the name reads as none and uptime drops to 0.
    b.runtime->device.reset();
    b.feature->refresh();
    EXPECT_EQ(b.feature->deviceName(), L::t("unit.none"));
    EXPECT_DOUBLE_EQ(b.feature->uptime(), 0.0);
}

TEST(MicrophoneFeatureTest, ActionsOfAGoneFeatureDoNothing) {
    Bench b;
    b.make();
    b.live();
    b.feature->refresh();
    // The action is copied out before the feature is destroyed; performing it afterwards must
    // change nothing, so the mute stays false.
    FeatureAction action = *b.feature->status().primaryAction;
    b.feature.reset();
    action.perform();
    EXPECT_EQ(b.runtime->mute, false);

    // "Check the link", from the waiting row.
    b.make();
    b.live();
    // Without a pong, the live runtime turns to waiting, whose button checks the link.
    b.runtime->link.pong.reset();
    b.feature->refresh();
    ASSERT_EQ(b.feature->status().state, FeatureState::waiting);
    action = *b.feature->status().primaryAction;
    b.feature.reset();
    action.perform();
    EXPECT_EQ(b.routes.pairing, 0);
    EXPECT_EQ(b.host.linkChecks, 0);
}

}  // namespace
}  // namespace tessavane
