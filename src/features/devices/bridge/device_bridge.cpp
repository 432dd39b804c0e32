/*
 * Forwards chosen local HID devices to a PC through a Sender. A hot-plug watch and a periodic tick
 * rescan the platform's devices. Each chosen, eligible device is attached to a free slot with its
 * USB and HID descriptors and feature-report snapshots, and its input reports are relayed as they
 * arrive. The devices thread runs scans, attaches and input; the output queue writes the PC's
 * output reports (coalesced and rate-limited) and neutral calm reports; the haptic queue feeds
 * each device's haptic player; all three share the records under lock_. A detach queues the
 * device's calm and close behind its pending writes, so the queues must be drained before a device
 * can be taken as closed.
 */
#include "features/devices/bridge/device_bridge.h"

#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <strings.h>

#include "dispatch/serial_queue.h"
#include "features/devices/bluetooth/wired_form.h"
#include "features/devices/hid_identity.h"
#include "text/l.h"

namespace tessavane {

namespace {

using DescriptorKind = Wire::DeviceChannel::DescriptorKind;

// Without observers a report is decoded only now and then, to keep the battery text current.
constexpr std::uint64_t kDecodeEvery = 50;
// A player that is still playing but has received no block for longer than this is stopped by
// tendHaptics.
constexpr auto kHapticSilence = std::chrono::seconds(2);
// Every tenth tick clears failures_, so a device whose open or descriptor read failed is tried
// again even without a hot-plug event.
constexpr int kRetryTicks = 10;

// The DualSense output report over USB.
constexpr std::size_t kDualSenseOutputLength = 48;
// Output reports whose first byte is not this ID, or that are too short, are ignored by
// Effects::note and noteLightbar.
constexpr std::uint8_t kDualSenseOutputID = 0x02;

// What a DualSense output report leaves running once written: the motors and
// the trigger resistance keep going until another report stops them.
struct Effects {
    // Each flag is true while the report last noted may have left that effect running on the
    // device.
    bool rumble = false;
    bool rightTrigger = false;
    bool leftTrigger = false;

    // True when any of the three effects may still be running; holdsEffect uses this to decide
    // whether a neutral report is due.
    bool any() const { return rumble || rightTrigger || leftTrigger; }

    // Bits in byte 1 say which effects this report sets. An effect whose bit is clear keeps its
    // earlier flag, so an object that is never reset builds up what all the reports so far left
    // running.
    void note(ByteView report) {
        // Shorter reports and reports with another ID leave every flag as it was.
        if (report.size() < 33 || report[0] != kDualSenseOutputID) return;
        // A trigger mode of 0 or the encoded off mode counts as no resistance held; every other
        // mode value counts as running.
        auto held = [](std::uint8_t mode) { return mode != 0 && mode != std::uint8_t(TriggerEffect::Mode::off); };
        // Rumble counts as running when either of the two bytes is nonzero. For example, with byte
        // 1 = 0x03, byte 3 = 0 and byte 4 = 40, rumble is set; with byte 1 = 0x00 the rumble flag
        // is left unchanged.
        if (report[1] & 0x03) rumble = report[3] != 0 || report[4] != 0;
        if (report[1] & 0x04) rightTrigger = held(report[11]);
        if (report[1] & 0x08) leftTrigger = held(report[22]);
    }
};

// Builds the report that stops what Effects tracks: both motors at zero and both triggers set to a
// default TriggerEffect. It is written whenever holdsEffect was true at a calm or detach.
Bytes neutralOutput() {
    GamepadOutput output;
    output.rumbleLeft = 0;
    output.rumbleRight = 0;
    output.rightTrigger = TriggerEffect{};
    output.leftTrigger = TriggerEffect{};
    return output.encoded();
}

// Compares control blocks rather than pointer values. The answer therefore stays correct after the
// weak pointer has expired, and two empty pointers count as the same owner, so binding nothing
// over nothing is no change.
bool sameOwner(const std::weak_ptr<Sender>& a, const std::shared_ptr<Sender>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// Sort order of the available list: gamepads first, then other, pointer and keyboard. A value
// outside the switch ranks with other.
int categoryRank(DeviceCategory category) {
    switch (category) {
        case DeviceCategory::gamepad: return 0;
        case DeviceCategory::other: return 1;
        case DeviceCategory::pointer: return 2;
        case DeviceCategory::keyboard: return 3;
    }
    return 1;
}

}  // namespace

// One attached device in one slot. It is shared between the devices thread, the output queue and
// the haptic queue, and its mutable fields are read and written under the bridge's lock_.
struct DeviceBridge::Forwarded {
    // The slot number; it is the key in forwarded_ and the device number used in every message to
    // the PC.
    std::uint8_t number = 0;
    std::shared_ptr<HIDDevice> device;
    std::uint64_t registryID = 0;
    std::int64_t locationID = 0;
    DeviceIdentity identity;
    std::optional<DeviceProfile> profile;
    std::vector<Descriptor> descriptors;
    DeviceStatus status;
    // Counted by forward and reset by tick, which publishes the count as reportRate.
    std::uint64_t reportsSinceTick = 0;
    Clock::time_point lastReportAt = Clock::now();
    // Only the latest output report from the PC is kept: a newer one replaces it before the
    // scheduled write takes it.
    std::optional<Bytes> pendingOutput;
    // True from submitOutput until drainOutput runs, so at most one write per device is queued or
    // timed at a time.
    bool writeScheduled = false;
    std::optional<Clock::time_point> lastWriteAt;  // none yet: the first report goes at once
    std::optional<GamepadState> liveState;
    Clock::time_point liveInputAt = Clock::now();
    std::optional<GamepadOutput::Color> lightbar;
    std::shared_ptr<DeviceHaptics> haptics;
    // What the device will be left doing once the queued report is written,
    // and what the reports written so far (the one in flight included) may
    // have left running; a calm is due while either holds an effect.
    Effects queuedEffects;
    Effects writtenEffects;
    std::chrono::system_clock::time_point effectsSince;
    // Out of `forwarded`: its close is queued and nothing more is written to it.
    bool detached = false;
    // On Bluetooth, forwarded in its wired form: it has no sound card for haptics.
    const bluetooth::WiredForm* wireless = nullptr;

