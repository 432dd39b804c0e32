// The real program against a private PulseAudio server: it never records a
// monitor, and a microphone that goes away (unplugged, sound server stopped)
// is said to be lost and taken back by itself while the link goes on. The
// test peer's receiver on loopback opens and decodes what arrives.

#include <opus.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/wire/header.h"
#include "crypto/crypto.h"
#include "platform/linux/pulse/pulse_server.h"
#include "receiver.h"
#include "support/eventually.h"
#include "support/live_process.h"
#include "support/prerequisite.h"
#include "support/run_process.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using test_peer::Receiver;

constexpr double kMicHertz = 440;     // played into test_sink, heard through test_mic
constexpr double kOtherHertz = 1000;  // played into another sink, never to be heard

class MicrophoneProcess : public ::testing::Test {
protected:
    // Each run gets its own HOME named after the process id. The test receiver is bound before any
    // program starts, so its port can be passed as --target.
    void SetUp() override {
        home = std::filesystem::temp_directory_path() / ("tessavane-mic-home-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        std::string error;
        const auto bound = receiver.start(&error);
        ASSERT_TRUE(bound) << error;
        port = *bound;
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    // Every program run sees only this environment: its home, config and state under the temporary
    // directory, and PULSE_SERVER pointing at the private server.
    std::map<std::string, std::string> environment() const {
        return {{"HOME", home.string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"XDG_STATE_HOME", (home / "state").string()},
                {"PULSE_SERVER", server.address()},
                {"PATH", "/usr/bin:/bin"},
                {"LANG", "C.UTF-8"}};
    }

    // Streams to the loopback receiver using the key the receiver decrypts with, base64-encoded;
    // extra adds options such as --device.
    std::unique_ptr<testing::LiveProcess> headless(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"--headless", "--psk", crypto::base64Encode(key), "--target",
                                              "127.0.0.1:" + std::to_string(port)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<testing::LiveProcess>(TESSAVANE_BINARY, arguments, environment());
    }

    testing::ProcessResult run(std::vector<std::string> arguments) {
        return testing::runProcess(TESSAVANE_BINARY, arguments, environment(), 20s);
    }

    // Counts packets of one type from index from onward, on a fresh copy of what the receiver has
    // seen; adding the bool comparison adds 0 or 1.
    std::size_t countOf(Wire::PacketType type, std::size_t from = 0) const {
        const auto seen = receiver.seen();
        std::size_t n = 0;
        for (std::size_t i = from; i < seen.size(); ++i) n += seen[i].header.type == type;
        return n;
    }
    // Returns the audio packets at or after index from, so a test can look only at traffic after a
    // given moment.
    std::vector<Receiver::Seen> audioFrom(std::size_t from) const {
        std::vector<Receiver::Seen> out;
        const auto seen = receiver.seen();
        for (std::size_t i = from; i < seen.size(); ++i)
            if (seen[i].header.type == Wire::PacketType::audio) out.push_back(seen[i]);
        return out;
    }

    testing::PulseServer server;
    std::filesystem::path home;
    Bytes key = crypto::randomBytes(32);
    // key is declared before receiver, and members are initialised in declaration order, so the
    // receiver gets the real key.
    Receiver receiver{Receiver::Settings{.key = key}};
    std::uint16_t port = 0;
};

// The frequency of the tone in the decoded packets, from their zero crossings
// over the last `seconds`; 0 when there is less sound than that.
double decodedHertz(const std::vector<Receiver::Seen>& audio, double seconds) {
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
    std::vector<float> pcm;
    // 5760 samples hold the longest Opus frame at 48 kHz, which is 120 ms.
    std::vector<float> frame(5760);
    for (const auto& seen : audio) {
        // The first 4 bytes of each payload are not handed to the decoder. Payloads with nothing
        // after them are skipped, and packets that fail to decode add nothing.
        if (seen.payload.size() <= 4) continue;
        const int got = opus_decode_float(decoder, seen.payload.data() + 4, int(seen.payload.size() - 4),
                                          frame.data(), int(frame.size()), 0);
        if (got > 0) pcm.insert(pcm.end(), frame.begin(), frame.begin() + got);
    }
    opus_decoder_destroy(decoder);
    // For 2 s this keeps the last 96000 samples.
    const auto keep = std::size_t(48000 * seconds);
    if (pcm.size() < keep) return 0;
    int crossings = 0;
    // Crossings in both directions are counted, two per cycle: a 440 Hz tone over 2 s gives about
    // 1760 crossings, and 1760 / 2 / 2 = 440.
    for (std::size_t i = pcm.size() - keep + 1; i < pcm.size(); ++i)
        if ((pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
    return crossings / 2.0 / seconds;
}

// Polls gently: each look copies everything the receiver has seen.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return testing::eventually(done, limit, 50ms);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Searching again from at + 1 also counts overlapping occurrences.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(MicrophoneProcess, WithOnlyAMonitorThereIsNoMicrophoneAnywhere) {
    // Only the monitor of test_sink remains as a source, and it is made the default and carries a
    // tone, so any recording of it would show.
    server.removeMic();
    ASSERT_EQ(server.pactl("set-default-source test_sink.monitor"), 0);
    server.playTone(kMicHertz, 0.5, 30);

    const auto list = run({"list-devices"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // Monitors are not listed as inputs, so no input devices are found.
    EXPECT_EQ(list.out, "no input devices found\n");

    const auto probe = run({"probe"});
    EXPECT_EQ(probe.exitCode, 1) << probe.out;
    EXPECT_THAT(probe.err, HasSubstr("No microphone found"));
    // The probe fails before printing its Microphone line.
    EXPECT_EQ(probe.out.find("Microphone:"), std::string::npos) << probe.out;

    // Named outright, a monitor is refused, with the name in the message.
    const auto named = run({"probe", "--device", "test_sink.monitor"});
    EXPECT_EQ(named.exitCode, 1) << named.out;
    EXPECT_THAT(named.err, HasSubstr("test_sink.monitor"));
    auto refused = headless({"--device", "test_sink.monitor"});
    EXPECT_EQ(refused->wait(10s), 1) << refused->out();
    EXPECT_THAT(refused->err(), HasSubstr("test_sink.monitor"));
    // The refused run sent no audio.
    EXPECT_EQ(countOf(Wire::PacketType::audio), 0u);

    // Streaming keeps the link and says there is no microphone, in its start line and its statistics.
    auto streaming = headless();
    // "none" stands where the device name would be.
    ASSERT_TRUE(streaming->waitForText("tessavane: none → 127.0.0.1:", 10s)) << streaming->out() << streaming->err();
    EXPECT_THAT(streaming->out(), HasSubstr("tessavane: no microphone to stream — No microphone found"));
    ASSERT_TRUE(streaming->waitForText("sent ", 8s)) << streaming->out();
    // Waiting for the newline makes sure the statistics line is complete before it is read.
    ASSERT_TRUE(streaming->waitForText("\n", 1s));
    const auto stats = streaming->out().substr(streaming->out().find("sent "));
    EXPECT_THAT(stats, HasSubstr("[NO MICROPHONE]"));
    EXPECT_THAT(stats, HasSubstr("rtt "));  // the PC answers
    // Hellos keep flowing without a microphone.
    EXPECT_GE(countOf(Wire::PacketType::hello), 4u);
    EXPECT_EQ(countOf(Wire::PacketType::audio), 0u);
    streaming->signal(SIGINT);
    // SIGINT ends the program normally, with status 0.
    EXPECT_EQ(streaming->wait(5s), 0) << streaming->out() << streaming->err();
}

TEST_F(MicrophoneProcess, AnUnpluggedMicrophoneLetsNothingElseThroughAndComesBack) {
    // Should the stream follow the server when test_mic goes, it would land on this monitor.
    server.addSink("other_sink");
    ASSERT_EQ(server.pactl("set-default-source other_sink.monitor"), 0);
    // The microphone is named, so nothing but test_mic may be recorded.
    auto process = headless({"--device", "test_mic"});
    ASSERT_TRUE(process->waitForText("tessavane: TestMic → ", 10s)) << process->out() << process->err();
    server.playTone(kMicHertz, 0.5, 60);
    // Each source carries its own tone, so audio at 1000 Hz would mean the monitor was recorded.
    server.playTone(kOtherHertz, 0.5, 60, "other_sink");
    ASSERT_TRUE(waitFor([&] { return countOf(Wire::PacketType::audio) >= 100; }, 10s));

    server.removeMic();
    ASSERT_TRUE(process->waitForText("tessavane: microphone lost", 5s)) << process->out();
    EXPECT_THAT(process->out(), HasSubstr("unplugged"));
    // Everything the receiver sees from here on came after the loss was reported.
    const auto lostFrom = receiver.seen().size();
    std::this_thread::sleep_for(3s);
    // Frames already in flight when the line was printed may still land; nothing after them.
    const auto afterLoss = audioFrom(lostFrom);
    EXPECT_LE(afterLoss.size(), 2u);
    // At least two hellos during those 3 s show that the link went on.
    EXPECT_GE(countOf(Wire::PacketType::hello, lostFrom), 2u);

    server.addMic();
    ASSERT_TRUE(process->waitForText("tessavane: microphone back: TestMic", 15s)) << process->out();
    const auto backFrom = receiver.seen().size();
    // Enough audio must arrive after the microphone returns for decodedHertz to have 2 s of sound
    // to measure.
    ASSERT_TRUE(waitFor([&] { return audioFrom(backFrom).size() >= 150; }, 10s));
    // Within 3 %, that is 440 ± 13.2 Hz, so the returning stream carries test_mic's tone and not
    // the 1000 Hz of other_sink.
    EXPECT_NEAR(decodedHertz(audioFrom(backFrom), 2.0), kMicHertz, kMicHertz * 0.03);
    // The loss is reported once, however long the microphone was away.
    EXPECT_EQ(occurrences(process->out(), "microphone lost"), 1u) << process->out();

    process->signal(SIGINT);
    EXPECT_EQ(process->wait(5s), 0) << process->out() << process->err();
}

TEST_F(MicrophoneProcess, AStoppedSoundServerIsSaidAndStreamingResumesWhenItReturns) {
    auto process = headless({"--device", "test_mic"});
    ASSERT_TRUE(process->waitForText("tessavane: TestMic → ", 10s)) << process->out() << process->err();
    server.playTone(kMicHertz, 0.5, 60);
    ASSERT_TRUE(waitFor([&] { return countOf(Wire::PacketType::audio) >= 50; }, 10s));

    server.stop();
    ASSERT_TRUE(process->waitForText("tessavane: microphone lost", 5s)) << process->out();
    EXPECT_THAT(process->out(), HasSubstr("sound server"));
    const auto lostFrom = receiver.seen().size();
    // The link goes on: hellos are answered and the statistics say the microphone is missing.
    ASSERT_TRUE(process->waitForOutput(
        [&](const std::string& out) {
            // Ready once a statistics line carrying the marker has ended with a newline.
            const auto at = out.find("[NO MICROPHONE]");
            return at != std::string::npos && out.find('\n', at) != std::string::npos;
        },
        8s))
        << process->out();
    const auto out = process->out();
    // rfind back from the marker finds the start of the statistics line that holds it.
    const auto statsLine = out.substr(out.rfind("sent ", out.find("[NO MICROPHONE]")));
    EXPECT_THAT(statsLine.substr(0, statsLine.find('\n')), HasSubstr("rtt "));
    EXPECT_TRUE(waitFor([&] { return countOf(Wire::PacketType::hello, lostFrom) >= 3; }, 6s));

    server.restart();
    server.playTone(kMicHertz, 0.5, 60);
    // Tried again 2, 6 and 14 s after the loss.
    ASSERT_TRUE(process->waitForText("tessavane: microphone back: TestMic", 20s)) << process->out();
    const auto backFrom = receiver.seen().size();
    ASSERT_TRUE(waitFor([&] { return audioFrom(backFrom).size() >= 150; }, 10s));
    EXPECT_NEAR(decodedHertz(audioFrom(backFrom), 2.0), kMicHertz, kMicHertz * 0.03);

    process->signal(SIGINT);
    EXPECT_EQ(process->wait(5s), 0) << process->out() << process->err();
}

TEST_F(MicrophoneProcess, AProbeWhoseSoundServerStopsFailsWithTheReason) {
    server.playTone(kMicHertz, 0.5, 30);
    testing::LiveProcess probe(TESSAVANE_BINARY, {"probe", "--device", "test_mic"}, environment());
    // Waiting for the format line means the capture is running before the server is stopped.
    ASSERT_TRUE(probe.waitForText("Input format:", 10s)) << probe.out() << probe.err();
    std::this_thread::sleep_for(1200ms);
    server.stop();
    // The probe fails with status 1 instead of finishing its span.
    EXPECT_EQ(probe.wait(10s), 1) << probe.out() << probe.err();
    EXPECT_THAT(probe.err(), HasSubstr("sound server"));
}

TEST_F(MicrophoneProcess, ASoundServerThatRefusesUsIsADeniedMicrophone) {
    // Linux asks no permission; the one refusal is a server that turns the
    // connection down, as PulseAudio does for another user without its cookie.
    if (::geteuid() != 0) MISSING_PREREQUISITE("needs root to run the program as another user");
    // The server's directories are opened to other users so the other user can reach the server's
    // files; the refusal then has to come from the server itself.
    std::filesystem::permissions(server.dir(), std::filesystem::perms(0755));
    std::filesystem::permissions(server.dir() / "pulse", std::filesystem::perms(0755));
    struct Case {
        std::vector<std::string> arguments;
        bool saysDenied;  // the capture's own line, printed when it asks
    };
    const std::vector<Case> cases = {
        {{"probe"}, true},
        {{"list-devices"}, false},
        {{"--headless", "--psk", crypto::base64Encode(key), "--target", "127.0.0.1:" + std::to_string(port)}, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.arguments.front());
        // setpriv runs the program as uid and gid 65534 with no supplementary groups.
        std::vector<std::string> arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                              TESSAVANE_BINARY};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const auto result = testing::runProcess("/usr/bin/setpriv", arguments, environment(), 20s);
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        // All three modes end with the same refusal message.
        EXPECT_THAT(result.err, HasSubstr("won't let Tessavane use the microphone"));
        // Only the modes that open a capture print the capture's own denied line; list-devices
        // does not.
        if (test.saysDenied) EXPECT_THAT(result.out, HasSubstr("tessavane: microphone access denied (status 2)"));
    }
    // Across all runs, no audio reached the receiver.
    EXPECT_EQ(countOf(Wire::PacketType::audio), 0u);
}

}  // namespace
}  // namespace tessavane
