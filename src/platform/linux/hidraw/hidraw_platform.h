#pragma once

#include <filesystem>

#include "platform/hid.h"

namespace tessavane {

// HID devices through Linux's hidraw nodes. On the real /sys the nodes are
// found and watched with libudev; on any other sysfs tree (a copy, a test
// fixture) by listing class/hidraw and watching the /dev folder with inotify,
// which also serves where no udev daemon runs.
class HidrawPlatform final : public HIDPlatform {
public:
    explicit HidrawPlatform(std::filesystem::path sysfsRoot = "/sys", std::filesystem::path devRoot = "/dev");

    std::vector<std::shared_ptr<HIDDevice>> findAll() override;
    WatchResult watch(HIDRunLoopThread& thread, HotPlugHandler handler) override;

private:
    bool usesUdev() const;
    std::shared_ptr<HIDDevice> make(const std::filesystem::path& hidrawPath, const std::filesystem::path& node) const;
    std::vector<std::shared_ptr<HIDDevice>> findListed() const;
    std::vector<std::shared_ptr<HIDDevice>> findWithUdev() const;

    std::filesystem::path sysfsRoot_;
    std::filesystem::path devRoot_;
};

}  // namespace tessavane