    // Only devices with a profile track effects; for others this is always false, so no neutral
    // report is ever sent to them.
    bool holdsEffect() const { return profile && (queuedEffects.any() || writtenEffects.any()); }
};

// Fills every option the caller left empty with the system default. The bridge is created in a
// shared_ptr because its callbacks and queued work hold it through weak_from_this.
std::shared_ptr<DeviceBridge> DeviceBridge::create(Options options) {
    if (!options.platform) options.platform = systemHIDPlatform();
    if (!options.makeHaptics) options.makeHaptics = hapticPlayerFactory(platform::systemHapticOutput());
    if (!options.print) options.print = [](const std::string& line) { std::cout << line << std::endl; };
    if (!options.now) options.now = Clock::now;
    if (!options.schedule) options.schedule = timerScheduler();
    // The constructor is reached through new rather than make_shared, so it need not be public.
    return std::shared_ptr<DeviceBridge>(new DeviceBridge(std::move(options)));
}

DeviceBridge::DeviceBridge(Options options)
    : options_(std::move(options)),
      outputQueue_(std::make_shared<SerialQueue>("tessavane.devices.output")),
      hapticQueue_(std::make_shared<SerialQueue>("tessavane.devices.haptics")) {}

// The order matters. The watch and thread go first so that no scan or input adds work. The queues
// are drained so queued writes, calms and closes finish. Only then are the devices still in
// forwarded_ released here directly.
DeviceBridge::~DeviceBridge() {
    // Normally stop() has done all this; a bridge dropped while running still
    // lets its devices go, once the writes already queued for them are done.
    watch_.reset();
    thread_.stop();
    drainQueues();
    for (auto& [number, record] : forwarded_) {
        record->haptics->stop();
        record->device->stopReading();
        // The neutral report is written synchronously here; the output queue is drained by now.
        if (record->holdsEffect()) (void)record->device->setReport(neutralOutput());
        record->device->close();
    }
}

// sync with an empty task returns once everything posted earlier on that queue has run.
void DeviceBridge::drainQueues() {
    // From the queue itself (the last owner let go inside its work) there is nothing to wait for.
    if (!outputQueue_->isCurrent()) outputQueue_->sync([] {});
    if (!hapticQueue_->isCurrent()) hapticQueue_->sync([] {});
}

void DeviceBridge::print(const std::string& line) const { options_.print(line); }

// MARK: the sender

std::shared_ptr<Sender> DeviceBridge::currentSender() const {
    std::lock_guard guard(lock_);
    return sender_.lock();
}

// Detaching the callbacks stops a sender that is no longer bound from reaching this bridge with
// output, acks or haptics.
void DeviceBridge::clearCallbacks(Sender& sender) {
    sender.setOnDeviceOutput(nullptr);
    sender.setOnDeviceAck(nullptr);
    sender.setOnHaptic(nullptr);
}

// Swaps the bound sender under the lock and returns whether a different owner is now bound.
// Callbacks are installed outside the lock.
bool DeviceBridge::bind(const std::shared_ptr<Sender>& sender) {
    std::shared_ptr<Sender> old;
    bool changed;
    {
        std::lock_guard guard(lock_);
        changed = !sameOwner(sender_, sender);
        old = sender_.lock();
        sender_ = sender;
    }
    // The old sender's callbacks are cleared only when a different sender takes its place;
    // rebinding the same one just reinstalls them.
    if (old && old != sender) clearCallbacks(*old);
    if (sender) {
        // The callbacks hold the bridge weakly, so a sender outliving the bridge does not keep it
        // alive and its calls turn into no-ops.
        std::weak_ptr<DeviceBridge> weak = weak_from_this();
        sender->setOnDeviceOutput([weak](std::uint8_t device, const Bytes& report) {
            if (auto self = weak.lock()) self->submitOutput(device, report);
        });
        sender->setOnDeviceAck([weak](std::uint8_t device) {
            if (auto self = weak.lock()) self->noteAck(device);
        });
        sender->setOnHaptic([weak](const Wire::Haptics::Block& block) {
            if (auto self = weak.lock()) self->playHaptics(block);
        });
    }
    // Reported as a change even when the old sender had expired and a new object is bound, since
    // ownership is compared.
    return changed;
}

// MARK: start, update, stop

void DeviceBridge::start(const std::shared_ptr<Sender>& sender, bool forwarding, std::set<DeviceIdentity> selection) {
    {
        std::lock_guard guard(lock_);
        // A second start while running does nothing; it does not even rebind the sender.
        if (running_) return;
        running_ = true;
        forwarding_ = forwarding;
        selection_ = std::move(selection);
    }
    bind(sender);
    thread_.start("tessavane.devices");
    // Run synchronously so that the watch exists and the first scan is done before start returns.
    thread_.sync([this] {
        installHotPlugWatch();
        rescan();
    });
    // Starts the periodic calm check on the output queue; it reschedules itself while running_
    // holds.
    scheduleCalmCheck();
}

// Applies a new sender, forwarding flag or selection to a running bridge; it does nothing when the
// bridge is not running.
void DeviceBridge::update(const std::shared_ptr<Sender>& sender, bool forwarding, std::set<DeviceIdentity> selection) {
    {
        std::lock_guard guard(lock_);
        if (!running_) return;
    }
    const bool senderChanged = bind(sender);
    bool changed = false;
    bool wasForwarding = false;
    std::vector<std::shared_ptr<Forwarded>> records;
    {
        std::lock_guard guard(lock_);
        wasForwarding = forwarding_;
        changed = forwarding_ != forwarding || selection_ != selection;
        forwarding_ = forwarding;
        selection_ = std::move(selection);
        for (auto& [number, record] : forwarded_) {
            // Clearing the acknowledgement makes tick announce the device again to the new sender,
            // or once forwarding resumes.
            if (!forwarding || senderChanged) record->status.attachAcknowledged = false;
            records.push_back(record);
        }
    }
    // Only the switch from forwarding to not forwarding sends detach messages. Devices stay open
    // locally so their input still feeds status and live state.
    if (wasForwarding && !forwarding) {
        if (sender)
            for (const auto& record : records) sender->sendDeviceDetach(record->number);
        // Nobody on the PC can stop what it left running now.
        std::weak_ptr<DeviceBridge> weak = weak_from_this();
        // Queued on the output queue so each calm lands behind any write already scheduled for
        // that device.
        outputQueue_->post([weak, records] {
            for (const auto& record : records) calm(weak, record);
        });
    }
    // Failures are cleared so a selection change retries devices that failed earlier. The rescan
    // attaches and detaches to match, and announceAll repeats every attach to the PC.
    if (senderChanged || changed) {
        std::weak_ptr<DeviceBridge> weak = weak_from_this();
        thread_.post([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->failures_.clear();
            self->rescan();
            self->announceAll();
        });
    }
}

// Shuts the bridge down. Callbacks are cleared first so no new output or haptics arrive. On the
// thread, every device is detached with a message to the PC and the watch is removed. The thread
// is stopped, then both queues are drained so calms and closes have run before stop returns.
void DeviceBridge::stop() {
    std::shared_ptr<Sender> sender;
    {
        std::lock_guard guard(lock_);
        if (!running_) return;
        running_ = false;
        sender = sender_.lock();
    }
    if (sender) clearCallbacks(*sender);
    thread_.sync([this] {
        detachAll(true);
        removeHotPlugWatch();
    });
    thread_.stop();
    // The devices are calmed and closed on the output queue, behind every
    // write already queued; the haptic queue may still be feeding a player.
    drainQueues();
    std::lock_guard guard(lock_);
    sender_.reset();
}

// Detaches every device and waits for their calms and closes, but keeps running, the watch and the
// sender. A later rescan (the next tick or a hot-plug event) can attach them again.
void DeviceBridge::releaseAll() {
    {
        std::lock_guard guard(lock_);
        if (!running_) return;
    }
    thread_.sync([this] { detachAll(true); });
    drainQueues();
}

void DeviceBridge::addObserver() {
    std::lock_guard guard(lock_);
    ++observers_;
}

// The count never goes below zero. Once it reaches zero, stored live states are dropped, so
// liveState returns nothing until an observer returns and forward decodes again.
void DeviceBridge::removeObserver() {
    std::lock_guard guard(lock_);
    if (observers_ > 0) --observers_;
    if (observers_ == 0)
        for (auto& [number, record] : forwarded_) record->liveState.reset();
}

// MARK: hot-plug and scans (on the thread)

void DeviceBridge::installHotPlugWatch() {
    // Hot-plug events arrive on the devices thread, the same thread that runs every other rescan.
    std::weak_ptr<DeviceBridge> weak = weak_from_this();
    auto result = options_.platform->watch(thread_, [weak](const HIDHotPlugEvent&) {
        auto self = weak.lock();
        if (!self) return;
        // Something came or went: every device that failed gets a new attempt.
        self->failures_.clear();
        self->rescan();
    });
    // When the subscription fails, the error is kept for the status and watch_ stays empty;
    // devices are then found only by the tick's rescans.
    if (!result.watch) {
        print("tessavane: IOServiceAddMatchingNotification → " + IOKitError::describe(result.status));
        auto text = L::t("devices.error.subscribe");
        std::lock_guard guard(lock_);
        generalError_ = std::move(text);
        return;
    }
    watch_ = std::move(result.watch);
}

void DeviceBridge::removeHotPlugWatch() { watch_.reset(); }

// Keeps one device per locationID, the one with the lowest interface number, in the order the
// locations were first seen. For example, interfaces 2, 0 and 1 at one location give interface 0,
// placed where interface 2 appeared.
std::vector<std::shared_ptr<HIDDevice>> DeviceBridge::onePerPhysicalDevice(
    const std::vector<std::shared_ptr<HIDDevice>>& devices) {
    std::vector<std::int64_t> order;
    std::map<std::int64_t, std::shared_ptr<HIDDevice>> chosen;
    for (const auto& device : devices) {
        const auto location = device->locationID();
        auto it = chosen.find(location);
        if (it == chosen.end()) {
            chosen.emplace(location, device);
            order.push_back(location);
        } else if (device->interfaceNumber() < it->second->interfaceNumber()) {
            it->second = device;
        }
    }
    std::vector<std::shared_ptr<HIDDevice>> result;
    result.reserve(order.size());
    for (auto location : order) result.push_back(chosen[location]);
    return result;
}

// Returns the lowest slot number below kSlots with no record, or nothing when every slot is taken.
std::optional<std::uint8_t> DeviceBridge::freeSlot() const {
    std::lock_guard guard(lock_);
    for (std::uint8_t slot = 0; slot < kSlots; ++slot)
        if (!forwarded_.count(slot)) return slot;
    return std::nullopt;
}

// Brings forwarded_ in line with what is plugged in and selected. Each non-built-in device is
// first replaced by its wired form when it is a known controller on Bluetooth. Records whose
// device is gone or deselected are detached. Each chosen, eligible device that is not yet attached
// gets a slot. Finally the available list is published.
void DeviceBridge::rescan() {
    {
        std::lock_guard guard(lock_);
        if (!running_) return;
    }
    std::vector<std::shared_ptr<HIDDevice>> candidates;
    for (auto& device : options_.platform->findAll())
        if (!device->isBuiltIn()) candidates.push_back(bluetooth::wiredForm(std::move(device)));
    const auto devices = onePerPhysicalDevice(candidates);

    bool forwarding;
    std::set<DeviceIdentity> selection;
    std::vector<std::shared_ptr<Forwarded>> records;
    {
        std::lock_guard guard(lock_);
        forwarding = forwarding_;
        selection = selection_;
        for (auto& [number, record] : forwarded_) records.push_back(record);
    }
    std::set<std::uint64_t> present;
    // Presence is checked against every candidate, not only one per location, so an attached
    // device survives a scan that would pick another interface at its location.
    for (const auto& device : candidates) present.insert(device->registryID());

    // A detach message goes to the PC only while forwarding, since otherwise it never saw the
    // device attached.
    for (const auto& record : records) {
        if (present.count(record->registryID) && isChosen(selection, record->identity)) continue;
        detach(record);
        if (forwarding)
            if (auto sender = currentSender()) sender->sendDeviceDetach(record->number);
    }

    // Collected after the detaches above, so freed slots, IDs and locations can be reused in this
    // same scan.
    std::set<std::uint64_t> takenIDs;
    std::set<std::int64_t> takenLocations;
    {
        std::lock_guard guard(lock_);
        for (auto& [number, record] : forwarded_) {
            takenIDs.insert(record->registryID);
            takenLocations.insert(record->locationID);
        }
    }
    std::set<std::uint64_t> crowded;
    for (const auto& device : devices) {
        if (!isChosen(selection, identityOf(*device))) continue;
        if (takenIDs.count(device->registryID())) continue;
        if (takenLocations.count(device->locationID())) continue;
        // Built in, neither on USB nor a controller whose wired form the PC can be shown.
        if (DeviceEligibility::of(*device) != DeviceEligibility::eligible) continue;
        // A device that failed to attach is skipped until failures_ is cleared by a hot-plug
        // event, an update or every tenth tick.
        if (failures_.count(device->registryID())) continue;
        const auto slot = freeSlot();
        if (!slot) {
            // Marked so the available list can show that the device was selected but found no free
            // slot.
            crowded.insert(device->registryID());
            continue;
        }
        if (attach(device, *slot, forwarding)) {
            takenIDs.insert(device->registryID());
            takenLocations.insert(device->locationID());
        }
    }
    publishAvailable(devices, selection, crowded);
}

// Opens the device and gathers what the PC needs to rebuild it: the device, configuration and HID
// report descriptors, all three required, plus whichever feature reports can be read. It then
// records the device in its slot, starts reading and announces it when forwarding. It returns
// false after recording a failure.
bool DeviceBridge::attach(const std::shared_ptr<HIDDevice>& device, std::uint8_t number, bool forwarding) {
    const auto name = device->displayName();
    const auto registryID = device->registryID();
    // A failure is remembered per registryID so rescans skip the device, and is also shown as the
    // general error.
    auto fail = [&](std::string message) {
        failures_[registryID] = message;
        std::lock_guard guard(lock_);
        generalError_ = std::move(message);
        return false;
    };

    if (const auto status = device->open(); status != kIOReturnSuccess) {
        print("tessavane: open(" + name + ") → " + IOKitError::describe(status));
        auto message = L::t("devices.error.open", name);
        if (const auto reason = device->accessHint(status)) message += " — " + *reason;
        return fail(std::move(message));
    }

    const auto usb = device->readUSBDescriptors();
    std::vector<Descriptor> descriptors;
    if (usb.device) descriptors.push_back({DescriptorKind::device, *usb.device});
    if (usb.configuration) descriptors.push_back({DescriptorKind::configuration, *usb.configuration});
    if (device->reportDescriptor()) descriptors.push_back({DescriptorKind::hidReport, *device->reportDescriptor()});
    // Without all three blocks the PC cannot describe the device, so it is closed again. For
    // example, a device with no USB configuration descriptor gives 2 of 3 and fails.
    if (descriptors.size() < 3) {
        device->stopReading();
        device->close();
        print("tessavane: " + name + ": " + std::to_string(descriptors.size()) + " of 3 descriptor blocks" +
              (usb.error ? ", " + *usb.error : ""));
        return fail(L::t("devices.error.descriptors", name));
    }

    auto profile = DeviceProfile::matching(*device);
    const auto* wireless = dynamic_cast<const bluetooth::WiredForm*>(device.get());
    // The snapshots that go with the attach message: the profile's, else those the wired form carries.
    std::vector<DeviceProfile::FeatureReport> features;
    // A profile's own list wins; a wired form without a profile offers the feature reports its
    // model can translate.
    if (profile)
        features = profile->featureReports;
    else if (wireless)
        for (const auto& feature : wireless->model().featureReports())
            features.push_back({feature.usbID, feature.usbLength});
    std::optional<std::string> warning;
    for (const auto& feature : features) {
        auto report = device->featureReport(feature.id, feature.length);
        // A reply holding one byte or fewer counts as unread. A missing feature report does not
        // fail the attach; it only leaves a warning in the status.
        if (report.status == kIOReturnSuccess && report.data.size() > 1) {
            descriptors.push_back({DescriptorKind::featureReport, std::move(report.data)});
        } else {
            print(fmt::format("tessavane: feature report 0x{:02X} unread: {}", feature.id,
                              IOKitError::describe(report.status)));
            warning = L::t("devices.error.featureReport");
        }
    }

    auto record = std::make_shared<Forwarded>();
    record->number = number;
    record->device = device;
    record->registryID = registryID;
    record->locationID = device->locationID();
    record->identity = identityOf(*device);
    record->profile = profile;
    record->descriptors = descriptors;
    record->haptics = options_.makeHaptics(*device);
    record->wireless = wireless;
    auto& status = record->status;
    status.number = number;
    status.identity = record->identity;
    status.product = name;
    status.manufacturer = device->manufacturerText();
    status.transport = device->transportText();
    status.category = DeviceCategory::of(device->usagePairs());
    if (profile) status.profileName = profile->name;
    status.canVisualise = profile.has_value();
    status.lastError = warning;
    // A wired-form device has this error from the start, and tendHaptics never overwrites it.
    if (wireless) status.hapticError = L::t("devices.haptics.needsCable");

    std::weak_ptr<DeviceBridge> weak = weak_from_this();
    // Reading starts before the record is in forwarded_. Reports arriving in between are dropped
    // by forward, which finds no record for the number.
    device->startReading(thread_, [weak, number](ByteView report) {
        if (auto self = weak.lock()) self->forward(report, number);
    });
    {
        std::lock_guard guard(lock_);
        forwarded_[number] = record;
        // A successful attach clears an error left by an earlier failed one.
        generalError_.reset();
    }
    // When not forwarding, the attach message is sent later, by announceAll after update or by
    // tick while unacknowledged.
    if (forwarding)
        if (auto sender = currentSender()) sender->sendDeviceAttach(number, descriptors);
    return true;
}

// Stops input and takes the record out of forwarded_. It then queues the haptic stop and, behind
// every pending write, a neutral report (when an effect may be running) and the close.
void DeviceBridge::detach(const std::shared_ptr<Forwarded>& record) {
    // Stopped first, so forward receives nothing more for this record.
    record->device->stopReading();
    bool calmDue;
    {
        std::lock_guard guard(lock_);
        auto it = forwarded_.find(record->number);
        // The map entry is removed only if it is still this record, so a slot that already holds
        // another record is left alone.
        if (it != forwarded_.end() && it->second == record) forwarded_.erase(it);
        // drainOutput, takeCalm, assertHapticsEnabled and tendHaptics all check this flag and
        // leave the record alone.
        record->detached = true;
        // A report still waiting for its turn is never written; what was written is undone.
        record->pendingOutput.reset();
        // Read before the effects are cleared, so the queued close knows whether a neutral report
        // must precede it.
        calmDue = record->holdsEffect();
        record->queuedEffects = {};
        record->writtenEffects = {};
    }
    // A player is fed and stopped from one queue only.
    hapticQueue_->post([haptics = record->haptics] { haptics->stop(); });
    // Behind every write already queued for it: the calm, then the close.
    outputQueue_->post([device = record->device, calmDue] {
        if (calmDue) (void)device->setReport(neutralOutput());
        device->close();
    });
}

// Detaches every record taken from a snapshot of forwarded_. It sends detach messages only when
// asked and while forwarding is on, reading the flag again for each record.
void DeviceBridge::detachAll(bool notifyHost) {
    std::vector<std::shared_ptr<Forwarded>> records;
    {
        std::lock_guard guard(lock_);
        for (auto& [number, record] : forwarded_) records.push_back(record);
    }
    for (const auto& record : records) {
        detach(record);
        bool forwarding;
        {
            std::lock_guard guard(lock_);
            forwarding = forwarding_;
        }
        if (notifyHost && forwarding)
            if (auto sender = currentSender()) sender->sendDeviceDetach(record->number);
    }
}

// Repeats the attach message for every device when forwarding, for example after the sender or
// selection changed. It stops at the first moment no sender is bound.
void DeviceBridge::announceAll() {
    std::vector<std::pair<std::uint8_t, std::vector<Descriptor>>> announcements;
    {
        std::lock_guard guard(lock_);
        if (!forwarding_) return;
        for (auto& [number, record] : forwarded_) announcements.emplace_back(number, record->descriptors);
    }
    for (const auto& [number, descriptors] : announcements) {
        if (descriptors.empty()) continue;
        auto sender = currentSender();
        if (!sender) return;
        sender->sendDeviceAttach(number, descriptors);
    }
}

// Builds the list of devices the user can choose from and stores it for snapshot. Each row shows
// eligibility, selection, the slot the device is forwarded in and whether it was crowded out.
void DeviceBridge::publishAvailable(const std::vector<std::shared_ptr<HIDDevice>>& devices,
                                    const std::set<DeviceIdentity>& selection,
                                    const std::set<std::uint64_t>& crowdedOut) {
    std::map<std::uint64_t, std::uint8_t> slots;
    {
        std::lock_guard guard(lock_);
        // Maps each attached registryID to its slot so rows can show forwardedAs.
        for (auto& [number, record] : forwarded_) slots[record->registryID] = number;
    }
    std::vector<Available> list;
    std::set<DeviceIdentity> listed;
    for (const auto& device : devices) {
        auto identity = identityOf(*device);
        // Devices sharing an identity get one row, taken from the first of them in scan order.
        if (!listed.insert(identity).second) continue;
        Available row;
        row.identity = identity;
        row.name = device->displayName();
        row.manufacturer = device->manufacturerText();
        row.transport = device->transportText();
        row.category = DeviceCategory::of(device->usagePairs());
        row.eligibility = DeviceEligibility::of(*device);
        row.isSelected = isChosen(selection, identity);
        if (auto it = slots.find(device->registryID()); it != slots.end()) row.forwardedAs = it->second;
        row.crowdedOut = crowdedOut.count(device->registryID()) > 0;
        list.push_back(std::move(row));
    }

    // The collator is kept between scans and rebuilt only when the interface language changes. If
    // creation fails, names are compared with strcasecmp.
    if (!collator_ || collatorLanguage_ != L::code()) {
        collatorLanguage_ = L::code();
        UErrorCode status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(icu::Locale(collatorLanguage_.c_str()), status));
        if (U_FAILURE(status)) collator_.reset();
        if (collator_) collator_->setStrength(icu::Collator::SECONDARY);  // letter case does not count
    }
    icu::Collator* collator = collator_.get();
    // Eligible devices come first, then by category rank, then by name. The stable sort keeps scan
    // order among equal names.
    std::stable_sort(list.begin(), list.end(), [&](const Available& a, const Available& b) {
        const bool aEligible = a.eligibility == DeviceEligibility::eligible;
        const bool bEligible = b.eligibility == DeviceEligibility::eligible;
        if (aEligible != bEligible) return aEligible;
        if (a.category != b.category) return categoryRank(a.category) < categoryRank(b.category);
        if (!collator) return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
        UErrorCode error = U_ZERO_ERROR;
        return collator->compareUTF8(a.name, b.name, error) == UCOL_LESS;
    });

