// The controllers card on the real runtime: fake HID controllers (no real
// ones can be plugged in here), a real link and the test peer's receiver on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/runtime/bridge_runtime.h"
#include "crypto/crypto.h"
#include "features/devices/bridge/device_haptics.h"
#include "features/devices/feature/devices_feature.h"
#include "platform/fake/fake_hid.h"
#include "platform/fake_audio/fake_audio_system.h"
#include "receiver.h"
#include "text/l.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using test_peer::Receiver;

// Gives the feature only the runtime and an in-memory config. Saving, the pipeline, ticks and link
// checks do nothing, so only the runtime's own work changes the status.
class Host : public FeatureHost {
public:
    Host(std::shared_ptr<BridgeRuntime> r, Config c) : runtime_(std::move(r)), config_(std::move(c)) {}
    std::shared_ptr<BridgeRuntime> runtime() const override { return runtime_; }
    const Config& config() const override { return config_; }
    void setConfig(Config c) override { config_ = std::move(c); }
    void saveSoon() override {}
    void startPipeline() override {}
    void tick() override {}
    void runLinkCheck() override {}

private:
    std::shared_ptr<BridgeRuntime> runtime_;
    Config config_;
};

template <class F>
bool until(DevicesFeature& feature, F done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        feature.refresh();
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    feature.refresh();
    return done();
}

TEST(DevicesFeatureLive, ChosenControllersAreForwardedCrowdedAndDetached) {
    L::select(AppLanguage::en);
    const Bytes key = crypto::randomBytes(32);
    Receiver::Settings settings;
    settings.key = key;
    Receiver receiver(settings);
    std::string error;
    auto port = receiver.start(&error);
    ASSERT_TRUE(port) << error;

    auto hid = std::make_shared<FakeHIDPlatform>();
    // Five DualSenses that differ only in registry id, location and serial S1 to S5. The serials
    // let pad(i) name each one as a DeviceIdentity.
    for (int i = 1; i <= 5; ++i) hid->add(FakeHIDDevice::dualSense(std::uint64_t(i), 0x100 + i, 0, "S" + std::to_string(i)));
    Config config;
    config.target = "127.0.0.1:" + std::to_string(*port);
    config.psk = crypto::base64Encode(key);
    config.gamepad = true;
    // An empty forwarded list starts with no controller chosen.
    config.forwardedDevices = std::vector<std::string>{};
    BridgeRuntime::Options options;
    options.audio = std::make_shared<platform::FakeAudioSystem>();
    options.devices.platform = hid;
    options.devices.makeHaptics = hapticPlayerFactory(nullptr);
    // The runtime's printed lines are discarded.
    options.devices.print = [](const std::string&) {};
    auto runtime = BridgeRuntime::create(config, "/nonexistent/config.json", options);
    runtime->start();
    {
        Host host(runtime, config);
        DevicesFeature devices(host, FeatureEnvironment{});
        devices.refresh();
        EXPECT_EQ(devices.status().headline, L::t("dev.nothingChosen.headline"));

        auto pad = [](int i) { return DeviceIdentity::make(0x054C, 0x0CE6, "S" + std::to_string(i)); };
        devices.setSelected(pad(1), true);
        ASSERT_TRUE(until(devices, [&] { return devices.status().tone == Tone::ok; }))
            << devices.status().headline << " / " << devices.status().detail;
        EXPECT_EQ(devices.status().headline, L::t("dev.live.oneDevice"));
        // One forwarded pad leaves 3 slots. Choosing all five fills the four slots, crowds the
        // fifth out and turns the tone to warn.
        EXPECT_EQ(devices.slotsLeft(), 3);

        for (int i = 2; i <= 5; ++i) devices.setSelected(pad(i), true);
        ASSERT_TRUE(until(devices, [&] { return devices.status().headline.starts_with("4 controllers on the PC"); }))
            << devices.status().headline;
        EXPECT_EQ(devices.status().tone, Tone::warn) << "the fifth is crowded out";
        EXPECT_EQ(devices.slotsLeft(), 0);

        auto detaches = [&] {
            std::size_t n = 0;
            // Counts the detach packets the receiver has seen. Each comparison adds 0 or 1.
            for (const auto& s : receiver.seen()) n += s.header.type == Wire::PacketType::deviceDetach;
            return n;
        };
        const std::size_t before = detaches();
        devices.setSelected(pad(1), false);
        devices.setSelected(pad(2), false);
        // The crowded-out fifth takes a freed slot and waits a round trip for the PC's acknowledgement.
        auto acknowledged = [&] {
            for (const auto& d : devices.bridge()->devices)
                if (!d.attachAcknowledged) return false;
            return true;
        };
        // Un-choosing two pads must send at least two detaches. The crowded-out fifth then joins
        // the remaining two, for three devices, and each must be acknowledged by the PC.
        ASSERT_TRUE(until(devices, [&] { return detaches() >= before + 2 && devices.bridge() &&
                                                devices.bridge()->devices.size() == 3 && acknowledged(); }))
            << "un-choosing detaches on the PC";
        // Three forwarded pads out of four leave one slot, and the tone returns to ok.
        EXPECT_EQ(devices.slotsLeft(), 1);
        EXPECT_EQ(devices.status().tone, Tone::ok);
    }
    runtime->stop();
    receiver.stop();
}

}  // namespace
}  // namespace tessavane
