#pragma once

// Mirrors up to four chosen USB HID devices to the PC through the link
// sender: watches devices come and go, attaches the chosen ones with their
// descriptors, forwards input reports, writes the PC's output reports back
// (at most one per device every 4 ms, coalesced to the newest) and hands the
// PC's haptic blocks to each device's player. In reading mode the devices are
// opened and read the same way, but nothing is sent, so the interface can
// show a controller's state while forwarding is off.
//
// Lock discipline: `lock_` guards the bridge's fields and its records; it is
// never held while a device is written, the sender is called or a player or
// queue is used, so their own locks are never taken inside it. `failures_`
// and the hot-plug watch live on the bridge's thread only.
//
// Every write to a device, the calming one included, and its close go
// through the output queue in order, so nothing written for a device can
// land after it was calmed or closed. Work on the queues is bound to the
// device's record, not to its slot, so a device that takes a freed slot never
// receives what was meant for the one before.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <unicode/coll.h>

#include "common/bytes.h"
#include "core/config/device_identity.h"
#include "core/link/sender.h"
#include "core/wire/device_channel.h"
#include "core/wire/haptics.h"
#include "features/devices/bridge/device_haptics.h"
#include "features/devices/device_category.h"
#include "features/devices/device_eligibility.h"
#include "features/devices/device_profile.h"
#include "features/devices/gamepad_output.h"
#include "features/devices/gamepad_state.h"
#include "platform/hid.h"
#include "platform/hid_run_loop_thread.h"

namespace tessavane {

class SerialQueue;

struct DeviceBridgeOptions {
    std::shared_ptr<HIDPlatform> platform;  // default: the system's HID devices
    DeviceHapticsFactory makeHaptics;       // default: players on the system's sound server
    // The shortest time between two output reports written to one device.
    std::chrono::milliseconds outputInterval{4};
    // How long a PC may stay silent (no pong) before a controller it left
    // rumbling or holding a trigger is calmed.
    std::chrono::milliseconds silenceBeforeCalm{3000};
    std::function<void(const std::string&)> print;  // default: a line on standard output
    // The clock and the timers that space output reports; tests stand in their own.
    std::function<std::chrono::steady_clock::time_point()> now;  // default: the steady clock
    Scheduler schedule;                                           // default: an asio timer
};

class DeviceBridge : public std::enable_shared_from_this<DeviceBridge> {
public:
    using Clock = std::chrono::steady_clock;
    using Options = DeviceBridgeOptions;
    using Descriptor = Wire::DeviceChannel::Descriptor;

    static constexpr std::size_t kSlots = 4;

    struct DeviceStatus {
        std::uint8_t number = 0;
        DeviceIdentity identity;
        std::string product;
        std::string manufacturer;
        std::string transport;
        DeviceCategory category;
        std::optional<std::string> profileName;
        bool canVisualise = false;
        double reportRate = 0;
        std::uint64_t reportsForwarded = 0;
        // Input reports that arrived damaged or short over Bluetooth, never forwarded.
        std::uint64_t reportsDropped = 0;
        std::uint64_t outputsApplied = 0;
        std::uint64_t outputsRejected = 0;
        bool attachAcknowledged = false;
        std::optional<std::string> battery;
        std::optional<std::string> lastError;
        bool outputsForbidden = false;
        double idle = 0;
        std::optional<std::string> hapticDevice;
        bool hapticsPlaying = false;
        std::uint64_t hapticBlocks = 0;
        std::uint64_t hapticBlocksLost = 0;
        std::uint64_t hapticUnderruns = 0;
        std::uint64_t hapticBlocksDropped = 0;
        std::optional<std::string> hapticError;

        std::uint8_t id() const { return number; }
    };

    struct Available {
        DeviceIdentity identity;
        std::string name;
        std::string manufacturer;
        std::string transport;
        DeviceCategory category;
        DeviceEligibility eligibility;
        bool isSelected = false;
        std::optional<std::uint8_t> forwardedAs;
        bool crowdedOut = false;

        std::string id() const { return identity.description(); }
    };

    struct Status {
        std::vector<DeviceStatus> devices;  // by slot
        std::vector<Available> available;
        std::optional<std::string> lastError;
        bool forwarding = false;
    };

    struct LiveState {
        GamepadState state;
        std::optional<GamepadOutput::Color> lightbar;
        double idle = 0;  // seconds since the state last changed noticeably
    };

