/*
 * Prints the list-devices output. The inputs and the default ID are fetched together, so a failure
 * of either ends with status 1 before anything is printed; otherwise each device gets a line with
 * its name, channel count and UID.
 */
#include "features/microphone/list_devices.h"

#include <iostream>

#include "features/microphone/audio_devices.h"
#include "features/microphone/capture_error.h"

namespace tessavane {

int listDevices(platform::AudioSystem& system, std::ostream& out, std::ostream& err) {
    std::vector<platform::AudioDevice> devices;
    std::optional<platform::AudioDevice> defaultDevice;
    try {
        devices = system.inputDevices();
        defaultDevice = AudioDevices::defaultIn(devices, system.defaultInputID());
    } catch (const platform::AudioSystemError& e) {
        // "No input devices" would send the user looking for a broken microphone.
        err << "tessavane: " << CaptureError::from(e).what() << std::endl;
        return 1;
    }
    if (devices.empty()) {
        out << "no input devices found" << std::endl;
        return 0;
    }
    for (const auto& device : devices) {
        // Devices are matched by id, so the marker lands on the right line even when two devices
        // share a name.
        bool isDefault = defaultDevice && defaultDevice->id == device.id;
        out << (isDefault ? " * " : "   ") << device.name << "  [" << device.inputChannels
            << " ch]  uid=" << device.uid << '\n';
    }
    out.flush();
    return 0;
}

// The shared system returned here stays alive until the call returns.
int listDevices() { return listDevices(*platform::systemAudio(), std::cout, std::cerr); }

}  // namespace tessavane
