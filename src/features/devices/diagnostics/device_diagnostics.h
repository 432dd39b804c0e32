#pragma once

// The device diagnostics beyond the list: `devices probe`, `devices monitor`
// and `devices haptics`. They run against any HID platform and report in
// lines through the caller's Log, so they can be run against a fake device.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "features/devices/device_probe.h"
#include "platform/hid.h"

namespace tessavane::DeviceProbe {

using Clock = std::chrono::steady_clock;

// Time as the diagnostics see it. Tests replace it to run without waiting and
// to feed the device while the diagnostic sleeps.
class Pace {
public:
    virtual ~Pace() = default;
    virtual Clock::time_point now() { return Clock::now(); }
    virtual void sleep(double seconds);
};

// The first device that fits the selector (a VID:PID identity, else part of a
// name); without one, a USB DualSense, else any USB device, else any device
// that is not built in.
std::shared_ptr<HIDDevice> pick(HIDPlatform& platform, const std::optional<std::string>& selector);

// `devices probe`: descriptors, `seconds` of input, feature reports and, for a
// DualSense, the write test.
void run(HIDPlatform& platform, double seconds, const std::optional<std::string>& selector, const Log& log,
         Pace& pace);

// `devices monitor`: one status line every 0.1 s, handed to `status` to be
// rewritten in place, until `stop` is set.
void monitor(HIDPlatform& platform, const std::optional<std::string>& selector, const Log& log,
             const std::function<void(const std::string& line)>& status, const std::atomic<bool>& stop, Pace& pace);

}  // namespace tessavane::DeviceProbe
