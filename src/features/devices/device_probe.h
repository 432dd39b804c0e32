#pragma once

// The device diagnostics of the command line: plain English lines that tell a
// person, without a PC, whether forwarding a device can work.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/hid.h"

namespace tessavane::DeviceProbe {

using Log = std::function<void(const std::string& line)>;

// `devices list`: every device that is not built in, once per physical device.
void list(HIDPlatform& platform, const Log& log);

// The first device of every location, in order.
std::vector<std::shared_ptr<HIDDevice>> physical(const std::vector<std::shared_ptr<HIDDevice>>& devices);
// "[01 02 …]": the first `limit` bytes in hexadecimal.
std::string preview(ByteView bytes, std::size_t limit);
// Printable ASCII kept, every other byte a space, trimmed.
std::string ascii(ByteView bytes);

}  // namespace tessavane::DeviceProbe
