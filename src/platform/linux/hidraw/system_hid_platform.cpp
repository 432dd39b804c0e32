#include <cstdlib>

#include "platform/hid.h"
#include "platform/linux/hidraw/hidraw_platform.h"

namespace tessavane {

std::shared_ptr<HIDPlatform> systemHIDPlatform() {
    // TESSAVANE_SYSFS and TESSAVANE_DEV point the diagnostics at a copy of a
    // sysfs tree and its nodes, such as one captured from a user's machine.
    const char* sysfs = std::getenv("TESSAVANE_SYSFS");
    const char* dev = std::getenv("TESSAVANE_DEV");
    return std::make_shared<HidrawPlatform>(sysfs && *sysfs ? sysfs : "/sys", dev && *dev ? dev : "/dev");
}

}  // namespace tessavane