    std::lock_guard guard(lock_);
    available_ = std::move(list);
}

// MARK: input

bool DeviceBridge::hasInput(const GamepadState& state, const GamepadState& previous) {
    if (state.buttons != previous.buttons || state.dpad != previous.dpad || state.l2 != previous.l2 ||
        state.r2 != previous.r2)
        return true;
    auto active = [](const GamepadState& s, std::size_t i) { return i < s.touch.size() && s.touch[i].active; };
    for (std::size_t i = 0; i < 2; ++i)
        if (active(state, i) != active(previous, i)) return true;
    auto moved = [](std::uint8_t a, std::uint8_t b) { return std::abs(int(a) - int(b)) > 3; };
    return moved(state.left.x, previous.left.x) || moved(state.left.y, previous.left.y) ||
           moved(state.right.x, previous.right.x) || moved(state.right.y, previous.right.y);
}

// Runs on the devices thread for every input report. It sends the report to the PC when
// forwarding, then decodes it when the device has a profile: every report while observers exist,
// otherwise only every kDecodeEvery-th report to refresh the battery text.
void DeviceBridge::forward(ByteView report, std::uint8_t number) {
    bool forwarding;
    int observers;
    std::uint64_t count;
    DeviceProfile::Parse parse = nullptr;
    std::optional<GamepadState> previous;
    std::weak_ptr<Sender> weakSender;
    {
        std::lock_guard guard(lock_);
        auto it = forwarded_.find(number);
        if (it == forwarded_.end()) return;
        auto& record = *it->second;
        count = ++record.reportsSinceTick;
        record.lastReportAt = Clock::now();
        forwarding = forwarding_;
        if (forwarding) ++record.status.reportsForwarded;
        observers = observers_;
        if (record.profile) parse = record.profile->parse;
        if (observers > 0) previous = record.liveState;
        weakSender = sender_;
    }
    // The send happens outside the lock, through a weak copy taken under it.
    if (forwarding)
        if (auto sender = weakSender.lock()) sender->sendDeviceInput(number, report);

    if (!parse) return;
    // Without observers, only counts 50, 100, 150 and so on are decoded; at 250 reports a second
    // that is five battery updates a second.
    if (observers == 0 && count % kDecodeEvery != 0) return;
    const auto state = parse(report);
    if (!state) return;
    auto battery = state->batteryDescription();

    std::lock_guard guard(lock_);
    // Looked up again because the record may have been detached while the report was parsed
    // outside the lock.
    auto it = forwarded_.find(number);
    if (it == forwarded_.end()) return;
    auto& record = *it->second;
    record.status.battery = std::move(battery);
    // Checked again against the current count, since observers may have left during the parse.
    if (observers_ > 0) {
        if (!previous || hasInput(*state, *previous)) record.liveInputAt = Clock::now();
        record.liveState = state;
    }
}

// Returns the last decoded state, the last lightbar colour seen in an output report, and the
// seconds since liveInputAt. It returns nothing when nothing has been decoded since observers
// came.
std::optional<DeviceBridge::LiveState> DeviceBridge::liveState(std::uint8_t device) const {
    std::lock_guard guard(lock_);
    auto it = forwarded_.find(device);
    if (it == forwarded_.end() || !it->second->liveState) return std::nullopt;
    const auto& record = *it->second;
    return LiveState{*record.liveState, record.lightbar,
                     std::chrono::duration<double>(Clock::now() - record.liveInputAt).count()};
}

// MARK: output

void DeviceBridge::submitOutput(std::uint8_t device, const Bytes& report) {
    std::shared_ptr<Forwarded> record;
    bool scheduled;
    Clock::duration elapsed;
    {
        std::lock_guard guard(lock_);
        auto it = forwarded_.find(device);
        if (it == forwarded_.end()) return;
        record = it->second;
        record->pendingOutput = report;
        if (record->profile) {
            // Noted as soon as it is queued, so a calm never misses an effect still on its way.
            record->queuedEffects = {};
            // queuedEffects is reset first, so it reflects only the newest queued report;
            // writtenEffects, never reset between writes, keeps what earlier reports may have left
            // running.
            record->queuedEffects.note(report);
            if (record->queuedEffects.any()) record->effectsSince = std::chrono::system_clock::now();
        }
        scheduled = record->writeScheduled;
        record->writeScheduled = true;
        // With no write yet, elapsed is taken as a full interval, so the first report is written
        // at once.
        elapsed = record->lastWriteAt ? options_.now() - *record->lastWriteAt : options_.outputInterval;
    }
    // A write is already pending; it will pick up this newer report.
    if (scheduled) return;
    std::weak_ptr<DeviceBridge> weak = weak_from_this();
    std::weak_ptr<Forwarded> weakRecord = record;
    // For example, with a 10 ms interval and the last write 4 ms ago, the write is timed 6 ms from
    // now. ceil rounds it up to whole milliseconds, so it never comes early.
    const auto wait = options_.outputInterval - elapsed;
    if (wait <= Clock::duration::zero()) {
        outputQueue_->post([weak, weakRecord] {
            if (auto target = weakRecord.lock()) drainOutput(weak, target);
        });
        return;
    }
    options_.schedule(outputQueue_->context(), std::chrono::ceil<std::chrono::milliseconds>(wait), [weak, weakRecord] {
        if (auto target = weakRecord.lock()) drainOutput(weak, target);
    });
}

// Runs on the output queue and writes the record's pending report, if any. The bookkeeping is done
// under the lock before the write and the result is noted after it. If the bridge is gone, nothing
// is written.
void DeviceBridge::drainOutput(const std::weak_ptr<DeviceBridge>& weak, const std::shared_ptr<Forwarded>& record) {
    // The bridge is not held while the device is written: a write may take a
    // while, and the bridge may be let go meanwhile.
    std::optional<Bytes> report;
    if (auto self = weak.lock()) {
        std::lock_guard guard(self->lock_);
        // Cleared first, so an output arriving from here on schedules its own write.
        record->writeScheduled = false;
        if (record->detached) return;
        report = std::move(record->pendingOutput);
        record->pendingOutput.reset();
        // Set before the write, so the interval for the next report counts from the moment this
        // one was taken.
        record->lastWriteAt = self->options_.now();
        // From here the report may reach the device, whatever the write says.
        if (report && record->profile) record->writtenEffects.note(*report);
    }
    if (!report) return;
    const auto status = record->device->setReport(*report);
    if (auto self = weak.lock()) self->noteWritten(*record, *report, status);
}

// Records the result of one output write in the device status and, for matching reports, the
// lightbar colour.
void DeviceBridge::noteWritten(Forwarded& record, ByteView report, IOReturn status) {
    noteLightbar(report, record);
    std::optional<std::string> error;
    if (status != kIOReturnSuccess) {
        error = L::t("devices.error.write");
        if (const auto reason = record.device->accessHint(status)) *error += " — " + *reason;
    }
    std::lock_guard guard(lock_);
    if (status != kIOReturnSuccess) {
        ++record.status.outputsRejected;
        // A privilege refusal is remembered separately as outputsForbidden so the status can say
        // writes are not allowed.
        if (status == kIOReturnNotPrivileged) record.status.outputsForbidden = true;
        record.status.lastError = std::move(error);
        return;
    }
    ++record.status.outputsApplied;
    // A PC that writes to a device evidently knows it.
    record.status.attachAcknowledged = true;
}

// Tracks the lightbar colour the PC last set, for liveState. It only considers DualSense-length
// output reports on devices with a profile.
void DeviceBridge::noteLightbar(ByteView report, Forwarded& record) {
    if (report.size() < kDualSenseOutputLength || report[0] != kDualSenseOutputID) return;
    std::lock_guard guard(lock_);
    if (!record.profile) return;
    // When bit 0x02 is set in both byte 39 and byte 42, the light is recorded as black. Otherwise,
    // only a report with bit 0x04 in byte 2 sets the colour, from bytes 45 to 47.
    if ((report[39] & 0x02) && (report[42] & 0x02)) {
        record.lightbar = GamepadOutput::Color{0, 0, 0};
        return;
    }
    if (report[2] & 0x04) record.lightbar = GamepadOutput::Color{report[45], report[46], report[47]};
}

// The PC confirmed this device's attach, so tick stops announcing it again.
void DeviceBridge::noteAck(std::uint8_t device) {
    std::lock_guard guard(lock_);
    if (auto it = forwarded_.find(device); it != forwarded_.end()) it->second->status.attachAcknowledged = true;
}

// Claims a due calm under the lock. It returns true once per effect episode and clears both effect
// records, so concurrent callers do not both write a neutral report.
bool DeviceBridge::takeCalm(Forwarded& record) {
    std::lock_guard guard(lock_);
    // A detached device has its calm queued with its close.
    if (record.detached || !record.holdsEffect()) return false;
    record.queuedEffects = {};
    record.writtenEffects = {};
    // A report still waiting would undo the calm; the PC sends again when it comes back.
    record.pendingOutput.reset();
    return true;
}

// Writes the neutral report outside the lock, and only when takeCalm said one is due. It does
// nothing once the bridge is gone.
void DeviceBridge::calm(const std::weak_ptr<DeviceBridge>& weak, const std::shared_ptr<Forwarded>& record) {
    bool due = false;
    if (auto self = weak.lock()) due = self->takeCalm(*record);
    if (due) (void)record->device->setReport(neutralOutput());
}

// Checks for devices left running effects by a silent PC. The check interval is one eighth of
// silenceBeforeCalm, kept between 10 and 250 ms: 2 s gives 250 ms, 400 ms gives 50 ms and 40 ms
// gives 10 ms.
void DeviceBridge::scheduleCalmCheck() {
    const auto interval = std::clamp<std::chrono::milliseconds>(options_.silenceBeforeCalm / 8,
                                                                std::chrono::milliseconds(10),
                                                                std::chrono::milliseconds(250));
    // The timer runs on the output queue, so its calms are ordered with the writes. The lambda
    // owns the timer, which keeps it alive until it fires.
    auto timer = std::make_shared<asio::steady_timer>(outputQueue_->context(), interval);
    std::weak_ptr<DeviceBridge> weak = weak_from_this();
    timer->async_wait([weak, timer](const std::error_code& error) {
        if (error) return;
        std::vector<std::shared_ptr<Forwarded>> silent;
        {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard guard(self->lock_);
                // The chain of checks ends once the bridge stops running, since nothing
                // reschedules it.
                if (!self->running_) return;
            }
            silent = self->leftHoldingBySilence();
            self->scheduleCalmCheck();
        }
        // Calms happen after the strong reference has been released; calm locks the bridge again
        // only for its bookkeeping.
        for (const auto& record : silent) calm(weak, record);
    });
}

