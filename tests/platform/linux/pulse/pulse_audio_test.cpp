#include "platform/linux/pulse/pulse_audio_system.h"

#include <gmock/gmock.h>
#include <pulse/sample.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/linux/pulse/pulse_server.h"

namespace tessavane::platform::pulse {
namespace {

using ::testing::Contains;
using ::testing::Field;
using ::testing::Not;

class PulseAudio : public ::testing::Test {
protected:
    testing::PulseServer server;
    PulseAudioSystem system{PulseOptions{server.address(), std::chrono::milliseconds(5000)}};
};

TEST_F(PulseAudio, ListsSourcesWithoutMonitorsAndFindsTheDefault) {
    auto devices = system.inputDevices();
    EXPECT_THAT(devices, Not(Contains(Field(&AudioDevice::uid, "test_sink.monitor"))));
    auto mic = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.uid == "test_mic"; });
    ASSERT_NE(mic, devices.end());
    EXPECT_EQ(mic->name, "TestMic");
    EXPECT_EQ(mic->inputChannels, 2);
    EXPECT_EQ(system.defaultInputID(), mic->id);
    EXPECT_TRUE(system.recordingAllowed());

    // The default moved to the monitor, which is not among the inputs.
    ASSERT_EQ(server.pactl("set-default-source test_sink.monitor"), 0);
    auto monitor = system.defaultInputID();
    ASSERT_TRUE(monitor);
    EXPECT_THAT(devices, Not(Contains(Field(&AudioDevice::id, *monitor))));
}

TEST_F(PulseAudio, InputFormatIsTheSourcesOwn) {
    auto input = system.makeInput();
    auto devices = system.inputDevices();
    auto mic = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.uid == "test_mic"; });
    ASSERT_NE(mic, devices.end());
    ASSERT_EQ(input->bind(*mic), 0);
    auto format = input->format();
    EXPECT_EQ(format.sampleRate, 48000);
    EXPECT_EQ(format.channels, 2u);
    EXPECT_TRUE(format.interleaved);
    EXPECT_EQ(format.encoding, SampleEncoding::int16);
    EXPECT_EQ(format.platformSampleType, PA_SAMPLE_S16LE);

    EXPECT_NE(input->bind(AudioDevice{999, "no_such_source", "Gone", 1}), 0);
}

TEST_F(PulseAudio, RecordsMonoFloatInSmallBuffers) {
    auto input = system.makeInput();
    ASSERT_EQ(input->bind(AudioDevice{0, "test_mic", "TestMic", 2}), 0);
    std::mutex lock;
    std::vector<std::size_t> sizes;
    std::vector<AudioFormat> formats;
    std::atomic<std::size_t> total{0};
    input->start([&](const AudioBuffer& buffer) {
        std::lock_guard guard(lock);
        sizes.push_back(buffer.frames);
        formats.push_back(buffer.format);
        total += buffer.frames;
    });
    server.playTone(1000, 0.5, 4.0);
    for (int i = 0; i < 500 && total < 48000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    input->stop();
    input->stop();

    std::lock_guard guard(lock);
    ASSERT_GE(total.load(), 48000u) << "a second of capture did not arrive";
    for (const auto& f : formats) {
        EXPECT_EQ(f.sampleRate, 48000);
        EXPECT_EQ(f.channels, 1u);
        EXPECT_EQ(f.encoding, SampleEncoding::float32);
    }
    // Without a fragment size the server would hand over seconds at a time.
    EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), 4800u);
    std::size_t afterStop = sizes.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sizes.size(), afterStop);
}

TEST(PulseNoServer, NoServerIsAClearErrorNotAHang) {
    PulseAudioSystem system{PulseOptions{"unix:/nonexistent/tessavane/pulse/native", std::chrono::milliseconds(5000)}};
    try {
        system.inputDevices();
        FAIL() << "listed devices without a server";
    } catch (const AudioSystemError& e) {
        EXPECT_EQ(e.kind, AudioSystemError::Kind::noServer);
        EXPECT_STRNE(e.what(), "");
    }
    EXPECT_THROW(system.defaultInputID(), AudioSystemError);
    // Nothing refused us, so recording is not forbidden; starting says what is wrong.
    EXPECT_TRUE(system.recordingAllowed());
    auto input = system.makeInput();
    EXPECT_THROW(input->start([](const AudioBuffer&) {}), AudioSystemError);
}

TEST(PulseNoServer, AServerThatNeverAnswersEndsTheWait) {
    // A socket that takes connections and says nothing, like a hung server.
    char dir[] = "/tmp/tessavane-mute-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/native";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    PulseAudioSystem system{PulseOptions{"unix:" + path, std::chrono::milliseconds(300)}};
    try {
        system.inputDevices();
        ADD_FAILURE() << "listed devices from a silent server";
    } catch (const AudioSystemError& e) {
        EXPECT_EQ(e.kind, AudioSystemError::Kind::noServer);
        EXPECT_THAT(e.what(), ::testing::HasSubstr("did not answer"));
    }
    close(listener);
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace tessavane::platform::pulse
