/*
 * Runs listDevices on a fake system into string streams and checks its exact output, its error
 * text and its exit status.
 */
#include "features/microphone/list_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "platform/fake_audio/fake_audio_system.h"
#include "text/l.h"

namespace tessavane {
namespace {

using platform::AudioSystemError;

struct Run {
    int status;
    std::string out, err;
};

// Collects the exit status together with everything written to each stream, so a test can check
// all three.
Run list(platform::FakeAudioSystem& system) {
    std::ostringstream out, err;
    int status = listDevices(system, out, err);
    return {status, out.str(), err.str()};
}

TEST(MicrophoneListDevices, OneLinePerInputWithTheDefaultMarked) {
    auto system = std::make_shared<platform::FakeAudioSystem>();
    system->devices = {{3, "alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo", 2},
                       {5, "test_mic", "TestMic", 1}};
    system->defaultID = 5;
    auto run = list(*system);
    EXPECT_EQ(run.status, 0);
    // Each line holds a marker (" * " for the default, three spaces otherwise), then the name, the
    // channel count in brackets, and the UID.
    EXPECT_EQ(run.out,
              "   Built-in Audio Analog Stereo  [2 ch]  uid=alsa_input.pci-0000_00_1f.3.analog-stereo\n"
              " * TestMic  [1 ch]  uid=test_mic\n");
    EXPECT_EQ(run.err, "");

    system->defaultID.reset();
    EXPECT_EQ(list(*system).out,
              "   Built-in Audio Analog Stereo  [2 ch]  uid=alsa_input.pci-0000_00_1f.3.analog-stereo\n"
              "   TestMic  [1 ch]  uid=test_mic\n");
}

TEST(MicrophoneListDevices, NoDevicesAndNoSoundServerAreToldApart) {
    auto system = std::make_shared<platform::FakeAudioSystem>();
    system->devices.clear();
    auto run = list(*system);
    // An empty list is not an error: status 0, with the message on standard output.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "no input devices found\n");

    L::select(AppLanguage::en);
    system->failure = AudioSystemError(AudioSystemError::Kind::noServer, "Connection refused", 6);
    run = list(*system);
    // An unreachable server is an error: status 1, nothing on standard output, and a prefixed
    // message on standard error.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, ::testing::StartsWith("tessavane: "));
    EXPECT_THAT(run.err, ::testing::HasSubstr("sound server"));
}

}  // namespace
}  // namespace tessavane
