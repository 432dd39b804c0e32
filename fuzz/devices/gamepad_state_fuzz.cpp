// Input reports come straight from the device.
#include <cstdint>
#include <cstdlib>

#include "features/devices/gamepad_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto state = tessavane::GamepadState::parse(tessavane::ByteView(data, size));
    // A parse that succeeds needs at least 64 bytes starting with 0x01, and gives two touch
    // entries, buttons within 15 bits and a battery level under 16.
    if (state) {
        if (size < 64 || data[0] != 0x01 || state->touch.size() != 2) std::abort();
        if (state->buttons.rawValue > 0x7FFF || state->batteryLevel > 15) std::abort();
        (void)state->buttons.labels();
    }
    return 0;
}
