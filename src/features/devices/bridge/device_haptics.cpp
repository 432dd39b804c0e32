#include "features/devices/bridge/device_haptics.h"

namespace tessavane {
namespace {

class PlayerHaptics final : public DeviceHaptics {
public:
    template <class... A>
    explicit PlayerHaptics(A&&... args) : player_(std::forward<A>(args)...) {}

    bool play(const Wire::Haptics::Block& block) override { return player_.play(block); }
    void stop() override { player_.stop(); }
    Status status() const override { return player_.status(); }
    bool isPlaying() const override { return player_.isPlaying(); }
    std::optional<Clock::time_point> lastBlockAt() const override { return player_.lastBlockAt(); }

private:
    HapticPlayer player_;
};

// Where no sound system serves haptics, no controller has a sound card to find.
class NoHapticOutputs final : public platform::HapticOutputSystem {
public:
    // With an empty sink list a player has no sound card to match, and any open attempt throws a
    // failure instead.
    std::vector<platform::HapticSink> sinks() override { return {}; }
    std::unique_ptr<platform::HapticStream> open(const platform::HapticSink&, int, platform::HapticRenderer&) override {
        throw platform::HapticOutputError(platform::HapticOutputError::Kind::failed, "open", 0, "no haptic outputs");
    }
};

}  // namespace

DeviceHapticsFactory hapticPlayerFactory(std::shared_ptr<platform::HapticOutputSystem> audio) {
    if (!audio) audio = std::make_shared<NoHapticOutputs>();
    return [audio](const HIDDevice& device) -> std::shared_ptr<DeviceHaptics> {
        return std::make_shared<PlayerHaptics>(audio, int(device.vendorID()), int(device.productID()),
                                               device.locationID(), device.properties().usbDevicePath);
    };
}

}  // namespace tessavane
