#pragma once

// Owns the streaming pipeline for one configuration: the link sender, the
// voice encoder and the microphone capture for each start, the bulk channel
// for its whole life, and the timers that drive them. Start, stop and capture
// restarts may come from any threads: they run one at a time, so the runtime is
// always either fully running or fully stopped. The rest may be read from anywhere.
//
// A capture that ends by itself (microphone unplugged, sound server gone) is
// dropped and tried again with back-off while the link, the devices and the
// bulk transfers go on; microphoneLost() says why while it is missing.
//
// The microphone switch (setMicrophone) is the one gate of every capture: while
// it is off nothing is captured and no voice goes out, and the link still runs
// for the devices, the clipboard and the files, its hellos saying "muted".

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
    // Log lines, "tessavane: " included; default: standard output.
    std::function<void(const std::string&)> print;
    // A missing microphone is tried again after the first wait, each wait
    // twice the one before, up to the longest.
    std::chrono::milliseconds captureRetryFirst{2000};
    std::chrono::milliseconds captureRetryLongest{30000};
    Scheduler scheduleCaptureRetry;  // default: an asio timer
};

class BridgeRuntime : public std::enable_shared_from_this<BridgeRuntime> {
public:
    using Options = BridgeRuntimeOptions;

    static constexpr std::chrono::seconds helloInterval{1};
    static constexpr std::chrono::milliseconds bulkInterval{20};

    // What start() does when there is no microphone at all (capture error
    // noInputFormat): fail like any other capture error, or keep the link
    // running and keep looking for one.
    enum class WithoutMicrophone { fail, keepLink };

    static std::shared_ptr<BridgeRuntime> create(Config config, std::filesystem::path configPath,
                                                 Options options = {});
    ~BridgeRuntime();
    BridgeRuntime(const BridgeRuntime&) = delete;
    BridgeRuntime& operator=(const BridgeRuntime&) = delete;

    // Builds a sender and an encoder from the current configuration, starts the
    // link, the microphone and the timers. Throws ConfigError (badKey,
    // missingTarget) and OpusError before anything runs; a CaptureError after
    // the link has started, having taken everything down again.
    // On a running runtime whose microphone is missing it only tries a new
    // capture at once, changing nothing else; if that fails it throws the
    // CaptureError and the runtime goes on running and looking.
    // With the microphone switched off it starts the link alone, and on a
    // running link it does nothing.
    void start(WithoutMicrophone withoutMicrophone = WithoutMicrophone::fail);
    // Takes everything down; safe when not started.
    void stop();
    // How many times stop() has been called. A start asked for on one thread
    // and run later on another takes this number when asked: startAsked() and
    // restartAsked() do nothing (and answer false) once a stop came in between.
    std::uint64_t stops() const { return stops_.load(); }
    bool startAsked(std::uint64_t stopsWhenAsked);
    // stop() and start() in one step.
    bool restartAsked(std::uint64_t stopsWhenAsked);
    // A new capture with the current configuration, for a changed input
    // device or its settings. Throws RuntimeError(notStarted), or CaptureError,
    // after which the runtime keeps running and looking for the microphone.
    // Nothing while the microphone is switched off.
    void restartCapture();

    // Off: the capture stops at once (before this returns), none is started
    // until it is on again, and the link's hellos carry the muted flag. On:
    // the next start() starts a capture. On when the runtime is made.
    void setMicrophone(bool on);
    bool microphoneOn() const;

    // The link's statistics; all zeros and nothing when not started.
    Sender::Snapshot snapshot() const;
    // The largest frame peak since the last call, then 0.
    float takePeak();

    std::shared_ptr<Sender> sender() const;
    bool running() const { return sender() != nullptr; }
    // The last capture start failed for want of permission to record.
    bool microphoneDenied() const;
    // While running without a capture: why (the capture error's text), as the
    // runtime keeps trying. Nothing while capturing or stopped.
    std::optional<std::string> microphoneLost() const;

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

    // With lifecycleLock_ held.
    void startLocked(WithoutMicrophone withoutMicrophone);
    void stopLocked();
    // False, having started nothing, while the microphone is switched off.
    bool startCaptureLocked();
    // A capture that was running is missing from now on: say so and look for it.
    void loseCaptureLocked(const std::string& why, std::string_view lineKey);
    void scheduleCaptureRetryLocked();
    // On captureQueue_.
    void captureEnded(const std::weak_ptr<AudioCapture>& ended, const std::string& why);
    void retryCapture(std::uint64_t ticket);
    void print(const std::string& line) const;

    struct PeakMeter {
        std::mutex lock;
        float sinceLastRead = 0;
    };
    // On the capture thread, once per frame.
    static void onFrame(PeakMeter& meter, Sender& sender, VoiceEncoder& encoder, const float* samples, float peak);
    void attachBulk(const std::shared_ptr<Sender>& sender, const Config& config);


    // Declared first so that it outlives the timers that run on it.
    std::shared_ptr<SerialQueue> timerQueue_;
    // Hears of ended captures and tries new ones, which may wait on the sound
    // server, so the link's timers never wait for it.
    std::shared_ptr<SerialQueue> captureQueue_;
    const std::filesystem::path configPath_;
    const Options options_;
    const std::shared_ptr<BulkChannel> bulk_;
    const std::unique_ptr<DeviceWiring> devices_;

    // Held for the whole of a start, a stop or a capture restart. Never taken
    // on timerQueue_, so the work under it may wait for that queue.
    std::mutex lifecycleLock_;
    // Under lifecycleLock_. Each scheduled retry carries a ticket; any other
    // change to the capture takes a new one, so a stale retry does nothing.
    std::uint64_t retryTicket_ = 0;
    std::chrono::milliseconds retryWait_{0};
    // Counted before the stop waits for lifecycleLock_, so a start already
    // waiting for the lock sees it.
    std::atomic<std::uint64_t> stops_{0};

    // Short reads and writes only; nothing is started, stopped or sent under it.
    mutable std::mutex stateLock_;
    Config config_;
    std::shared_ptr<Sender> sender_;
    std::shared_ptr<VoiceEncoder> encoder_;
    std::shared_ptr<AudioCapture> capture_;
    bool microphoneDenied_ = false;
    std::optional<std::string> microphoneLost_;
    bool microphoneOn_ = true;

    // Queue only.
    std::shared_ptr<RepeatingTimer> helloTimer_;
    std::shared_ptr<RepeatingTimer> bulkTimer_;

    const std::shared_ptr<PeakMeter> peak_ = std::make_shared<PeakMeter>();
};

}  // namespace tessavane