    static std::shared_ptr<DeviceBridge> create(Options options = {});
    ~DeviceBridge();
    DeviceBridge(const DeviceBridge&) = delete;
    DeviceBridge& operator=(const DeviceBridge&) = delete;

    // --- the runtime
    void start(const std::shared_ptr<Sender>& sender, bool forwarding, std::set<DeviceIdentity> selection);
    void update(const std::shared_ptr<Sender>& sender, bool forwarding, std::set<DeviceIdentity> selection);
    void stop();
    // Detaches every device and tells the PC; waits for it.
    void releaseAll();
    // Once a second; never waits for device or haptic work.
    void tick();
    void addObserver();

    // --- the interface
    Status snapshot() const;
    std::optional<LiveState> liveState(std::uint8_t device) const;
    void removeObserver();

    // --- the sender's callbacks (on its queue; each returns at once)
    void submitOutput(std::uint8_t device, const Bytes& report);
    void noteAck(std::uint8_t device);
    void playHaptics(const Wire::Haptics::Block& block);

    // Two states differ in a way a person would notice.
    static bool hasInput(const GamepadState& state, const GamepadState& previous);
    // One interface per physical device: per location, the lowest interface number, first come first kept.
    static std::vector<std::shared_ptr<HIDDevice>> onePerPhysicalDevice(
        const std::vector<std::shared_ptr<HIDDevice>>& devices);

private:
    struct Forwarded;

    explicit DeviceBridge(Options options);

    bool bind(const std::shared_ptr<Sender>& sender);
    static void clearCallbacks(Sender& sender);
    std::shared_ptr<Sender> currentSender() const;

    // On the thread.
    void installHotPlugWatch();
    void removeHotPlugWatch();
    void rescan();
    std::optional<std::uint8_t> freeSlot() const;
    bool attach(const std::shared_ptr<HIDDevice>& device, std::uint8_t number, bool forwarding);
    void detach(const std::shared_ptr<Forwarded>& record);
    void detachAll(bool notifyHost);
    void forward(ByteView report, std::uint8_t number);
    void announceAll();
    void publishAvailable(const std::vector<std::shared_ptr<HIDDevice>>& devices,
                          const std::set<DeviceIdentity>& selection, const std::set<std::uint64_t>& crowdedOut);

    // On the output queue. The bridge is held only around its own fields,
    // never across a device write.
    static void drainOutput(const std::weak_ptr<DeviceBridge>& weak, const std::shared_ptr<Forwarded>& record);
    void noteWritten(Forwarded& record, ByteView report, IOReturn status);
    void noteLightbar(ByteView report, Forwarded& record);
    void scheduleCalmCheck();
    // Devices left rumbling or holding a trigger effect by a PC that has fallen silent.
    std::vector<std::shared_ptr<Forwarded>> leftHoldingBySilence() const;
    // A neutral output for a controller left rumbling or holding a trigger effect.
    static void calm(const std::weak_ptr<DeviceBridge>& weak, const std::shared_ptr<Forwarded>& record);
    bool takeCalm(Forwarded& record);
    // Queues the report that unmutes a controller's actuators.
    void assertHapticsEnabled(const std::shared_ptr<Forwarded>& record);

    // On the haptic queue: the silence rule and the players' figures.
    void tendHaptics(const std::vector<std::shared_ptr<Forwarded>>& records);
    // Lets work already handed to the output and haptic queues finish.
    void drainQueues();

    void print(const std::string& line) const;

    const Options options_;
    HIDRunLoopThread thread_;
    const std::shared_ptr<SerialQueue> outputQueue_;
    const std::shared_ptr<SerialQueue> hapticQueue_;

    mutable std::mutex lock_;
    std::weak_ptr<Sender> sender_;
    bool hasSender_ = false;
    bool forwarding_ = false;
    std::set<DeviceIdentity> selection_;
    std::map<std::uint8_t, std::shared_ptr<Forwarded>> forwarded_;
    std::vector<Available> available_;
    std::optional<std::string> generalError_;
    int observers_ = 0;
    int ticksSinceRetry_ = 0;
    bool running_ = false;

    // On the thread only.
    std::map<std::uint64_t, std::string> failures_;
    std::unique_ptr<HIDHotPlugWatch> watch_;
    // Built once per interface language: a rescan runs every second.
    std::unique_ptr<icu::Collator> collator_;
    std::string collatorLanguage_;
};

}  // namespace tessavane
