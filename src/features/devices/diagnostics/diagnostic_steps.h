#pragma once

#include <optional>
#include <string>

#include "features/devices/device_profile.h"
#include "features/devices/diagnostics/input_stats.h"
#include "platform/hid.h"
#include "platform/hid_run_loop_thread.h"

namespace tessavane::DeviceProbe {

// An open device read on a thread of its own into InputStats; ending it stops
// the reading and the thread and closes the device.
class Reading {
public:
    Reading(HIDDevice& device, std::optional<DeviceProfile::Parse> parse, const std::string& threadName,
            Pace& pace);
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    // Each of these first lets the reports already handed to the thread land.
    InputStats::Snapshot snapshot();
    InputStats::Motion motionDeviation();
    void resetMotion();

private:
    void settle();

    HIDDevice& device_;
    HIDRunLoopThread thread_;
    InputStats stats_;
};

}  // namespace tessavane::DeviceProbe
