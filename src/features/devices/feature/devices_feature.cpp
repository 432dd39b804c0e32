/*
 * Keeps the devices card in step with the configuration and the device runtime. Every change goes
 * through applyConfig, which stores and saves the config, passes it to the runtime, reconciles
 * devices and refreshes. refresh pulls the bridge snapshot, recomputes outputBlocked_ and calls
 * derive to choose one status and primary action. Actions hold a weak pointer made from self_, so
 * a click after destruction does nothing. observing_ makes beginObservation and endObservation
 * idempotent, and the destructor ends an observation left open.
 */
#include "features/devices/feature/devices_feature.h"

#include <algorithm>

#include "text/l.h"

namespace tessavane {

DevicesFeature::DevicesFeature(FeatureHost& host, FeatureEnvironment environment)
    : Feature(host), env_(std::move(environment)) {
    // Without an injected runtime, a LiveFeatureRuntime is built around a lambda that captures
    // host by reference and returns host.runtime().
    if (!env_.runtime) env_.runtime = std::make_shared<LiveFeatureRuntime>([&host] { return host.runtime(); });
    setStatus(makeStatus(FeatureState::off, Tone::off, L::t("dev.off.headline")));
}

DevicesFeature::~DevicesFeature() {
    // Balances a beginObservation whose endObservation never came.
    if (observing_) env_.runtime->endDeviceObservation();
}

std::string DevicesFeature::title() const { return L::t("dev.title"); }
std::string DevicesFeature::summary() const { return L::t("dev.summary"); }

bool DevicesFeature::isEnabled() const { return host().config().gamepad.value_or(false); }

void DevicesFeature::applyConfig(Config config) {
    // The host gets the config before the runtime, so the refresh at the end derives the status
    // from the new switch and selection.
    host().setConfig(config);
    host().saveSoon();
    env_.runtime->setConfig(std::move(config));
    env_.runtime->reconcileDevices();
    refresh();
}

void DevicesFeature::setEnabled(bool enabled) {
    Config config = host().config();
    config.gamepad = enabled;
    applyConfig(std::move(config));
}

void DevicesFeature::start() { env_.runtime->reconcileDevices(); }

void DevicesFeature::setSelected(const DeviceIdentity& identity, bool on) {
    Config config = host().config();
    std::set<DeviceIdentity> selected = config.selectedDevices();
    if (on)
        selected.insert(identity);
    else  // a model-wide choice ("054C:0CE6") that names this device goes too, or its switch would stay on
        std::erase_if(selected, [&](const DeviceIdentity& chosen) { return chosen.selects(identity); });
    std::vector<std::string> texts;
    for (const DeviceIdentity& device : selected) texts.push_back(device.description());
    std::sort(texts.begin(), texts.end());
    // The selection is saved as sorted description strings, so the same set always produces the
    // same list.
    config.forwardedDevices = std::move(texts);
    applyConfig(std::move(config));
}

void DevicesFeature::beginObservation() {
    if (!observing_) {
        observing_ = true;
        env_.runtime->beginDeviceObservation();
    }
    // refresh runs even when already observing, so a repeated call still updates the card.
    refresh();
}

void DevicesFeature::endObservation() {
    if (!observing_) return;
    observing_ = false;
    env_.runtime->endDeviceObservation();
}

int DevicesFeature::slotsLeft() const {
    // With no snapshot all slots count as free. More devices than slots clamps to 0, so 5 devices
    // give 0, not −1.
    if (!bridge_) return slots;
    return std::max(0, slots - int(bridge_->devices.size()));
}

void DevicesFeature::refresh() {
    bridge_ = env_.runtime->devices();
    // A device blocks output when it is forbidden outright, or when its writes were rejected and
    // none ever applied; a single applied write clears the second case.
    outputBlocked_ = false;
    if (bridge_)
        for (const auto& device : bridge_->devices)
            if (device.outputsForbidden || (device.outputsRejected > 0 && device.outputsApplied == 0))
                outputBlocked_ = true;
    derive();
    notifyChanged();
}

std::string DevicesFeature::names(const std::vector<DeviceBridge::DeviceStatus>& devices) {
    std::string text;
    for (const auto& device : devices) {
        if (!text.empty()) text += ", ";
        text += L::t("quoted", device.product);
    }
    return text;
}

void DevicesFeature::derive() {
    const Config& config = host().config();
    const std::set<DeviceIdentity> selected = config.selectedDevices();
    const std::vector<DeviceBridge::DeviceStatus> devices = bridge_ ? bridge_->devices : std::vector<DeviceBridge::DeviceStatus>{};
    const bool on = isEnabled();
    // self_ dies with this object, so the actions built below become no-ops once the feature is
    // gone.
    std::weak_ptr<DevicesFeature*> weak = self_;
    auto toggle = [weak](bool enabled) {
        return [weak, enabled] {
            if (auto self = weak.lock()) (*self)->setEnabled(enabled);
        };
    };
    auto turnOn = [&] { return FeatureAction::make(L::t("dev.action.turnOn"), true, toggle(true)); };
    auto turnOff = [&] { return FeatureAction::make(L::t("dev.action.turnOff"), true, toggle(false)); };

    FeatureStatus s;
    std::vector<DeviceBridge::DeviceStatus> unacknowledged;
    std::vector<std::string> crowded;
    for (const auto& device : devices)
        if (!device.attachAcknowledged) unacknowledged.push_back(device);
    if (bridge_)
        for (const auto& row : bridge_->available)
            if (row.crowdedOut) crowded.push_back(row.name);

    // The cases are tried in order and the first match wins. Off states come first: reading while
    // observed, nothing chosen, some chosen. Then come nothing chosen, no devices, a bridge error,
    // unacknowledged attachments, blocked output, crowding, and finally a healthy live state with
    // one or several devices.
    if (!on && !devices.empty()) {
        s = makeStatus(FeatureState::off, Tone::off, L::t("dev.off.reading.headline"),
                       L::t("dev.off.detail.reading", names(devices)));
        s.primaryAction = turnOn();
    } else if (!on && selected.empty()) {
        s = makeStatus(FeatureState::off, Tone::off, L::t("dev.off.headline"), L::t("dev.off.detail.nothing"));
        s.primaryAction = turnOn();
    } else if (!on) {
        s = makeStatus(FeatureState::off, Tone::off, L::t("dev.off.headline"),
                       L::t("dev.off.detail.chosen", L::plural("devices", (long long)selected.size())));
        s.primaryAction = turnOn();
    } else if (selected.empty()) {
        s = makeStatus(FeatureState::waiting, Tone::warn, L::t("dev.nothingChosen.headline"),
                       L::t("dev.nothingChosen.detail"));
    } else if (devices.empty()) {
        s = makeStatus(FeatureState::waiting, Tone::warn, L::t("dev.absent.headline"), L::t("dev.absent.detail"));
    } else if (bridge_->lastError && !outputBlocked_) {
        s = makeStatus(FeatureState::error, Tone::bad, L::t("dev.error.headline"), *bridge_->lastError);
        s.alert = bridge_->lastError;
        // Retry re-runs reconciliation without touching the configuration.
        s.primaryAction = FeatureAction::make(L::t("action.retry"), false, [weak] {
            if (auto self = weak.lock()) (*self)->env_.runtime->reconcileDevices();
        });
    } else if (!unacknowledged.empty()) {
        // none means no device has acknowledged, which picks the waiting headline over the partial
        // one.
        const bool none = unacknowledged.size() == devices.size();
        s = makeStatus(FeatureState::waiting, Tone::warn, L::t(none ? "dev.waiting.headline" : "dev.partial.headline"),
                       L::t("dev.waiting.detail", names(unacknowledged)));
        s.primaryAction = checkLinkAction(weak, host(), env_.routes);
    } else if (outputBlocked_) {
        s = makeStatus(FeatureState::live, Tone::warn, L::t("dev.blocked.headline"), L::t("dev.blocked.detail"));
        s.primaryAction = turnOff();
    } else if (!crowded.empty()) {
        std::string rows;
        for (const auto& name : crowded) rows += (rows.empty() ? "" : ", ") + name;
        s = makeStatus(FeatureState::live, Tone::warn,
                       L::t("dev.crowded.headline", L::plural("devices", (long long)devices.size()), L::number(slots, 0)),
                       L::t("dev.crowded.detail", rows));
        s.primaryAction = turnOff();
    } else if (devices.size() == 1) {
        s = makeStatus(FeatureState::live, Tone::ok, L::t("dev.live.oneDevice"), L::t("dev.live.detail", names(devices)));
        s.primaryAction = turnOff();
    } else {
        s = makeStatus(FeatureState::live, Tone::ok, L::t("dev.live.headline", L::plural("devices", (long long)devices.size())),
                       L::t("dev.live.detail", names(devices)));
        s.primaryAction = turnOff();
    }
    setStatus(std::move(s));
}

}  // namespace tessavane
