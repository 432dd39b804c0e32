/*
 * Keeps at most one device bridge and brings it in line with the configuration, the sender and the
 * count of observers. Every reconcile, observation start and observation end runs whole under
 * reconcileLock_, while deviceLock_ covers only brief reads and writes of the stored bridge and
 * count and is released before any bridge call. With forwarding off and no observers the bridge is
 * dropped and stopped; an existing one is updated; otherwise a new one is created, started and
 * given one addObserver per counted observer.
 */
#include "features/devices/bridge/device_wiring.h"

namespace tessavane {

DeviceWiring::DeviceWiring(DeviceBridge::Options options) : options_(std::move(options)) {}

DeviceWiring::~DeviceWiring() {
    std::shared_ptr<DeviceBridge> bridge;
    {
        std::lock_guard guard(deviceLock_);
        // Moving the bridge out under the lock and stopping it outside keeps deviceLock_ free
        // while the bridge shuts down.
        bridge = std::move(storedDevices_);
    }
    if (bridge) bridge->stop();
}

std::shared_ptr<DeviceBridge> DeviceWiring::devices() const {
    std::lock_guard guard(deviceLock_);
    return storedDevices_;
}

int DeviceWiring::observers() const {
    std::lock_guard guard(deviceLock_);
    return observers_;
}

void DeviceWiring::reconcile(const Config& config, const std::shared_ptr<Sender>& sender) {
    std::lock_guard serial(reconcileLock_);
    reconcileHeld(config, sender);
}

bool DeviceWiring::reconcileHeld(const Config& config, const std::shared_ptr<Sender>& sender) {
    const auto selection = config.selectedDevices();
    // Example: gamepad true with two devices selected but no sender gives forwarding off, so a
    // bridge survives only while observers_ is above zero.
    const bool forwarding = config.gamepad == true && !selection.empty() && sender != nullptr;

    std::shared_ptr<DeviceBridge> bridge;
    int observers;
    {
        std::lock_guard guard(deviceLock_);
        bridge = storedDevices_;
        observers = observers_;
        if (!forwarding && observers == 0) storedDevices_.reset();
    }
    if (!forwarding && observers == 0) {
        if (bridge) bridge->stop();
        return false;
    }
    if (bridge) {
        bridge->update(sender, forwarding, selection);
        return false;
    }
    bridge = DeviceBridge::create(options_);
    {
        std::lock_guard guard(deviceLock_);
        storedDevices_ = bridge;
    }
    bridge->start(sender, forwarding, selection);
    for (int i = 0; i < observers; ++i) bridge->addObserver();
    return true;
}

void DeviceWiring::beginObservation(const Config& config, const std::shared_ptr<Sender>& sender) {
    std::lock_guard serial(reconcileLock_);
    {
        std::lock_guard guard(deviceLock_);
        ++observers_;
    }
    // A bridge made just now has counted this observer already.
    if (reconcileHeld(config, sender)) return;
    if (auto bridge = devices()) bridge->addObserver();
}

void DeviceWiring::endObservation(const Config& config, const std::shared_ptr<Sender>& sender) {
    std::lock_guard serial(reconcileLock_);
    std::shared_ptr<DeviceBridge> bridge;
    {
        std::lock_guard guard(deviceLock_);
        // An unmatched end is ignored, so the count never drops below zero.
        if (observers_ == 0) return;
        --observers_;
        bridge = storedDevices_;
    }
    if (bridge) bridge->removeObserver();
    reconcileHeld(config, sender);
}

void DeviceWiring::tick() {
    if (auto bridge = devices()) bridge->tick();
}

void DeviceWiring::releaseAll() {
    if (auto bridge = devices()) bridge->releaseAll();
}

}  // namespace tessavane
