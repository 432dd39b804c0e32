#pragma once

// Owns the streaming pipeline for one configuration: the link sender, the
// voice encoder and the microphone capture for each start, the bulk channel
// for its whole life, and the timers that drive them. Start and stop from one
// thread at a time; the rest may be read from anywhere.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bulk/bulk_channel.h"
#include "core/config/config.h"
#include "core/link/sender.h"
#include "core/runtime/runtime_error.h"
#include "features/devices/bridge/device_wiring.h"
#include "platform/audio.h"

namespace tessavane {

class AudioCapture;
class RepeatingTimer;
class SerialQueue;
class VoiceEncoder;

struct BridgeRuntimeOptions {
    std::shared_ptr<platform::AudioSystem> audio;  // default: the platform's sound system
    SenderOptions sender;                          // for every sender the runtime builds
    DeviceBridgeOptions devices;                   // for the device bridge, whenever one is made
    // Makes each start's encoder from the bitrate and expected loss; default: a VoiceEncoder.
    std::function<std::shared_ptr<VoiceEncoder>(std::int64_t bitrate, std::int64_t expectedLossPercent)> makeEncoder;
};

class BridgeRuntime : public std::enable_shared_from_this<BridgeRuntime> {
public:
    using Options = BridgeRuntimeOptions;

    static constexpr std::chrono::seconds helloInterval{1};
    static constexpr std::chrono::milliseconds bulkInterval{20};

    static std::shared_ptr<BridgeRuntime> create(Config config, std::filesystem::path configPath,
                                                 Options options = {});
    ~BridgeRuntime();
    BridgeRuntime(const BridgeRuntime&) = delete;
    BridgeRuntime& operator=(const BridgeRuntime&) = delete;

    // Builds a sender and an encoder from the current configuration, starts the
    // link, the microphone and the timers. Throws ConfigError (badKey,
    // missingTarget) and OpusError before anything runs; a CaptureError after
    // the link has started, having taken everything down again.
    void start();
    // Takes everything down; safe when not started.
    void stop();
    // A new capture with the current configuration, for a changed input
    // device or its settings. Throws RuntimeError(notStarted) or CaptureError.
    void restartCapture();

    // The link's statistics; all zeros and nothing when not started.
    Sender::Snapshot snapshot() const;
    // The largest frame peak since the last call, then 0.
    float takePeak();

    std::shared_ptr<Sender> sender() const;
    bool running() const { return sender() != nullptr; }
    // The last capture start failed for want of permission to record.
    bool microphoneDenied() const;

    // The current capture's device and format; nothing while none runs.
    std::optional<std::string> captureDeviceName() const;
    std::optional<std::string> captureFormatDescription() const;
    // Applies to the running capture; the next start reads config().gain.
    void setCaptureGain(float gain);

    const std::shared_ptr<BulkChannel>& bulk() const { return bulk_; }

    // The device bridge, when one exists: while forwarding is on with a link,
    // or while something observes devices.
    std::shared_ptr<DeviceBridge> devices() const { return devices_->devices(); }
    // Brings the device bridge in line with the configuration, the link and
    // the observers; for after a change of the forwarding switch or selection.
    void reconcileDevices();
    // An observer keeps the bridge, and so the watching of devices, alive
    // even when nothing is forwarded or the runtime is stopped.
    void beginDeviceObservation();
    void endDeviceObservation();
    const std::filesystem::path& configPath() const { return configPath_; }
    Config config() const;
    // Taken by the next start (and by restartCapture()).
    void setConfig(Config config);

private:
    BridgeRuntime(Config config, std::filesystem::path configPath, Options options);

    void startCapture();
    struct PeakMeter {
        std::mutex lock;
        float sinceLastRead = 0;
    };
    // On the capture thread, once per frame.
    static void onFrame(PeakMeter& meter, Sender& sender, VoiceEncoder& encoder, const float* samples, float peak);
    void attachBulk(const std::shared_ptr<Sender>& sender, const Config& config);


    // Declared first so that it outlives the timers that run on it.
    std::shared_ptr<SerialQueue> timerQueue_;
    const std::filesystem::path configPath_;
    const Options options_;
    const std::shared_ptr<BulkChannel> bulk_;
    const std::unique_ptr<DeviceWiring> devices_;

    // Short reads and writes only; nothing is started, stopped or sent under it.
    mutable std::mutex stateLock_;
    Config config_;
    std::shared_ptr<Sender> sender_;
    std::shared_ptr<VoiceEncoder> encoder_;
    std::shared_ptr<AudioCapture> capture_;
    bool microphoneDenied_ = false;

    // Queue only.
    std::shared_ptr<RepeatingTimer> helloTimer_;
    std::shared_ptr<RepeatingTimer> bulkTimer_;

    const std::shared_ptr<PeakMeter> peak_ = std::make_shared<PeakMeter>();
};

}  // namespace tessavane
