/*
 * Tests the devices feature card, which has no clock, using a FakeHost and a FakeRuntime.
 * Bench::choose writes the forwarded-device selectors into the host config, and attached replaces
 * the runtime's bridge snapshot with the devices listed. A table of Rows goes through one
 * parameterized test: setup, one refresh, then state, tone, texts, alert and action are compared.
 * Other tests check how selections are stored, the count of free slots, and that device
 * observation stays balanced.
 */
#include "features/devices/feature/devices_feature.h"

#include <gtest/gtest.h>

#include <functional>

#include "features/feature_cards/feature_fakes.h"
#include "features/feature_cards/status_rows.h"
#include "text/l.h"

namespace tessavane {
namespace {

using testing::expectRowAction;
using testing::FakeHost;
using testing::FakeRuntime;
using testing::RouteLog;

// Attachment counts as acknowledged unless a row passes false, and unacknowledged devices are what
// the waiting rows list.
DeviceBridge::DeviceStatus device(std::string product, bool acknowledged = true) {
    DeviceBridge::DeviceStatus d;
    d.product = std::move(product);
    d.attachAcknowledged = acknowledged;
    return d;
}

// A device seen as available but left out because every slot is taken.
DeviceBridge::Available crowdedRow(std::string name) {
    DeviceBridge::Available row;
    row.name = std::move(name);
    row.crowdedOut = true;
    return row;
}

struct Bench {
    FakeHost host;
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    RouteLog routes;
    std::unique_ptr<DevicesFeature> feature =
        std::make_unique<DevicesFeature>(host, FeatureEnvironment{runtime, routes.routes(), {}});

