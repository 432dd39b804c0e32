/*
 * LiveFeatureRuntime sends each call on to the BridgeRuntime that its stored function returns at
 * that moment. When there is no runtime, it answers with a neutral value: false, nothing, 0 or an
 * empty snapshot, and commands do nothing. The free functions are small helpers that several
 * features share. They build statuses, decide pairing from the configuration, make the "set up"
 * and "check the link" actions, format transfer progress and write one feature switch.
 */
#include "features/feature_runtime/feature_runtime.h"

#include "core/runtime/bridge_runtime.h"
#include "crypto/crypto.h"
#include "shell/feature/feature_host.h"
#include "text/l.h"

namespace tessavane {

LiveFeatureRuntime::LiveFeatureRuntime(std::function<std::shared_ptr<BridgeRuntime>()> runtime)
    : runtime_(std::move(runtime)) {}

// With no runtime there is no capture device name, so this is false.
bool LiveFeatureRuntime::capturing() const { return captureDeviceName().has_value(); }

bool LiveFeatureRuntime::linkUp() const {
    // The runtime is looked up again on each call, so one that was replaced or went away is seen
    // at once; `r` keeps it alive until the call returns.
    auto r = runtime_();
    return r && r->running();
}

std::optional<std::string> LiveFeatureRuntime::captureDeviceName() const {
    auto r = runtime_();
    return r ? r->captureDeviceName() : std::nullopt;
}

float LiveFeatureRuntime::takePeak() {
    auto r = runtime_();
    return r ? r->takePeak() : 0.0f;
}

Sender::Snapshot LiveFeatureRuntime::snapshot() const {
    auto r = runtime_();
    return r ? r->snapshot() : Sender::Snapshot{};
}

// Nothing both when there is no runtime and when the runtime has no sender, so the caller cannot
// tell those two cases apart.
std::optional<bool> LiveFeatureRuntime::muted() const {
    auto r = runtime_();
    auto sender = r ? r->sender() : nullptr;
    if (!sender) return std::nullopt;
    return sender->muted.load();
}

void LiveFeatureRuntime::toggleMute() {
    auto r = runtime_();
    if (auto sender = r ? r->sender() : nullptr) sender->muted = !sender->muted.load();
}

bool LiveFeatureRuntime::microphoneDenied() const {
    auto r = runtime_();
    return r && r->microphoneDenied();
}

void LiveFeatureRuntime::stopMicrophone() {
    if (auto r = runtime_()) r->setMicrophone(false);
}

std::optional<DeviceBridge::Status> LiveFeatureRuntime::devices() const {
    auto r = runtime_();
    // devices() takes the runtime's device lock; the snapshot is taken after it is let go.
    auto bridge = r ? r->devices() : nullptr;
    if (!bridge) return std::nullopt;
    return bridge->snapshot();
}

void LiveFeatureRuntime::reconcileDevices() {
    if (auto r = runtime_()) r->reconcileDevices();
}

void LiveFeatureRuntime::beginDeviceObservation() {
    if (auto r = runtime_()) r->beginDeviceObservation();
}

void LiveFeatureRuntime::endDeviceObservation() {
    if (auto r = runtime_()) r->endDeviceObservation();
}

void LiveFeatureRuntime::setConfig(Config config) {
    if (auto r = runtime_()) r->setConfig(std::move(config));
}

std::shared_ptr<BulkChannel> LiveFeatureRuntime::bulk() const {
    auto r = runtime_();
    return r ? r->bulk() : nullptr;
}

FeatureStatus makeStatus(FeatureState state, Tone tone, std::string headline, std::string detail) {
    FeatureStatus status;
    status.state = state;
    status.tone = tone;
    status.headline = std::move(headline);
    status.detail = std::move(detail);
    return status;
}

// An empty target fails first. A psk that does not decode also fails, and so does one that decodes
// to any length but 32 bytes. For example, 32 bytes encode as 44 base64 characters, and a 31-byte
// key is rejected.
bool isPaired(const Config& config) {
    if (config.target.empty()) return false;
    auto key = crypto::base64Decode(config.psk);
    return key && key->size() == 32;
}

FeatureAction setUpAction(std::weak_ptr<void> alive, FeatureRoutes routes) {
    // The check on `alive` runs when the action fires, not when it is made, so an action kept
    // after its feature is gone does nothing.
    return FeatureAction::make(L::t("action.setUp"), false, [alive = std::move(alive), routes = std::move(routes)] {
        if (!alive.expired() && routes.openPairing) routes.openPairing();
    });
}

// The pairing window opens only when the route is filled in, but the host's link check runs either
// way.
FeatureAction checkLinkAction(std::weak_ptr<void> alive, FeatureHost& host, FeatureRoutes routes) {
    return FeatureAction::make(L::t("action.checkLink"), false,
                               [alive = std::move(alive), &host, routes = std::move(routes)] {
                                   if (alive.expired()) return;
                                   if (routes.openPairing) routes.openPairing();
                                   host.runLinkCheck();
                               });
}

std::string transferShareText(const BulkProgress& flight) {
    // With zero chunks the share is 0 and there is no division by zero. For example, 3 of 8 chunks
    // gives 37.5, shown with no decimals.
    const double share = flight.chunkCount == 0 ? 0.0 : double(flight.chunksDone) * 100.0 / flight.chunkCount;
    return L::percent(share, 0);
}

// The host gets a copy before the move, so both the host and the runtime end up with the same
// configuration, and the host's save is only scheduled.
void writeFeatureSwitch(FeatureHost& host, FeatureRuntime& runtime, std::optional<bool> Config::*feature, bool on) {
    Config config = host.config();
    config.*feature = on;
    host.setConfig(config);
    host.saveSoon();
    runtime.setConfig(std::move(config));
}

}  // namespace tessavane
