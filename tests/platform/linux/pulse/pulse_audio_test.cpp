/*
 * Tests the platform's PulseAudio layer against a private server that each test starts on its own.
 * The tests cover listing sources, refusing monitors, binding and reading a format, recording with
 * its end notices, and failing quickly when no server or a silent one is at the address. Each
 * fixture test gets a fresh server with test_mic as its default source. It also gets a
 * PulseAudioSystem pointed at that server's address with a 5 s limit.
 */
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
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/pulse/pulse_server.h"

namespace tessavane::platform::pulse {
namespace {

using ::testing::Contains;
using ::testing::Field;
using ::testing::Not;

class PulseAudio : public ::testing::Test {
protected:
    // Members start in declaration order, so the server is up before the system is built, and it
    // is torn down after it.
    testing::PulseServer server;
    PulseAudioSystem system{PulseOptions{server.address(), std::chrono::milliseconds(5000)}};
};

TEST_F(PulseAudio, ListsSourcesWithoutMonitorsAndFindsTheDefault) {
    auto devices = system.inputDevices();
    // The null sink's monitor, test_sink.monitor, must not appear as an input.
    EXPECT_THAT(devices, Not(Contains(Field(&AudioDevice::uid, "test_sink.monitor"))));
    auto mic = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.uid == "test_mic"; });
    ASSERT_NE(mic, devices.end());
    EXPECT_EQ(mic->name, "TestMic");
    // The remap source over test_sink's two-channel monitor keeps two channels.
    EXPECT_EQ(mic->inputChannels, 2);
    // loadMic made test_mic the server's default, and the system reports it by its id.
    EXPECT_EQ(system.defaultInputID(), mic->id);
    EXPECT_TRUE(system.recordingAllowed());

}

TEST_F(PulseAudio, AMonitorIsNeverRecorded) {
    // A monitor as the server's default is no default.
    ASSERT_EQ(server.pactl("set-default-source test_sink.monitor"), 0);
    EXPECT_EQ(system.defaultInputID(), std::nullopt);

    // Named outright, it is refused.
    auto input = system.makeInput();
    // bind reports refusal with a nonzero result rather than an exception.
    EXPECT_NE(input->bind(AudioDevice{0, "test_sink.monitor", "Monitor of Null Output", 2}), 0);
    // Unbound, there is neither a format nor a stream: never the server's own pick.
    EXPECT_EQ(input->format().sampleRate, 0);
    EXPECT_THROW(input->start([](const AudioBuffer&) {}, [](const AudioSystemError&) {}), AudioSystemError);
}

// Records test_mic and notes buffers and how the stream ended.
struct Recording {
    // The callbacks run on another thread, so every field below is read and written under this
    // lock.
    std::mutex lock;
    std::condition_variable changed;
    std::size_t frames = 0;
    std::size_t framesAfterEnd = 0;
    std::optional<AudioSystemError> ended;

    void start(AudioInput& input) {
        input.start(
            [this](const AudioBuffer& buffer) {
                std::lock_guard guard(lock);
                frames += buffer.frames;
                // Counts buffers that arrive after the end notice; the test expects none.
                if (ended) framesAfterEnd += buffer.frames;
                changed.notify_all();
            },
            [this](const AudioSystemError& why) {
                std::lock_guard guard(lock);
                ended = why;
                changed.notify_all();
            });
    }
    // The predicate is checked under the lock; the result is false when the limit passes first.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, done);
    }
};