    // Replaces every selector; passing an empty list means nothing is chosen.
    void choose(std::vector<std::string> selectors) { host.config_.forwardedDevices = std::move(selectors); }
    void attached(std::vector<DeviceBridge::DeviceStatus> devices) {
        // A fresh Status clears any earlier lastError or available list; rows set those only after
        // calling attached.
        runtime->bridge = DeviceBridge::Status{};
        runtime->bridge->devices = std::move(devices);
    }
};

std::string quoted(const std::string& s) { return L::t("quoted", s); }

// Unlike the clipboard table, headline, detail and alert here are plain strings, so their L text
// is computed when rows() builds the table.
struct Row {
    std::string name;
    std::function<void(Bench&)> setup;
    FeatureState state;
    Tone tone;
    std::string headline;
    std::string detail;
    std::optional<std::string> alert;
    std::optional<std::string> actionKey;
    bool toggles = false;
    std::function<void(Bench&)> effect;
};

std::vector<Row> rows() {
    // Two selectors of the same vendor, in sorted order.
    const std::vector<std::string> two = {"054C:0CE6", "054C:0DF2"};
    // The turn-on action must store the switch, reconcile exactly once, and give the runtime the
    // new configuration.
    auto turnedOn = [](Bench& b) {
        EXPECT_EQ(b.host.config().gamepad, true);
        EXPECT_EQ(b.runtime->reconciles, 1);
        EXPECT_EQ(b.runtime->config->gamepad, true) << "the runtime gets the new configuration";
    };
    auto turnedOff = [](Bench& b) { EXPECT_EQ(b.host.config().gamepad, false); };
    return {
        {"offNothingChosen", [](Bench& b) { b.choose({}); }, FeatureState::off, Tone::off, L::t("dev.off.headline"),
         L::t("dev.off.detail.nothing"), {}, "dev.action.turnOn", true, turnedOn},
        {"offTwoChosen", [two](Bench& b) { b.choose(two); }, FeatureState::off, Tone::off, L::t("dev.off.headline"),
         L::t("dev.off.detail.chosen", L::plural("devices", 2)), {}, "dev.action.turnOn", true, {}},
        {"offReadingForTheCard",
         [two](Bench& b) {
             b.choose(two);
             // While switched off, attached products are listed for the card under a "reading"
             // headline.
             b.attached({device("DualSense"), device("Pad")});
         },
         FeatureState::off, Tone::off, L::t("dev.off.reading.headline"),
         L::t("dev.off.detail.reading", quoted("DualSense") + ", " + quoted("Pad")), {}, "dev.action.turnOn", true, {}},
        {"onNothingChosen",
         [](Bench& b) {
             b.host.config_.gamepad = true;
             // Switched on with nothing chosen, the card waits and offers no action at all.
             b.choose({});
         },
         FeatureState::waiting, Tone::warn, L::t("dev.nothingChosen.headline"), L::t("dev.nothingChosen.detail"), {}, {},
         false, {}},
        {"onChosenUnplugged", [](Bench& b) { b.host.config_.gamepad = true; }, FeatureState::waiting, Tone::warn,
         L::t("dev.absent.headline"), L::t("dev.absent.detail"), {}, {}, false, {}},
        {"bridgeError",
         [](Bench& b) {
             b.host.config_.gamepad = true;
             b.attached({device("DualSense")});
             // The bridge's own error text becomes both the detail and the alert, and the retry
             // action reconciles once.
             b.runtime->bridge->lastError = "hot-plug watch failed";
         },
         FeatureState::error, Tone::bad, L::t("dev.error.headline"), "hot-plug watch failed", "hot-plug watch failed",
         "action.retry", false, [](Bench& b) { EXPECT_EQ(b.runtime->reconciles, 1); }},
        {"partlyAcknowledged",
         [two](Bench& b) {
             b.host.config_.gamepad = true;
             b.choose(two);
             // Only the unacknowledged device, Edge, is named in the detail.
             b.attached({device("DualSense"), device("Edge", false)});
         },
         FeatureState::waiting, Tone::warn, L::t("dev.partial.headline"), L::t("dev.waiting.detail", quoted("Edge")), {},
         "action.checkLink", false,
         [](Bench& b) {
             EXPECT_EQ(b.routes.pairing, 1);
             EXPECT_EQ(b.host.linkChecks, 1);
         }},
        {"noneAcknowledged",
         [two](Bench& b) {
             b.host.config_.gamepad = true;
             b.choose(two);
             // With no device acknowledged, every product is named, in the order attached.
             b.attached({device("DualSense", false), device("Edge", false)});
         },
         FeatureState::waiting, Tone::warn, L::t("dev.waiting.headline"),
         L::t("dev.waiting.detail", quoted("DualSense") + ", " + quoted("Edge")), {}, "action.checkLink", false, {}},
        {"writesRejectedOutrankTheError",
         [](Bench& b) {
             b.host.config_.gamepad = true;
             auto d = device("DualSense");
             // Rejected outputs put the card in the live-but-blocked state even though lastError
             // is also set, so this state outranks the error.
             d.outputsRejected = 3;
             b.attached({d});
             b.runtime->bridge->lastError = "open failed";
         },
         FeatureState::live, Tone::warn, L::t("dev.blocked.headline"), L::t("dev.blocked.detail"), {},
         "dev.action.turnOff", true, turnedOff},
        {"writesForbidden",
         [](Bench& b) {
             b.host.config_.gamepad = true;
             auto d = device("DualSense");
             d.outputsForbidden = true;
             // Forbidden outputs read as blocked even when some outputs were applied.
             d.outputsApplied = 5;
             b.attached({d});
         },
         FeatureState::live, Tone::warn, L::t("dev.blocked.headline"), L::t("dev.blocked.detail"), {},
         "dev.action.turnOff", true, {}},
        {"fifthCrowdedOut",
         [](Bench& b) {
             b.host.config_.gamepad = true;
             b.choose({"0001:0001", "0001:0002", "0001:0003", "0001:0004", "0001:0005"});
             b.attached({device("A"), device("B"), device("C"), device("D")});
             // Five chosen, four attached and the fifth crowded out: the headline gives four
             // devices against the number 4, and the detail names E.
             b.runtime->bridge->available = {crowdedRow("E")};
         },
         FeatureState::live, Tone::warn, L::t("dev.crowded.headline", L::plural("devices", 4), L::number(4, 0)),
         L::t("dev.crowded.detail", "E"), {}, "dev.action.turnOff", true, {}},
        {"oneLive",
         [](Bench& b) {
             b.host.config_.gamepad = true;
             b.attached({device("DualSense")});
         },
         FeatureState::live, Tone::ok, L::t("dev.live.oneDevice"), L::t("dev.live.detail", quoted("DualSense")), {},
         "dev.action.turnOff", true, turnedOff},
        {"twoLive",
         [two](Bench& b) {
             b.host.config_.gamepad = true;
             b.choose(two);
             b.attached({device("DualSense"), device("Edge")});
         },
         FeatureState::live, Tone::ok, L::t("dev.live.headline", L::plural("devices", 2)),
         L::t("dev.live.detail", quoted("DualSense") + ", " + quoted("Edge")), {}, "dev.action.turnOff", true, {}},
    };
}

class DevicesStatusTest : public ::testing::TestWithParam<Row> {};

TEST_P(DevicesStatusTest, DerivesTheRowAndItsAction) {
    const Row& row = GetParam();
    Bench b;
    row.setup(b);
    b.feature->refresh();
    const FeatureStatus& s = b.feature->status();
    EXPECT_EQ(s.state, row.state);
    EXPECT_EQ(s.tone, row.tone);
    EXPECT_EQ(s.headline, row.headline);
    EXPECT_EQ(s.detail, row.detail);
    // This table gives the alert directly; nullopt means there must be none.
    EXPECT_EQ(s.alert, row.alert);
    EXPECT_FALSE(s.wordOverride);
    expectRowAction(s, row, b);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, DevicesStatusTest, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

TEST(DevicesFeatureTest, ChoosingStoresTheSelectionSortedAndReconciles) {
    Bench b;
    b.choose({});
    b.feature->setSelected(*DeviceIdentity::parse("054C:0DF2"), true);
    // Chosen out of order: the stored list comes back sorted.
    b.feature->setSelected(*DeviceIdentity::parse("054C:0CE6"), true);
    EXPECT_EQ(b.host.config().forwardedDevices, (std::vector<std::string>{"054C:0CE6", "054C:0DF2"}));
    EXPECT_EQ(b.runtime->config->forwardedDevices, b.host.config().forwardedDevices);
    // Each change reconciles and saves once, so two changes give two of each.
    EXPECT_EQ(b.runtime->reconciles, 2);
    EXPECT_EQ(b.host.saves, 2);
    b.feature->setSelected(*DeviceIdentity::parse("054C:0DF2"), false);
    EXPECT_EQ(b.host.config().forwardedDevices, (std::vector<std::string>{"054C:0CE6"}));

    // Switching off a controller chosen by its model alone ("054C:0CE6" from --forward) lets the
    // model-wide choice go too; a choice of another serial stays.
    b.feature->setSelected(*DeviceIdentity::parse("054C:0CE6:OTHER"), true);
    // Deselecting serial S1 of model 0CE6 removes the model-wide entry that covered it, but keeps
    // OTHER.
    b.feature->setSelected(*DeviceIdentity::parse("054C:0CE6:S1"), false);
    EXPECT_EQ(b.host.config().forwardedDevices, (std::vector<std::string>{"054C:0CE6:OTHER"}));
}

TEST(DevicesFeatureTest, SlotsLeftAndOffWithoutAConfiguredSwitch) {
    Bench b;
    // The gamepad switch is absent from the default config, and an absent switch counts as off.
    EXPECT_FALSE(b.feature->isEnabled()) << "an absent switch is off";
    b.feature->refresh();
    // With no bridge snapshot, all four slots are free.
    EXPECT_EQ(b.feature->slotsLeft(), 4) << "no snapshot";
    b.attached({device("A"), device("B"), device("C")});
    b.feature->refresh();
    // Three attached devices leave one of the four slots.
    EXPECT_EQ(b.feature->slotsLeft(), 1);
    b.attached({device("A"), device("B"), device("C"), device("D"), device("E")});
    b.feature->refresh();
    // Five attached devices give zero, not a negative count.
    EXPECT_EQ(b.feature->slotsLeft(), 0);
}

TEST(DevicesFeatureTest, ObservationIsBalancedEvenWhenTheCardNeverCloses) {
    // Declared outside the scope so the runtime outlives the feature and its count can still be
    // read after the feature is destroyed.
    auto runtime = std::make_shared<FakeRuntime>();
    {
        FakeHost host;
        DevicesFeature feature(host, FeatureEnvironment{runtime, {}, {}});
        feature.beginObservation();
        // A second begin does not raise the runtime's observer count.
        feature.beginObservation();
        EXPECT_EQ(runtime->observers, 1) << "a card shown twice observes once";
        feature.endObservation();
        EXPECT_EQ(runtime->observers, 0);
        // An extra end does not push the count below zero.
        feature.endObservation();
        EXPECT_EQ(runtime->observers, 0);
        // Observation is left open here, so the feature's destructor must end it when the scope
        // closes.
        feature.beginObservation();
    }
    EXPECT_EQ(runtime->observers, 0) << "a feature that goes while observing lets go";
}

}  // namespace
}  // namespace tessavane
