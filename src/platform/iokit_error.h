#pragma once

// The status vocabulary of HID access. Every backend reports its failures in
// these codes (the Linux one maps errno into them), so the texts built on top
// of them read the same on every platform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessavane {

using IOReturn = std::uint32_t;

inline constexpr IOReturn kIOReturnSuccess = 0x00000000;
inline constexpr IOReturn kIOReturnError = 0xE00002BC;
inline constexpr IOReturn kIOReturnNoMemory = 0xE00002BD;
inline constexpr IOReturn kIOReturnNoResources = 0xE00002BE;
inline constexpr IOReturn kIOReturnNoDevice = 0xE00002C0;
inline constexpr IOReturn kIOReturnNotPrivileged = 0xE00002C1;
inline constexpr IOReturn kIOReturnBadArgument = 0xE00002C2;
inline constexpr IOReturn kIOReturnExclusiveAccess = 0xE00002C5;
inline constexpr IOReturn kIOReturnUnsupported = 0xE00002C7;
inline constexpr IOReturn kIOReturnNotOpen = 0xE00002CD;
inline constexpr IOReturn kIOReturnNotWritable = 0xE00002CF;
inline constexpr IOReturn kIOReturnBusy = 0xE00002D5;
inline constexpr IOReturn kIOReturnTimeout = 0xE00002D6;
inline constexpr IOReturn kIOReturnNotAttached = 0xE00002D9;
inline constexpr IOReturn kIOReturnNotPermitted = 0xE00002E2;
inline constexpr IOReturn kIOReturnAborted = 0xE00002EB;
inline constexpr IOReturn kIOReturnNotResponding = 0xE00002ED;
inline constexpr IOReturn kIOReturnNotFound = 0xE00002F0;

namespace IOKitError {

// The constant's name, or nothing for a code outside the table.
std::optional<std::string_view> name(IOReturn code);
// The text key of the hint for the code, or nothing.
std::optional<std::string_view> hintKey(IOReturn code);
// "0xE00002C5 kIOReturnExclusiveAccess"; the digits alone for an unnamed code.
std::string describe(IOReturn code);
// What a person can do about the code, in their language; nothing for most codes.
std::optional<std::string> reason(IOReturn code);

}  // namespace IOKitError
}  // namespace tessavane
