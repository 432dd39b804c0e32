/*
 * Drives the microphone card. start and stop go through the host's pipeline and the runtime,
 * refresh copies the runtime's peak, sender snapshot, mute state and capture device into members,
 * and derive turns those members into one FeatureStatus with a primary action. derive reads only
 * what refresh, start and the actions have already set, and it runs after each refresh and mute
 * toggle. Every action holds a weak pointer to self_, which is destroyed with the feature, so an
 * action fired after that does nothing.
 */
#include "features/microphone/feature/microphone_feature.h"

#include <algorithm>
#include <cmath>

#include "text/l.h"

namespace tessavane {
namespace {

// Link errors end in "(Errno N)"; these are network down, network
// unreachable, host down and host unreachable.
bool unreachable(const std::string& failure) {
    // find looks anywhere in the text, so a marker counts wherever it appears.
    for (const char* marker : {"(Errno 100)", "(Errno 101)", "(Errno 112)", "(Errno 113)"})
        if (failure.find(marker) != std::string::npos) return true;
    return false;
}

// The status code with which a refused microphone is reported.
constexpr const char* kDeniedMarker = "560557673";

}  // namespace

MicrophoneFeature::MicrophoneFeature(FeatureHost& host, FeatureEnvironment environment)
    : Feature(host), env_(std::move(environment)) {
    // Without a supplied runtime, a live one is built from a function returning host.runtime();
    // the lambda holds host by reference, so the host must outlive the feature.
    if (!env_.runtime) env_.runtime = std::make_shared<LiveFeatureRuntime>([&host] { return host.runtime(); });
    deviceName_ = L::t("unit.none");
    // The packets-per-second window opens at construction, so the first rate appears once a second
    // has passed.
    lastRateSample_ = env_.now();
    FeatureStatus initial;
    initial.headline = L::t("mic.off.headline");
    setStatus(std::move(initial));
}

std::string MicrophoneFeature::title() const { return L::t("mic.title"); }
std::string MicrophoneFeature::summary() const { return L::t("mic.summary"); }

bool MicrophoneFeature::isEnabled() const { return host().config().microphone.value_or(true); }

void MicrophoneFeature::setEnabled(bool enabled) {
    Config config = host().config();
    config.microphone = enabled;
    host().setConfig(std::move(config));
    host().saveSoon();
    // The choice is stored and a save scheduled before the stream is started or stopped.
    if (enabled)
        start();
    else
        stop();
}

void MicrophoneFeature::start() {
    if (!isEnabled()) return;
    // This marks the moment from which derive may show the starting state, and it clears the last
    // failure and denial so they do not linger over the new attempt.
    startingSince_ = env_.now();
    failure_.reset();
    deniedAccess_ = false;
    noPrivacySettings_ = false;
    host().startPipeline();
}

void MicrophoneFeature::stop() {
    startingSince_.reset();
    env_.runtime->stopMicrophone();
    host().tick();
    // Refreshes at once so the card shows the stop without waiting for the next periodic refresh.
    refresh();
}

void MicrophoneFeature::toggleMute() {
    env_.runtime->toggleMute();
    // Mute is read back from the runtime rather than flipped locally, and a runtime that reports
    // nothing counts as unmuted.
    isMuted_ = env_.runtime->muted().value_or(false);
    derive();
    notifyChanged();
}

void MicrophoneFeature::refresh() {
    FeatureRuntime& runtime = *env_.runtime;
    const Clock::time_point now = env_.now();
    peak_ = runtime.takePeak();
    const Sender::Snapshot snapshot = runtime.snapshot();
    packetsSent_ = snapshot.sent;
    rttMs_ = snapshot.rtt;
    remoteReceived_ = snapshot.received;
    remoteLost_ = snapshot.lost;
    // The host counts as alive only when a pong arrived less than pongFresh (5 s) ago; with no
    // pong yet, it is not alive.
    hostAlive_ = snapshot.pong && now - *snapshot.pong < pongFresh;
    isMuted_ = runtime.muted().value_or(false);
    const std::optional<std::string> device = runtime.captureDeviceName();
    capturing_ = device.has_value();
    deviceName_ = device.value_or(L::t("unit.none"));
    if (capturing_) {
        // startedAt_ keeps the first refresh that saw capture, so uptime counts from there and
        // drops to 0 whenever capture stops.
        if (!startedAt_) startedAt_ = now;
        startingSince_.reset();
    } else {
        startedAt_.reset();
    }
    uptime_ = startedAt_ ? std::chrono::duration<double>(now - *startedAt_).count() : 0.0;

    const double elapsed = std::chrono::duration<double>(now - lastRateSample_).count();
    if (elapsed >= 1.0) {
        // A count lower than the last one gives 0 rather than wrapping the unsigned difference.
        // Example: 150 new packets over 1.5 s give 100 per second.
        const std::uint64_t fresh = packetsSent_ > lastPacketCount_ ? packetsSent_ - lastPacketCount_ : 0;
        packetsPerSecond_ = std::int64_t(double(fresh) / elapsed);
        lastPacketCount_ = packetsSent_;
        lastRateSample_ = now;
    }

    // A new error replaces the old one. Only an error-free snapshot while capturing clears it, so
    // a failure stays shown while nothing is captured.
    if (snapshot.error)
        failure_ = snapshot.error;
    else if (capturing_)
        failure_.reset();
    // Denial is either reported by the runtime or recognized by the status marker inside the
    // failure text.
    deniedAccess_ = runtime.microphoneDenied() || (failure_ && failure_->find(kDeniedMarker) != std::string::npos);

    // One meter value is added every refreshesPerHistoryValue refreshes, and the oldest values are
    // erased from the front so at most historyLength remain.
    if (++historyTick_ >= refreshesPerHistoryValue) {
        historyTick_ = 0;
        history_.push_back(level(peak_));
        if (history_.size() > historyLength) history_.erase(history_.begin(), history_.end() - historyLength);
    }
    derive();
    notifyChanged();
}

double MicrophoneFeature::level(float peak) {
    // Zero, negative and NaN peaks all fail this test and read as 0.
    if (!(peak > 0)) return 0;
    // Maps -60…0 dBFS linearly onto 0…1. Example: a peak of 0.1 is -20 dBFS, giving (-20 + 60) /
    // 60 ≈ 0.67.
    return std::clamp((20.0 * std::log10(double(peak)) + 60.0) / 60.0, 0.0, 1.0);
}

std::string MicrophoneFeature::lossText() const {
    // With nothing reported there is nothing to divide by. Example: 990 received and 10 lost give
    // 1.0 with one decimal.
    const std::uint64_t total = remoteReceived_ + remoteLost_;
    if (total == 0) return L::t("unit.none");
    return L::percent(double(remoteLost_) * 100.0 / double(total), 1);
}

FeatureAction MicrophoneFeature::muteAction(std::string title) {
    std::weak_ptr<MicrophoneFeature*> weak = self_;
    return FeatureAction::make(std::move(title), false, [weak] {
        if (auto self = weak.lock()) (*self)->toggleMute();
    });
}

// The branches are tested in priority order: disabled, unpaired, denied, unreachable, other
// failure, starting, stopped, muted, host silent, heavy loss, then live. The first that holds
// decides the card.
void MicrophoneFeature::derive() {
    const Config& config = host().config();
    const Clock::time_point now = env_.now();
    std::weak_ptr<MicrophoneFeature*> weak = self_;
    FeatureStatus s;
    if (!isEnabled()) {
        s = makeStatus(FeatureState::off, Tone::off, L::t("mic.off.headline"), L::t("mic.off.detail"));
        s.primaryAction = FeatureAction::make(L::t("mic.action.turnOn"), true, [weak] {
            if (auto self = weak.lock()) (*self)->setEnabled(true);
        });
    } else if (!isPaired(config)) {
        s = makeStatus(FeatureState::error, Tone::bad, L::t("mic.unconfigured.headline"), L::t("mic.unconfigured.detail"));
        s.primaryAction = setUpAction(weak, env_.routes);
    } else if (deniedAccess_) {
        s = makeStatus(FeatureState::error, Tone::bad, L::t("mic.denied.headline"),
                       L::t(noPrivacySettings_ ? "mic.denied.detail.noSettings" : "mic.denied.detail"));
        s.alert = failure_;
        s.primaryAction = FeatureAction::make(L::t("mic.action.privacy"), false, [weak] {
            auto self = weak.lock();
            if (!self) return;
            MicrophoneFeature& feature = **self;
            const auto& open = feature.env_.routes.openMicrophonePrivacy;
            // With nothing to open, the card tells the player where to go instead.
            if (open && open()) return;
            // Re-derives so the denied detail switches to the text for when no privacy settings
            // can be opened.
            feature.noPrivacySettings_ = true;
            feature.derive();
        });
    } else if (failure_ && unreachable(*failure_)) {
        s = makeStatus(FeatureState::waiting, Tone::warn, L::t("mic.unreachable.headline"), L::t("mic.unreachable.detail"));
        s.primaryAction = checkLinkAction(weak, host(), env_.routes);
    } else if (failure_) {
        s = makeStatus(FeatureState::error, Tone::bad, L::t("mic.failed.headline"), *failure_);
        s.alert = failure_;
        s.primaryAction = checkLinkAction(weak, host(), env_.routes);
    } else if (!capturing_ && startingSince_ && now - *startingSince_ < startWindow) {
        s = makeStatus(FeatureState::starting, Tone::neutral, L::t("mic.starting.headline"));
    } else if (!capturing_) {
        s = makeStatus(FeatureState::error, Tone::bad, L::t("mic.stopped.headline"), L::t("mic.stopped.detail"));
        s.primaryAction = FeatureAction::make(L::t("mic.action.start"), false, [weak] {
            if (auto self = weak.lock()) (*self)->start();
        });
    } else if (isMuted_) {
        s = makeStatus(FeatureState::live, Tone::warn, L::t("mic.muted.headline"), L::t("mic.muted.detail"));
        s.wordOverride = StateWord::muted;
        s.primaryAction = muteAction(L::t("mic.action.unmute"));
    } else if (!hostAlive_) {
        s = makeStatus(FeatureState::waiting, Tone::warn, L::t("mic.waiting.headline"), L::t("mic.waiting.detail", config.target));
        s.primaryAction = checkLinkAction(weak, host(), env_.routes);
    } else if (const std::uint64_t total = remoteReceived_ + remoteLost_;
               total > 200 && double(remoteLost_) / double(total) > 0.01) {
        s = makeStatus(FeatureState::live, Tone::warn, L::t("mic.loss.headline", lossText()), L::t("mic.loss.detail"));
        s.primaryAction = muteAction(L::t("mic.action.mute"));
    } else {
        const bool named = config.peerName && !config.peerName->empty();
        s = makeStatus(FeatureState::live, Tone::ok, L::t("mic.live.headline"),
                       named ? L::t("mic.live.detail.peer", *config.peerName) : L::t("mic.live.detail"));
        s.primaryAction = muteAction(L::t("mic.action.mute"));
    }
    setStatus(std::move(s));
}

}  // namespace tessavane