// Lists the forwarded devices holding an effect that nothing from the PC has confirmed within
// silenceBeforeCalm. It returns none when not forwarding or with no sender.
std::vector<std::shared_ptr<DeviceBridge::Forwarded>> DeviceBridge::leftHoldingBySilence() const {
    std::vector<std::shared_ptr<Forwarded>> silent;
    std::shared_ptr<Sender> sender;
    std::vector<std::pair<std::shared_ptr<Forwarded>, std::chrono::system_clock::time_point>> holding;
    {
        std::lock_guard guard(lock_);
        if (!forwarding_) return silent;
        sender = sender_.lock();
        for (auto& [number, record] : forwarded_)
            if (record->holdsEffect()) holding.emplace_back(record, record->effectsSince);
    }
    if (!sender || holding.empty()) return silent;
    const auto lastPong = sender->lastPongAt();
    const auto now = std::chrono::system_clock::now();
    for (const auto& [record, since] : holding) {
        // The later of the last pong and the start of the effect counts as the last sign of the
        // PC. For example, with a 2 s limit, an effect begun 5 s ago and a pong 1 s ago, the
        // device is not silent yet.
        const auto heardOf = lastPong ? std::max(*lastPong, since) : since;
        if (now - heardOf > options_.silenceBeforeCalm) silent.push_back(record);
    }
    return silent;
}

