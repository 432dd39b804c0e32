/*
 * Maps status codes to their constant names and to text keys for hints, both by linear search of
 * fixed tables. describe() and reason() build display text from those lookups.
 */
#include "platform/iokit_error.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "text/l.h"

namespace tessavane::IOKitError {
namespace {

// There are 18 entries, one for each constant in iokit_error.h.
constexpr std::array<std::pair<IOReturn, std::string_view>, 18> kNames{{
    {kIOReturnSuccess, "kIOReturnSuccess"},
    {kIOReturnError, "kIOReturnError"},
    {kIOReturnNoMemory, "kIOReturnNoMemory"},
    {kIOReturnNoResources, "kIOReturnNoResources"},
    {kIOReturnNoDevice, "kIOReturnNoDevice"},
    {kIOReturnNotPrivileged, "kIOReturnNotPrivileged"},
    {kIOReturnBadArgument, "kIOReturnBadArgument"},
    {kIOReturnExclusiveAccess, "kIOReturnExclusiveAccess"},
    {kIOReturnUnsupported, "kIOReturnUnsupported"},
    {kIOReturnNotOpen, "kIOReturnNotOpen"},
    {kIOReturnNotWritable, "kIOReturnNotWritable"},
    {kIOReturnBusy, "kIOReturnBusy"},
    {kIOReturnTimeout, "kIOReturnTimeout"},
    {kIOReturnNotAttached, "kIOReturnNotAttached"},
    {kIOReturnNotPermitted, "kIOReturnNotPermitted"},
    {kIOReturnAborted, "kIOReturnAborted"},
    {kIOReturnNotResponding, "kIOReturnNotResponding"},
    {kIOReturnNotFound, "kIOReturnNotFound"},
}};

// Only these five codes carry hints. Both permission codes share one key, and NoDevice uses the
// not-attached hint.
constexpr std::array<std::pair<IOReturn, std::string_view>, 5> kHints{{
    {kIOReturnNotPrivileged, L::key("iokit.notPermitted")},
    {kIOReturnNotPermitted, L::key("iokit.notPermitted")},
    {kIOReturnExclusiveAccess, L::key("iokit.busy")},
    {kIOReturnNotOpen, L::key("iokit.notOpen")},
    {kIOReturnNoDevice, L::key("iokit.notAttached")},
}};

}  // namespace

// The lookup scans in table order and returns the first match.
std::optional<std::string_view> name(IOReturn code) {
    for (const auto& [c, n] : kNames)
        if (c == code) return n;
    return std::nullopt;
}

std::optional<std::string_view> hintKey(IOReturn code) {
    for (const auto& [c, k] : kHints)
        if (c == code) return k;
    return std::nullopt;
}

std::string describe(IOReturn code) {
    // kIOReturnExclusiveAccess gives "0xE00002C5 kIOReturnExclusiveAccess". An unnamed code 0x1234
    // gives just "0x00001234", since the hex is upper-case and padded to eight digits.
    auto text = fmt::format("0x{:08X}", code);
    if (auto n = name(code)) {
        text += ' ';
        text += *n;
    }
    return text;
}

std::optional<std::string> reason(IOReturn code) {
    // The key is translated into the person's language; codes without a key give nothing.
    if (auto key = hintKey(code)) return L::t(*key);
    return std::nullopt;
}

}  // namespace tessavane::IOKitError
