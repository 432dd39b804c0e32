#pragma once

// A stand-in application model and runtime for the feature cards: the host
// records what it was asked, the runtime reports what a test sets.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "bulk/bulk_channel.h"
#include "features/feature_runtime/feature_runtime.h"
#include "shell/feature/feature_host.h"

namespace tessavane::testing {

// A base64 key of 32 bytes.
inline const std::string kGoodKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

inline Config pairedConfig() {
    Config config;
    config.target = "127.0.0.1:47702";
    config.psk = kGoodKey;
    return config;
}

class FakeHost : public FeatureHost {
public:
    explicit FakeHost(Config c = pairedConfig()) : config_(std::move(c)) {}

    std::shared_ptr<BridgeRuntime> runtime() const override { return nullptr; }
    const Config& config() const override { return config_; }
    void setConfig(Config config) override { config_ = std::move(config); }
    void saveSoon() override { ++saves; }
    void startPipeline() override { ++pipelineStarts; }
    void tick() override { ++ticks; }
    void runLinkCheck() override { ++linkChecks; }

    Config config_;
    int saves = 0;
    int pipelineStarts = 0;
    int ticks = 0;
    int linkChecks = 0;
};

class FakeRuntime : public FeatureRuntime {
public:
    bool capturing() const override { return device.has_value(); }
    // Up while capturing, or when the test says so (the microphone switched off).
    bool linkUp() const override { return up || device.has_value(); }
    std::optional<std::string> captureDeviceName() const override { return device; }
    float takePeak() override { return std::exchange(peak, 0.0f); }
    Sender::Snapshot snapshot() const override { return link; }
    std::optional<bool> muted() const override { return mute; }
    void toggleMute() override {
        if (mute) mute = !*mute;
    }
    bool microphoneDenied() const override { return denied; }
    void stopMicrophone() override {
        ++stops;
        device.reset();
    }
    std::optional<DeviceBridge::Status> devices() const override { return bridge; }
    void reconcileDevices() override { ++reconciles; }
    void beginDeviceObservation() override { ++observers; }
    void endDeviceObservation() override { --observers; }
    void setConfig(Config c) override { config = std::move(c); }
    std::shared_ptr<BulkChannel> bulk() const override { return channel; }

    std::optional<std::string> device;
    bool up = false;
    float peak = 0;
    Sender::Snapshot link;
    std::optional<bool> mute;
    bool denied = false;
    std::optional<DeviceBridge::Status> bridge;
    std::optional<Config> config;
    std::shared_ptr<BulkChannel> channel = BulkChannel::create();
    int stops = 0;
    int reconciles = 0;
    int observers = 0;
};

// A clock the test moves by hand.
struct ManualClock {
    FeatureEnvironment::Clock::time_point now = FeatureEnvironment::Clock::time_point(std::chrono::hours(1000));
    std::function<FeatureEnvironment::Clock::time_point()> reader() {
        return [this] { return now; };
    }
};

// Where a status's action led, counted.
struct RouteLog {
    int pairing = 0;
    int privacy = 0;
    bool privacyOpens = true;  // what the privacy route answers
    FeatureRoutes routes() {
        return {[this] { ++pairing; },
                [this] {
                    ++privacy;
                    return privacyOpens;
                }};
    }
};

}  // namespace tessavane::testing