// MARK: haptics

void DeviceBridge::playHaptics(const Wire::Haptics::Block& block) {
    std::weak_ptr<DeviceBridge> weak = weak_from_this();
    hapticQueue_->post([weak, block] {
        std::shared_ptr<Forwarded> record;
        {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard guard(self->lock_);
            if (!self->running_) return;
            auto it = self->forwarded_.find(block.device);
            if (it == self->forwarded_.end()) return;
            record = it->second;
            // Its actuators play from a USB sound card, which Bluetooth does not carry.
            if (record->wireless) return;
        }
        // The bridge is not held while the player works: a player may wait
        // on the sound server, and the bridge may be let go meanwhile.
        if (!record->haptics->play(block) || !record->profile) return;
        if (auto self = weak.lock()) self->assertHapticsEnabled(record);
    });
}

// Queues the report that enables audio haptics behind the other writes on the output queue. It is
// skipped once the device is detached.
void DeviceBridge::assertHapticsEnabled(const std::shared_ptr<Forwarded>& record) {
    std::weak_ptr<DeviceBridge> weak = weak_from_this();
    outputQueue_->post([weak, record] {
        {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard guard(self->lock_);
            if (record->detached) return;
        }
        (void)record->device->setReport(DualSenseReport::audioHapticsEnable());
    });
}

