#pragma once

// What the four features read from and ask of the bridge runtime, in one
// place, so each feature's status can be worked out from a stand-in runtime.
// LiveFeatureRuntime is the real one, over the host's BridgeRuntime.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bulk/bulk_types.h"
#include "core/config/config.h"
#include "core/link/sender.h"
#include "features/devices/bridge/device_bridge.h"
#include "shell/feature/feature_status.h"

namespace tessavane {

class BridgeRuntime;
class BulkChannel;

class FeatureRuntime {
public:
    virtual ~FeatureRuntime() = default;

    // The microphone is capturing.
    virtual bool capturing() const = 0;
    // The link to the PC runs (with or without the microphone).
    virtual bool linkUp() const = 0;
    virtual std::optional<std::string> captureDeviceName() const = 0;
    // The largest peak since the last read, then 0.
    virtual float takePeak() = 0;
    virtual Sender::Snapshot snapshot() const = 0;
    // The sender's mute flag; nothing without a sender.
    virtual std::optional<bool> muted() const = 0;
    // Flips the mute flag of the sender, if there is one.
    virtual void toggleMute() = 0;
    virtual bool microphoneDenied() const = 0;
    // The microphone is switched off: its capture ends, the link goes on for the others.
    virtual void stopMicrophone() = 0;

    // The device bridge's snapshot; nothing when the runtime has no bridge.
    virtual std::optional<DeviceBridge::Status> devices() const = 0;
    virtual void reconcileDevices() = 0;
    virtual void beginDeviceObservation() = 0;
    virtual void endDeviceObservation() = 0;

    virtual void setConfig(Config config) = 0;
    virtual std::shared_ptr<BulkChannel> bulk() const = 0;
};

class FeatureHost;

// Sets one feature switch of the configuration: the host keeps it (saved soon) and the
// runtime takes the new configuration.
void writeFeatureSwitch(FeatureHost& host, FeatureRuntime& runtime, std::optional<bool> Config::*feature, bool on);

// The host's runtime, looked up on every call.
class LiveFeatureRuntime final : public FeatureRuntime {
public:
    explicit LiveFeatureRuntime(std::function<std::shared_ptr<BridgeRuntime>()> runtime);

    bool capturing() const override;
    bool linkUp() const override;
    std::optional<std::string> captureDeviceName() const override;
    float takePeak() override;
    Sender::Snapshot snapshot() const override;
    std::optional<bool> muted() const override;
    void toggleMute() override;
    bool microphoneDenied() const override;
    void stopMicrophone() override;
    std::optional<DeviceBridge::Status> devices() const override;
    void reconcileDevices() override;
    void beginDeviceObservation() override;
    void endDeviceObservation() override;
    void setConfig(Config config) override;
    std::shared_ptr<BulkChannel> bulk() const override;

private:
    std::function<std::shared_ptr<BridgeRuntime>()> runtime_;
};

// A status with these four parts; no alert, word or action yet.
FeatureStatus makeStatus(FeatureState state, Tone tone, std::string headline, std::string detail = {});

// A target is set and the key is base64 of exactly 32 bytes.
bool isPaired(const Config& config);

// Where a feature's actions lead outside the feature; the application fills
// them in. An empty one does nothing.
struct FeatureRoutes {
    std::function<void()> openPairing;
    // False when this desktop has nowhere to open.
    std::function<bool()> openMicrophonePrivacy;
};

// The actions several features offer. Each does nothing once `alive` (the
// feature's own token) is gone.
// "Set up": the pairing window.
FeatureAction setUpAction(std::weak_ptr<void> alive, FeatureRoutes routes);
// "Check the link": the pairing window, and a link check run by the host.
FeatureAction checkLinkAction(std::weak_ptr<void> alive, FeatureHost& host, FeatureRoutes routes);

// How much of a transfer has gone across, as a whole percentage.
std::string transferShareText(const BulkProgress& flight);

// What a feature is made with besides its host.
struct FeatureEnvironment {
    using Clock = std::chrono::system_clock;

    // The runtime as the feature uses it; nothing: the host's runtime.
    std::shared_ptr<FeatureRuntime> runtime;
    FeatureRoutes routes;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

}  // namespace tessavane
