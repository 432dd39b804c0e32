#pragma once

// The runtime's side of the device bridge: a bridge exists while forwarding
// is on with a sender or while something observes devices, and is brought in
// line with the configuration, the sender and the observers by reconcile().
// The runtime calls reconcile() after every start and stop, the devices
// feature after it changes the forwarding switch or the selection.

#include <memory>
#include <mutex>

#include "core/config/config.h"
#include "core/link/sender.h"
#include "features/devices/bridge/device_bridge.h"

namespace tessavane {

class DeviceWiring {
public:
    explicit DeviceWiring(DeviceBridge::Options options = {});
    ~DeviceWiring();
    DeviceWiring(const DeviceWiring&) = delete;
    DeviceWiring& operator=(const DeviceWiring&) = delete;

    // Forwarding is on when `gamepad` is true, something is selected and there is a sender.
    void reconcile(const Config& config, const std::shared_ptr<Sender>& sender);
    // An observer keeps the bridge, and so the watching of devices, alive even with nothing forwarded.
    void beginObservation(const Config& config, const std::shared_ptr<Sender>& sender);
    void endObservation(const Config& config, const std::shared_ptr<Sender>& sender);

    // The bridge, when one exists.
    std::shared_ptr<DeviceBridge> devices() const;
    int observers() const;

    // After each hello.
    void tick();
    // When the runtime stops, once the capture has stopped; the bridge stays.
    void releaseAll();

private:
    // With reconcileLock_ held; true when it made a new bridge.
    bool reconcileHeld(const Config& config, const std::shared_ptr<Sender>& sender);

    const DeviceBridge::Options options_;
    // Held through a whole reconcile, so two never interleave; never taken by the bridge.
    std::mutex reconcileLock_;
    // Guards storedDevices_ and observers_; short reads and writes only.
    mutable std::mutex deviceLock_;
    std::shared_ptr<DeviceBridge> storedDevices_;
    int observers_ = 0;
};

}  // namespace tessavane
