/*
 * Checks the static helpers of AudioDevices on a fixed device list: how a selector picks a device,
 * which device counts as the default, and that an unreachable sound system yields no devices
 * instead of an error.
 */
#include "features/microphone/audio_devices.h"

#include <gtest/gtest.h>

#include "platform/fake_audio/fake_audio_system.h"

namespace tessavane {
namespace {

using platform::AudioDevice;
using platform::AudioSystemError;

// Built to catch wrong precedence: device 2's UID "usb" also appears inside device 1's UID and
// device 4's name, device 3 has a non-ASCII name, and device 4 has an empty UID.
const std::vector<AudioDevice> kDevices = {
    {1, "alsa_input.usb-Generic_USB_Audio-00.analog-stereo", "USB Audio CODEC", 2},
    {2, "usb", "Built-in Microphone", 1},
    {3, "bluez_input.headset", "Гарнитура МИКРОФОН", 1},
    {4, "", "usb hub mic", 1},
};

TEST(MicrophoneDevices, SelectorMatchesUidFirstThenPartOfTheNameIgnoringCase) {
    struct Case {
        std::string selector;
        std::optional<std::uint32_t> id;
    };
    const Case cases[] = {
        {"usb", 2},                // a UID beats names that contain it
        {"USB audio", 1},          // part of a name, any case
        {"codec", 1},
        {"alsa_input.usb-Generic_USB_Audio-00.analog-stereo", 1},
        {"built-in MICROPHONE", 2},
        {"микрофон", 3},           // case folding beyond ASCII
        {"hub", 4},
        {"alsa_input", std::nullopt},  // part of a UID is not enough
        {"Studio", std::nullopt},
    };
    // Where an id is expected, the match must be that device; otherwise no device may match.
    for (const auto& c : cases) {
        auto found = AudioDevices::match(kDevices, c.selector);
        if (c.id) {
            ASSERT_TRUE(found) << c.selector;
            EXPECT_EQ(found->id, *c.id) << c.selector;
        } else {
            EXPECT_FALSE(found) << c.selector;
        }
    }
}

TEST(MicrophoneDevices, DefaultIsTheListedDeviceWithTheDefaultID) {
    auto system = std::make_shared<platform::FakeAudioSystem>();
    system->devices = kDevices;
    system->defaultID = 3;
    // The default is found by looking up defaultID among the listed inputs.
    auto found = AudioDevices::defaultInputDevice(*system);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Гарнитура МИКРОФОН");

    system->defaultID = 99;  // an output's monitor, not an input
    EXPECT_FALSE(AudioDevices::defaultInputDevice(*system));
    system->defaultID.reset();
    EXPECT_FALSE(AudioDevices::defaultInputDevice(*system));
}

TEST(MicrophoneDevices, AnUnreachableSoundSystemListsNothing) {
    auto system = std::make_shared<platform::FakeAudioSystem>();
    system->devices = kDevices;
    system->defaultID = 1;
    system->failure = AudioSystemError(AudioSystemError::Kind::noServer, "Connection refused", 6);
    // With the server unreachable, both helpers come back empty rather than throwing.
    EXPECT_TRUE(AudioDevices::inputDevices(*system).empty());
    EXPECT_FALSE(AudioDevices::defaultInputDevice(*system));
}

}  // namespace
}  // namespace tessavane
