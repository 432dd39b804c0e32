#pragma once

// Plays the PC's haptic blocks for one controller into the last two channels
// of its sound card. A small ring smooths the network's jitter: output stays
// silent until 20 ms are buffered, a backlog beyond 100 ms loses its oldest
// frames, and a short run of missing blocks is filled with silence so the
// effects keep their timing.
//
// play() and stop() come from one owner thread at a time; render() runs on
// the output's thread. The ring is shared only under `ring_` and the counters
// only under `counters_`; render never holds both and never allocates.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/wire/haptics.h"
#include "features/devices/haptics/unfair_lock.h"
#include "platform/haptic_output.h"

namespace tessavane {

class HapticPlayer final : private platform::HapticRenderer {
public:
    using Clock = std::chrono::steady_clock;
    // The time the retry interval and lastBlockAt() are measured on.
    using Now = std::function<Clock::time_point()>;

    static constexpr int kRingFrames = 16384;            // 341 ms
    static constexpr int kStartThreshold = 960;          // 20 ms
    static constexpr int kHighWaterMark = 4800;          // 100 ms
    static constexpr int kFramesPerMissingBlock = 240;   // 5 ms
    static constexpr std::uint32_t kMaxFilledGap = 4;
    // After a failed start, blocks are dropped without asking the sound
    // system again for this long: a controller whose card is not there
    // would otherwise be looked for with every block, 200 times a second.
    static constexpr std::chrono::milliseconds kRetryInterval{1000};

    struct Status {
        std::optional<std::string> deviceName;
        bool playing = false;
        std::uint64_t blocksPlayed = 0;
        std::uint64_t blocksLost = 0;
        std::uint64_t underruns = 0;
        std::uint64_t blocksDropped = 0;
        std::optional<std::string> lastError;
    };

    // The sound card found for a controller.
    struct Output {
        std::string deviceID;
        std::string name;
        int channels = 0;
    };

    // usbDevicePath is where the controller's USB device sits
    // (HIDProperties::usbDevicePath); with several controllers of one model it
    // picks the right sound card.
    HapticPlayer(std::shared_ptr<platform::HapticOutputSystem> audio, int vendorID, int productID,
                 std::int64_t locationID, std::optional<std::string> usbDevicePath = std::nullopt,
                 std::chrono::milliseconds retryInterval = kRetryInterval, Now now = Clock::now);
    ~HapticPlayer();
    HapticPlayer(const HapticPlayer&) = delete;
    HapticPlayer& operator=(const HapticPlayer&) = delete;

    // True when this block started the output (the owner then unmutes the controller).
    bool play(const Wire::Haptics::Block& block);
    // Stops the output and forgets the buffered frames and the numbering; the counters stay.
    void stop();
    Status status() const;

    // For the owner's silence rule.
    bool isPlaying() const;
    std::optional<Clock::time_point> lastBlockAt() const;

    int vendorID() const { return vendorID_; }
    int productID() const { return productID_; }
    std::int64_t locationID() const { return locationID_; }

    // The controller's sound card: the first output of its vendor and product
    // with at least two channels that sits at usbDevicePath, else the first
    // of them anywhere. None when there is none or the sound system cannot be asked.
    static std::optional<Output> find(platform::HapticOutputSystem& audio, int vendorID, int productID,
                                      const std::optional<std::string>& usbDevicePath);

private:
    bool start();
    void fillGap(std::uint32_t index);
    bool push(float left, float right);  // with ring_ held
    void render(float* interleaved, std::size_t frames, int channels) noexcept override;
    void closeStream();
    void resetRing();
    static const platform::HapticSink* match(const std::vector<platform::HapticSink>& sinks, int vendorID,
                                             int productID, const std::optional<std::string>& usbDevicePath);
    void setError(std::optional<std::string> error);

    const std::shared_ptr<platform::HapticOutputSystem> audio_;
    const int vendorID_;
    const int productID_;
    const std::int64_t locationID_;
    const std::optional<std::string> usbDevicePath_;
    const std::chrono::milliseconds retryInterval_;
    const Now now_;

    // The ring: left and right interleaved.
    mutable UnfairLock ring_;
    std::unique_ptr<float[]> samples_;
    int readIndex_ = 0;
    int writeIndex_ = 0;
    int buffered_ = 0;
    bool filling_ = true;
    bool warmedUp_ = false;

    // Written by the owner only; render reads firstHapticChannel_ while the
    // stream runs, when it no longer changes.
    std::unique_ptr<platform::HapticStream> stream_;
    int outputChannels_ = 4;
    int firstHapticChannel_ = 2;
    std::optional<std::uint32_t> lastIndex_;
    std::optional<Clock::time_point> failedAt_;  // the last failed start

    // What status() and the owner's timer read from other threads.
    mutable std::mutex info_;
    std::optional<std::string> deviceName_;
    std::optional<std::string> lastError_;
    std::optional<Clock::time_point> lastBlockAt_;
    bool playing_ = false;

    mutable UnfairLock counters_;
    std::uint64_t blocksPlayed_ = 0;
    std::uint64_t blocksLost_ = 0;
    std::uint64_t underruns_ = 0;
    std::uint64_t blocksDropped_ = 0;
};

}  // namespace tessavane
