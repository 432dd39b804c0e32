#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/feature_runtime/feature_runtime.h"
#include "shell/feature/feature.h"

namespace tessavane {

// The microphone's card: starts and stops the stream through the host, keeps
// the live figures of the link and the capture, and says how the stream is
// doing. Main thread only.
class MicrophoneFeature final : public Feature {
public:
    using Clock = FeatureEnvironment::Clock;
    static constexpr std::size_t historyLength = 120;
    static constexpr int refreshesPerHistoryValue = 10;
    static constexpr std::chrono::seconds startWindow{10};
    static constexpr std::chrono::seconds pongFresh{5};

    MicrophoneFeature(FeatureHost& host, FeatureEnvironment environment);

    std::string id() const override { return "microphone"; }
    std::string title() const override;
    std::string symbolName() const override { return "waveform"; }
    std::string summary() const override;
    // On unless the configuration says false.
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    void start() override;
    void stop() override;
    void refresh() override;
    void toggleMute();

    // The live figures, as of the last refresh.
    float peak() const { return peak_; }
    std::uint64_t packetsSent() const { return packetsSent_; }
    std::int64_t packetsPerSecond() const { return packetsPerSecond_; }
    std::optional<double> rttMs() const { return rttMs_; }
    std::uint64_t remoteReceived() const { return remoteReceived_; }
    std::uint64_t remoteLost() const { return remoteLost_; }
    bool hostAlive() const { return hostAlive_; }
    bool isMuted() const { return isMuted_; }
    const std::string& deviceName() const { return deviceName_; }
    double uptime() const { return uptime_; }
    // Meter levels 0…1, oldest first, at most historyLength.
    const std::vector<double>& history() const { return history_; }
    const std::optional<std::string>& failure() const { return failure_; }
    bool deniedAccess() const { return deniedAccess_; }
    // The loss share for display, or the "none" text before any pong.
    std::string lossText() const;

    // The meter value of one peak: -60 dBFS and below 0, full scale and above 1.
    static double level(float peak);

private:
    void derive();
    FeatureAction muteAction(std::string title);

    FeatureEnvironment env_;
    std::shared_ptr<MicrophoneFeature*> self_ = std::make_shared<MicrophoneFeature*>(this);

    float peak_ = 0;
    std::uint64_t packetsSent_ = 0;
    std::int64_t packetsPerSecond_ = 0;
    std::optional<double> rttMs_;
    std::uint64_t remoteReceived_ = 0;
    std::uint64_t remoteLost_ = 0;
    bool hostAlive_ = false;
    bool isMuted_ = false;
    std::string deviceName_;
    double uptime_ = 0;
    std::vector<double> history_;
    std::optional<std::string> failure_;
    bool deniedAccess_ = false;
    bool noPrivacySettings_ = false;  // the privacy action found nothing to open
    bool capturing_ = false;
    std::optional<Clock::time_point> startedAt_;
    std::uint64_t lastPacketCount_ = 0;
    Clock::time_point lastRateSample_;
    int historyTick_ = 0;
    std::optional<Clock::time_point> startingSince_;
};

}  // namespace tessavane