// Runs on the haptic queue for the records of one tick. It stops players silent for longer than
// kHapticSilence, re-enables haptics on profiled devices while blocks keep coming, and copies each
// player's counters into the status.
void DeviceBridge::tendHaptics(const std::vector<std::shared_ptr<Forwarded>>& records) {
    for (const auto& record : records) {
        const auto last = record->haptics->lastBlockAt();
        if (record->haptics->isPlaying() && last) {
            if (Clock::now() - *last > kHapticSilence)
                record->haptics->stop();
            else if (record->profile)
                assertHapticsEnabled(record);
        }
        const auto haptic = record->haptics->status();
        std::lock_guard guard(lock_);
        // A detached record's status is no longer shown, so it is not updated.
        if (record->detached) continue;
        auto& status = record->status;
        status.hapticDevice = haptic.deviceName;
        status.hapticsPlaying = haptic.playing;
        status.hapticBlocks = haptic.blocksPlayed;
        status.hapticBlocksLost = haptic.blocksLost;
        status.hapticUnderruns = haptic.underruns;
        status.hapticBlocksDropped = haptic.blocksDropped;
        // A wired-form device keeps the needsCable message set at attach.
        if (!record->wireless) status.hapticError = haptic.lastError;
    }
}

// MARK: the tick

void DeviceBridge::tick() {
    std::vector<std::pair<std::uint8_t, std::vector<Descriptor>>> announcements;
    std::vector<std::shared_ptr<Forwarded>> records;
    bool clearFailures = false;
    {
        std::lock_guard guard(lock_);
        const auto now = Clock::now();
        for (auto& [number, record] : forwarded_) {
            // The count of reports since the previous tick becomes the rate; it is per second only
            // when ticks come a second apart.
            record->status.reportRate = double(record->reportsSinceTick);
            record->reportsSinceTick = 0;
            record->status.idle = std::chrono::duration<double>(now - record->lastReportAt).count();
            if (record->wireless) record->status.reportsDropped = record->wireless->reportsDropped();
            // Announced again on every tick until noteAck or a successful output write sets
            // attachAcknowledged.
            if (forwarding_ && !record->status.attachAcknowledged && !record->descriptors.empty())
                announcements.emplace_back(number, record->descriptors);
            records.push_back(record);
        }
        if (++ticksSinceRetry_ >= kRetryTicks) {
            ticksSinceRetry_ = 0;
            clearFailures = true;
        }
    }
    for (const auto& [number, descriptors] : announcements)
        if (auto sender = currentSender()) sender->sendDeviceAttach(number, descriptors);

    // The players are asked on their own queue: one may be waiting on the
    // sound server, and the runtime's timer must not wait with it.
    std::weak_ptr<DeviceBridge> weak = weak_from_this();
    hapticQueue_->post([weak, records = std::move(records)] {
        if (auto self = weak.lock()) self->tendHaptics(records);
    });

    // The rescan runs on the devices thread, where attaches and failures_ live.
    thread_.post([weak, clearFailures] {
        auto self = weak.lock();
        if (!self) return;
        if (clearFailures) self->failures_.clear();
        self->rescan();
    });
}

// Copies each device status, the available list, the general error and the forwarding flag under
// one lock, so they are consistent with each other.
DeviceBridge::Status DeviceBridge::snapshot() const {
    std::lock_guard guard(lock_);
    Status status;
    for (const auto& [number, record] : forwarded_) status.devices.push_back(record->status);
    status.available = available_;
    status.lastError = generalError_;
    status.forwarding = forwarding_;
    return status;
}

}  // namespace tessavane
