#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/device_identity.h"
#include "features/feature_runtime/feature_runtime.h"
#include "shell/feature/feature.h"

namespace tessavane {

// The controllers' card: the forwarding switch, the choice of devices and
// what the device bridge reports about them. Owns no devices; main thread only.
class DevicesFeature final : public Feature {
public:
    static constexpr int slots = 4;

    DevicesFeature(FeatureHost& host, FeatureEnvironment environment);
    ~DevicesFeature() override;

    std::string id() const override { return "devices"; }
    std::string title() const override;
    std::string symbolName() const override { return "cable.connector"; }
    std::string summary() const override;
    // On only when the configuration says true.
    bool isEnabled() const override;
    // Stores the switch and reconciles the runtime's devices; no start or stop.
    void setEnabled(bool enabled) override;

    void start() override;
    void stop() override {}
    void refresh() override;

    // Chooses or un-chooses a device; more than four may be chosen.
    void setSelected(const DeviceIdentity& identity, bool on);
    // The card calls these when it comes on and leaves the screen: while
    // shown, the chosen devices are read even with forwarding off.
    void beginObservation();
    void endObservation();

    // The bridge's last snapshot; nothing when the runtime has no bridge.
    const std::optional<DeviceBridge::Status>& bridge() const { return bridge_; }
    // Some forwarded device cannot be written to.
    bool outputBlocked() const { return outputBlocked_; }
    int slotsLeft() const;

private:
    void derive();
    void applyConfig(Config config);
    static std::string names(const std::vector<DeviceBridge::DeviceStatus>& devices);

    FeatureEnvironment env_;
    std::shared_ptr<DevicesFeature*> self_ = std::make_shared<DevicesFeature*>(this);
    std::optional<DeviceBridge::Status> bridge_;
    bool outputBlocked_ = false;
    bool observing_ = false;
};

}  // namespace tessavane
