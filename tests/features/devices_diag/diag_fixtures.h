#pragma once

// Time that moves only when the diagnostic sleeps, with a script that plays
// the controller's part during each sleep, and DualSense input reports.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "features/devices/diagnostics/device_diagnostics.h"
#include "platform/fake/fake_hid.h"

namespace tessavane::testing {

class FakePace : public DeviceProbe::Pace {
public:
    // Called at the start of every sleep with its number (from 0) and length.
    std::function<void(int index, double seconds)> onSleep;

    DeviceProbe::Clock::time_point now() override {
        // Every report the reader counts is stamped once on the reading thread.
        if (std::this_thread::get_id() != owner_) ++stamps_;
        return DeviceProbe::Clock::time_point(std::chrono::nanoseconds(nanoseconds_.load()));
    }

    void sleep(double seconds) override {
        const int index = sleeps_++;
        {
            std::lock_guard guard(lock_);
            lengths_.push_back(seconds);
        }
        if (onSleep) onSleep(index, seconds);
        advance(seconds);
    }

    void advance(double seconds) { nanoseconds_ += std::int64_t(seconds * 1e9); }

    // Hands a report to the device and waits until the reader has counted it.
    bool deliver(FakeHIDDevice& device, Bytes report) {
        const int before = stamps_.load();
        if (!device.deliverInput(std::move(report))) return false;
        for (int i = 0; i < 2000 && stamps_.load() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return stamps_.load() != before;
    }

    std::vector<double> sleeps() const {
        std::lock_guard guard(lock_);
        return lengths_;
    }

private:
    const std::thread::id owner_ = std::this_thread::get_id();
    std::atomic<std::int64_t> nanoseconds_{1'000'000'000};
    std::atomic<int> stamps_{0};
    std::atomic<int> sleeps_{0};
    mutable std::mutex lock_;
    std::vector<double> lengths_;
};

struct DualSenseInput {
    std::uint8_t sequence = 0;
    std::uint8_t lx = 0x80, ly = 0x80, rx = 0x80, ry = 0x80;
    std::uint8_t l2 = 0, r2 = 0;
    std::uint8_t dpadAndFace = 0x08;  // low nibble d-pad (8 neutral), high nibble □ ✕ ○ △
    std::int16_t gyroX = 0, gyroY = 0, gyroZ = 0;
};

// A USB input report 0x01 of 64 bytes.
inline Bytes dualSenseReport(const DualSenseInput& in) {
    Bytes r(64, 0);
    r[0] = 0x01;
    r[1] = in.lx;
    r[2] = in.ly;
    r[3] = in.rx;
    r[4] = in.ry;
    r[5] = in.l2;
    r[6] = in.r2;
    r[7] = in.sequence;
    r[8] = in.dpadAndFace;
    auto put16 = [&](std::size_t at, std::int16_t v) {
        r[at] = std::uint8_t(std::uint16_t(v) & 0xFF);
        r[at + 1] = std::uint8_t(std::uint16_t(v) >> 8);
    };
    put16(16, in.gyroX);
    put16(18, in.gyroY);
    put16(20, in.gyroZ);
    r[33] = 0x80;  // no touch
    r[37] = 0x80;
    return r;
}

}  // namespace tessavane::testing
