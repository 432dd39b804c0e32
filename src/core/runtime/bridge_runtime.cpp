/*
 * Owns a link's life. startLocked builds a Sender and encoder from the Config, tells the device
 * bridge and bulk channel of the new sender, starts it, starts microphone capture and starts the
 * hello and bulk timers on the timer queue; stopLocked takes these down again. lifecycleLock_
 * serialises start, stop and capture changes, while stateLock_ guards fields read from other
 * threads and is let go before a capture or sender is stopped. Capture ends and retries arrive on
 * the capture queue and are checked against retryTicket_, so a retry made stale by a stop or a
 * microphone change does nothing.
 */
#include "core/runtime/bridge_runtime.h"


#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/runtime/repeating_timer.h"
#include "crypto/crypto.h"
#include "dispatch/serial_queue.h"
#include "features/microphone/audio_capture.h"
#include "features/microphone/capture_error.h"
#include "features/microphone/voice_encoder.h"
#include "text/l.h"

namespace tessavane {

std::shared_ptr<BridgeRuntime> BridgeRuntime::create(Config config, std::filesystem::path configPath,
                                                     Options options) {
    // A default scheduler when none is given, so scheduleCaptureRetryLocked can always call it.
    if (!options.scheduleCaptureRetry) options.scheduleCaptureRetry = timerScheduler();
    // Handed out as a shared_ptr because the timers and capture callbacks hold weak_from_this(); a
    // runtime not owned by a shared_ptr would give them empty weak pointers.
    return std::shared_ptr<BridgeRuntime>(new BridgeRuntime(std::move(config), std::move(configPath),
                                                            std::move(options)));
}

BridgeRuntime::BridgeRuntime(Config config, std::filesystem::path configPath, Options options)
    : timerQueue_(std::make_shared<SerialQueue>("tessavane.runtime")),
      captureQueue_(std::make_shared<SerialQueue>("tessavane.capture")),
      configPath_(std::move(configPath)),
      options_(std::move(options)),
      // No link yet: whatever the channel sends before the first start goes nowhere.
      bulk_(BulkChannel::create([](Wire::PacketType, ByteView) {})),
      devices_(std::make_unique<DeviceWiring>(options_.devices)),
      config_(std::move(config)) {}

BridgeRuntime::~BridgeRuntime() {
    stop();
}

Config BridgeRuntime::config() const {
    std::lock_guard guard(stateLock_);
    return config_;
}

void BridgeRuntime::setConfig(Config config) {
    std::lock_guard guard(stateLock_);
    config_ = std::move(config);
}

std::shared_ptr<Sender> BridgeRuntime::sender() const {
    std::lock_guard guard(stateLock_);
    return sender_;
}

bool BridgeRuntime::microphoneDenied() const {
    std::lock_guard guard(stateLock_);
    return microphoneDenied_;
}

std::optional<std::string> BridgeRuntime::microphoneLost() const {
    std::lock_guard guard(stateLock_);
    return microphoneLost_;
}

void BridgeRuntime::print(const std::string& line) const {
    if (options_.print) {
        options_.print(line);
        return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Copies the pointer under the lock and asks outside it; a value here is also what startLocked and
// retryCapture take as a capture being present.
std::optional<std::string> BridgeRuntime::captureDeviceName() const {
    std::shared_ptr<AudioCapture> capture;
    {
        std::lock_guard guard(stateLock_);
        capture = capture_;
    }
    if (!capture) return std::nullopt;
    return capture->deviceName();
}

std::optional<std::string> BridgeRuntime::captureFormatDescription() const {
    std::shared_ptr<AudioCapture> capture;
    {
        std::lock_guard guard(stateLock_);
        capture = capture_;
    }
    if (!capture) return std::nullopt;
    return capture->inputFormatDescription();
}

void BridgeRuntime::setCaptureGain(float gain) {
    std::lock_guard guard(stateLock_);
    if (capture_) capture_->setGain(gain);
}

Sender::Snapshot BridgeRuntime::snapshot() const {
    if (auto sender = this->sender()) return sender->snapshot();
    return {};
}

// Returns the highest frame peak since the last call and resets it to 0; onFrame raises it from
// the capture thread.
float BridgeRuntime::takePeak() {
    std::lock_guard guard(peak_->lock);
    const float peak = peak_->sinceLastRead;
    peak_->sinceLastRead = 0;
    return peak;
}

void BridgeRuntime::start(WithoutMicrophone withoutMicrophone) {
    std::lock_guard life(lifecycleLock_);
    startLocked(withoutMicrophone);
}

// stopsWhenAsked is the stops_ count the caller read; for example, read 3, stop() makes it 4, and
// startAsked(3) returns false and starts nothing.
bool BridgeRuntime::startAsked(std::uint64_t stopsWhenAsked) {
    std::lock_guard life(lifecycleLock_);
    // stop() counts before it takes lifecycleLock_, so a stop still waiting for the lock already
    // makes this ask stale.
    if (stops_.load() != stopsWhenAsked) return false;
    startLocked(WithoutMicrophone::fail);
    return true;
}

bool BridgeRuntime::restartAsked(std::uint64_t stopsWhenAsked) {
    std::lock_guard life(lifecycleLock_);
    if (stops_.load() != stopsWhenAsked) return false;
    stopLocked();
    startLocked(WithoutMicrophone::fail);
    return true;
}

bool BridgeRuntime::microphoneOn() const {
    std::lock_guard guard(stateLock_);
    return microphoneOn_;
}

void BridgeRuntime::setMicrophone(bool on) {
    // Reads without lifecycleLock_; a repeated call with the same value returns at once.
    if (microphoneOn() == on) return;
    std::lock_guard life(lifecycleLock_);
    std::shared_ptr<AudioCapture> capture;
    std::shared_ptr<Sender> sender;
    {
        std::lock_guard guard(stateLock_);
        microphoneOn_ = on;
        sender = sender_;
        if (!on) {
            capture = std::move(capture_);
            microphoneLost_.reset();
        }
    }
    // A retry already scheduled finds its ticket gone.
    ++retryTicket_;
    // onFrame checks microphoneOff for each frame, so audio stops or resumes at once on the
    // running sender.
    if (sender) sender->microphoneOff = !on;
    // Switching on starts no capture here; a later start() takes the running branch of startLocked
    // and starts only the capture.
    if (capture) capture->stop();
}

void BridgeRuntime::startLocked(WithoutMicrophone withoutMicrophone) {
    // A running link with a capture is restarted in full; a running link without one gets only a
    // new capture.
    if (running()) {
        if (captureDeviceName()) {
            stopLocked();
        } else {
            // Only the microphone is missing, or switched off: the link and everything on it stay as they are.
            if (!startCaptureLocked()) return;
            ++retryTicket_;
            print("tessavane: " + L::t("runtime.mic.back", captureDeviceName().value_or("")));
            return;
        }
    }
    const Config config = this->config();

    // The key must be base64 for exactly 32 bytes; otherwise badKey is thrown before anything is
    // made.
    const auto key = crypto::base64Decode(config.psk);
    if (!key || key->size() != 32) throw ConfigError(ConfigError::Kind::badKey);
    const Endpoint endpoint = config.endpointParts();
    // Checked before the sender exists, so a bad configuration leaves nothing behind.
    config.checkEncoderNumbers();

    auto sender = Sender::create(LinkEndpoint{endpoint.host, endpoint.port}, *key, config.name, options_.sender);
    // Throws OpusError, the sender going with it.
    auto encoder = options_.makeEncoder ? options_.makeEncoder(config.bitrate, config.expectedLossPercent)
                                        : std::make_shared<VoiceEncoder>(config.bitrate, config.expectedLossPercent);
    {
        std::lock_guard guard(stateLock_);
        sender_ = sender;
        encoder_ = encoder;
        // Its first hello already says whether there is a voice to expect.
        sender->microphoneOff = !microphoneOn_;
    }
    // The device bridge and the bulk channel hear of the new link before it starts.
    devices_->reconcile(config, sender);
    attachBulk(sender, config);
    sender->start();

    try {
        startCaptureLocked();
    } catch (const CaptureError& error) {
        // Only keepLink together with noInputFormat keeps the link without a microphone; any other
        // capture failure stops everything started above and rethrows.
        if (withoutMicrophone != WithoutMicrophone::keepLink || error.kind() != CaptureError::Kind::noInputFormat) {
            stopLocked();
            throw;
        }
        // Records why and schedules capture retries while the link runs on.
        loseCaptureLocked(error.what(), L::key("runtime.mic.missing"));
    } catch (...) {
        stopLocked();
        throw;
    }

    std::weak_ptr<Sender> weakSender = sender;
    std::weak_ptr<BridgeRuntime> weakSelf = weak_from_this();
    std::weak_ptr<BulkChannel> weakBulk = bulk_;
    // sync waits, so both timers exist on the timer queue before start returns.
    timerQueue_->sync([&] {
        // Weak pointers: the timers keep neither the sender nor the runtime alive, and a gone
        // sender is skipped.
        helloTimer_ = RepeatingTimer::start(timerQueue_->context(), helloInterval, [weakSender, weakSelf] {
            if (auto sender = weakSender.lock()) sender->sendHello();
            if (auto self = weakSelf.lock()) self->devices_->tick();
        });
        bulkTimer_ = RepeatingTimer::start(timerQueue_->context(), bulkInterval, [weakBulk] {
            if (auto bulk = weakBulk.lock()) bulk->tick(bulkNow());
        });
    });
}

// Returns false when the microphone is off and true once capture runs; throws notStarted without a
// sender and encoder, and passes capture errors on.
bool BridgeRuntime::startCaptureLocked() {
    std::shared_ptr<Sender> sender;
    std::shared_ptr<VoiceEncoder> encoder;
    Config config;
    bool on = false;
    {
        std::lock_guard guard(stateLock_);
        sender = sender_;
        encoder = encoder_;
        // A copy, so the capture starts without holding stateLock_.
        config = config_;
        on = microphoneOn_;
    }
    if (!sender || !encoder) throw RuntimeError(RuntimeError::Kind::notStarted);
    if (!on) return false;
    {
        std::lock_guard guard(stateLock_);
        // Cleared before each attempt and set again below only on permissionDenied.
        microphoneDenied_ = false;
    }

    // The handler keeps this start's sender and encoder, so a capture that outlives
    // a stop still sends through the link it was started for; it does not keep the
    // runtime, which is never dropped on the capture thread.
    auto handler = [peak = peak_, sender, encoder](const float* samples, float framePeak) {
        onFrame(*peak, *sender, *encoder, samples, framePeak);
    };
    auto capture = options_.audio
                       ? std::make_shared<AudioCapture>(options_.audio, float(config.gain), std::move(handler))
                       : std::make_shared<AudioCapture>(float(config.gain), std::move(handler));
    // The end is heard on the sound system's thread, which must not wait for
    // the runtime: the news goes to the capture queue.
    capture->setOnEnded([queue = std::weak_ptr<SerialQueue>(captureQueue_), self = weak_from_this(),
                         ended = std::weak_ptr<AudioCapture>(capture)](const CaptureError& why) {
        if (auto q = queue.lock())
            q->post([self, ended, why = std::string(why.what())] {
                if (auto runtime = self.lock()) runtime->captureEnded(ended, why);
            });
    });
    try {
        // capture_ is assigned only after a successful start, so a failed start leaves it as it
        // was.
        capture->start(config.inputDevice);
    } catch (const CaptureError& error) {
        if (error.kind() == CaptureError::Kind::permissionDenied) {
            std::lock_guard guard(stateLock_);
            microphoneDenied_ = true;
        }
        throw;
    }
    std::lock_guard guard(stateLock_);
    capture_ = std::move(capture);
    microphoneLost_.reset();
    return true;
}

void BridgeRuntime::restartCapture() {
    std::lock_guard life(lifecycleLock_);
    if (!running()) throw RuntimeError(RuntimeError::Kind::notStarted);
    if (!microphoneOn()) return;
    std::shared_ptr<AudioCapture> old;
    {
        std::lock_guard guard(stateLock_);
        old = std::move(capture_);
    }
    if (old) old->stop();
    old.reset();
    // Makes any retry already scheduled stale before the new attempt.
    ++retryTicket_;
    try {
        startCaptureLocked();
    } catch (const CaptureError& error) {
        // A failure both schedules retries and reaches the caller.
        loseCaptureLocked(error.what(), L::key("runtime.mic.missing"));
        throw;
    }
}

void BridgeRuntime::loseCaptureLocked(const std::string& why, std::string_view lineKey) {
    {
        std::lock_guard guard(stateLock_);
        microphoneLost_ = why;
    }
    print("tessavane: " + L::t(lineKey, why));
    // The back-off starts again from captureRetryFirst each time capture is lost.
    retryWait_ = options_.captureRetryFirst;
    scheduleCaptureRetryLocked();
}

void BridgeRuntime::scheduleCaptureRetryLocked() {
    // Each schedule takes a new ticket, so only the latest scheduled retry can act.
    const auto ticket = ++retryTicket_;
    options_.scheduleCaptureRetry(captureQueue_->context(), retryWait_, [self = weak_from_this(), ticket] {
        if (auto runtime = self.lock()) runtime->retryCapture(ticket);
    });
}

void BridgeRuntime::captureEnded(const std::weak_ptr<AudioCapture>& ended, const std::string& why) {
    std::lock_guard life(lifecycleLock_);
    std::shared_ptr<AudioCapture> capture = ended.lock();
    {
        std::lock_guard guard(stateLock_);
        // Already replaced or stopped: whoever did that is in charge now.
        if (!capture || capture != capture_ || !sender_) return;
        capture_.reset();
    }
    // Stopped after stateLock_ is let go.
    capture->stop();
    capture.reset();
    loseCaptureLocked(why, L::key("runtime.mic.lost"));
}

void BridgeRuntime::retryCapture(std::uint64_t ticket) {
    std::lock_guard life(lifecycleLock_);
    // A stale ticket, a stopped link or a capture already present means there is nothing to do.
    if (ticket != retryTicket_ || !running() || captureDeviceName()) return;
    try {
        if (!startCaptureLocked()) return;
    } catch (const std::exception& error) {
        {
            std::lock_guard guard(stateLock_);
            microphoneLost_ = error.what();
        }
        // For example, with a first wait of 500 ms and a longest of 8 s, failed retries wait 500,
        // 1000, 2000, 4000, 8000 and then 8000 ms.
        retryWait_ = std::min(retryWait_ * 2, options_.captureRetryLongest);
        scheduleCaptureRetryLocked();
        return;
    }
    // Success makes any other scheduled retry stale.
    ++retryTicket_;
    print("tessavane: " + L::t("runtime.mic.back", captureDeviceName().value_or("")));
}

void BridgeRuntime::onFrame(PeakMeter& meter, Sender& sender, VoiceEncoder& encoder, const float* samples,
                            float peak) {
    // Runs on the capture thread; the peak is metered even while muted or off, and non-finite
    // peaks are ignored.
    if (std::isfinite(peak)) {
        std::lock_guard guard(meter.lock);
        if (peak > meter.sinceLastRead) meter.sinceLastRead = peak;
    }
    if (sender.muted.load(std::memory_order_relaxed) || sender.microphoneOff.load(std::memory_order_relaxed)) return;
    try {
        const Bytes packet = encoder.encode(samples);
        sender.sendAudio(packet);
    } catch (const OpusError&) {
        // One lost frame; the next one starts clean.
    }
}

// The bulk channel's output goes to this sender through a weak pointer, so its packets are dropped
// once the sender is gone.
void BridgeRuntime::attachBulk(const std::shared_ptr<Sender>& sender, const Config& config) {
    std::weak_ptr<Sender> weakSender = sender;
    bulk_->rebind([weakSender](Wire::PacketType type, ByteView payload) {
        if (auto sender = weakSender.lock()) sender->sendPacket(type, payload);
    });
    bulk_->setRelayInPath([weakSender] {
        auto sender = weakSender.lock();
        return sender && sender->throughRelay();
    });
    std::optional<double> sendRate;
    // No configured send rate passes an empty value to ceilingFromSendRate.
    if (config.sendRate) sendRate = double(*config.sendRate);
    bulk_->setStoredCeiling(BulkChannel::ceilingFromSendRate(sendRate));

    std::weak_ptr<BulkChannel> weakBulk = bulk_;
    // Incoming bulk packets on the sender go to the bulk channel, stamped with bulkNow().
    sender->setOnBulkPacket([weakBulk](Wire::PacketType type, const Bytes& payload) {
        if (auto bulk = weakBulk.lock()) bulk->handle(type, payload, bulkNow());
    });
}

void BridgeRuntime::stop() {
    // Counted before the lock, so an asked start queued behind this stop sees the new count.
    ++stops_;
    std::lock_guard life(lifecycleLock_);
    stopLocked();
}

// Order: stale retries first, then the timers so no tick reaches a stopping sender, then bulk,
// capture and devices, and the sender last.
void BridgeRuntime::stopLocked() {
    ++retryTicket_;
    timerQueue_->sync([this] {
        if (helloTimer_) helloTimer_->cancel();
        if (bulkTimer_) bulkTimer_->cancel();
        helloTimer_.reset();
        bulkTimer_.reset();
    });
    bulk_->reset();

    std::shared_ptr<AudioCapture> capture;
    {
        std::lock_guard guard(stateLock_);
        capture = std::move(capture_);
        microphoneLost_.reset();
    }
    if (capture) capture->stop();
    capture.reset();

    devices_->releaseAll();

    std::shared_ptr<Sender> sender;
    {
        std::lock_guard guard(stateLock_);
        sender = std::move(sender_);
        encoder_.reset();
    }
    if (sender) sender->stop();

    // sender() is now empty, so the device bridge is reconciled with no link.
    reconcileDevices();
}

void BridgeRuntime::reconcileDevices() { devices_->reconcile(config(), sender()); }

void BridgeRuntime::beginDeviceObservation() { devices_->beginObservation(config(), sender()); }

void BridgeRuntime::endDeviceObservation() { devices_->endObservation(config(), sender()); }

}  // namespace tessavane