TEST_F(PulseAudio, ARecordingEndsWhenItsSourceOrTheServerGoes) {
    struct Case {
        const char* name;
        std::function<void(testing::PulseServer&)> end;
        AudioSystemError::Kind kind;
    };
    const std::vector<Case> cases = {
        // Without a source of its own the server would move the stream to its
        // default, here the monitor of a sink that plays a tone.
        {"source unplugged", [](testing::PulseServer& s) { s.removeMic(); }, AudioSystemError::Kind::inputGone},
        {"server stopped", [](testing::PulseServer& s) { s.stop(); }, AudioSystemError::Kind::noServer},
    };
    // A second sink's monitor becomes the default source, so a stream moved off test_mic would
    // hear the tone played into it.
    server.addSink("other_sink");
    ASSERT_EQ(server.pactl("set-default-source other_sink.monitor"), 0);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets its own system, so the second case does not start from a connection the
        // first one ended.
        PulseAudioSystem fresh{PulseOptions{server.address(), std::chrono::milliseconds(5000)}};
        auto input = fresh.makeInput();
        ASSERT_EQ(input->bind(AudioDevice{0, "test_mic", "TestMic", 2}), 0);
        Recording recording;
        recording.start(*input);
        server.playTone(1000, 0.5, 20, "other_sink");
        // 4800 frames are 0.1 s at 48000 Hz. This shows the stream is delivering before it is cut
        // off.
        ASSERT_TRUE(recording.waitFor([&] { return recording.frames >= 4800; }, std::chrono::seconds(5)));

        test.end(server);
        ASSERT_TRUE(recording.waitFor([&] { return recording.ended.has_value(); }, std::chrono::seconds(5)));
        // The extra half second lets any stray buffers arrive before framesAfterEnd is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        {
            std::lock_guard guard(recording.lock);
            EXPECT_EQ(recording.ended->kind, test.kind) << recording.ended->what();
            EXPECT_STRNE(recording.ended->what(), "");
            EXPECT_EQ(recording.framesAfterEnd, 0u);
        }
        input->stop();
        server.stopPlaying();
        // This puts the server back for the next case. A restart brings back test_sink and
        // test_mic but not other_sink, so other_sink is added again. A removed mic is plugged back
        // in.
        if (test.kind == AudioSystemError::Kind::noServer) {
            server.restart();
            server.addSink("other_sink");
        } else {
            server.addMic();
        }
        // Both restart and addMic make test_mic the default again, so the monitor is set once
        // more.
        ASSERT_EQ(server.pactl("set-default-source other_sink.monitor"), 0);
    }
}

TEST_F(PulseAudio, InputFormatIsTheSourcesOwn) {
    auto input = system.makeInput();
    auto devices = system.inputDevices();
    auto mic = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.uid == "test_mic"; });
    ASSERT_NE(mic, devices.end());
    ASSERT_EQ(input->bind(*mic), 0);
    auto format = input->format();
    // The null sink was made with rate=48000 channels=2. bind reports that format, not a converted
    // one.
    EXPECT_EQ(format.sampleRate, 48000);
    EXPECT_EQ(format.channels, 2u);
    EXPECT_TRUE(format.interleaved);
    EXPECT_EQ(format.encoding, SampleEncoding::int16);
    EXPECT_EQ(format.platformSampleType, PA_SAMPLE_S16LE);

    // A uid the server does not know makes bind return nonzero.
    EXPECT_NE(input->bind(AudioDevice{999, "no_such_source", "Gone", 1}), 0);
}

TEST_F(PulseAudio, RecordsMonoFloatInSmallBuffers) {
    auto input = system.makeInput();
    ASSERT_EQ(input->bind(AudioDevice{0, "test_mic", "TestMic", 2}), 0);
    std::mutex lock;
    std::vector<std::size_t> sizes;
    std::vector<AudioFormat> formats;
    std::atomic<std::size_t> total{0};
    // The source is two-channel int16, but the buffers are expected as mono float32 at the same
    // rate.
    input->start(
        [&](const AudioBuffer& buffer) {
            std::lock_guard guard(lock);
            sizes.push_back(buffer.frames);
            formats.push_back(buffer.format);
            total += buffer.frames;
        },
        [](const AudioSystemError& e) { ADD_FAILURE() << "ended: " << e.what(); });
    server.playTone(1000, 0.5, 4.0);
    // The test polls up to 500 × 10 ms = 5 s for 48000 frames, one second of capture.
    for (int i = 0; i < 500 && total < 48000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    input->stop();
    // A second stop on a stopped input must do no harm.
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
    // After stop returns, no buffer may arrive within the next 100 ms.
    std::size_t afterStop = sizes.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sizes.size(), afterStop);
}

TEST(PulseNoServer, NoServerIsAClearErrorNotAHang) {
    // The socket path lies under a folder that does not exist, so connecting fails at once rather
    // than waiting out the 5 s.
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
    // With no server, bind throws instead of returning nonzero as it does for a refused source.
    EXPECT_THROW(input->bind(AudioDevice{0, "test_mic", "TestMic", 2}), AudioSystemError);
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
    // snprintf cuts the path to fit sun_path. The mkdtemp path here is far shorter than that.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections into the backlog without accept, so the client connects and
    // then hears nothing.
    ASSERT_EQ(listen(listener, 4), 0);

    // The 300 ms limit is what ends the wait for an answer.
    PulseAudioSystem system{PulseOptions{"unix:" + path, std::chrono::milliseconds(300)}};
    try {
        system.inputDevices();
        ADD_FAILURE() << "listed devices from a silent server";
    } catch (const AudioSystemError& e) {
        EXPECT_EQ(e.kind, AudioSystemError::Kind::noServer);
        EXPECT_THAT(e.what(), ::testing::HasSubstr("did not answer"));
    }
    // Closes the socket and removes its file and folder, since nothing else cleans them up.
    close(listener);
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace tessavane::platform::pulse
