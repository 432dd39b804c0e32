// tessavane --headless end to end: a private PulseAudio server plays a tone
// into a null sink, the program captures it from a microphone-like source
// over the sink's monitor and streams it to the test peer's receiver on
// loopback, which opens and decodes what arrives.

#include <opus.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "core/wire/header.h"
#include "crypto/crypto.h"
#include "support/eventually.h"
#include "support/live_process.h"
#include "platform/linux/pulse/pulse_server.h"
#include "receiver.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
using test_peer::Receiver;

// The test tone is 440 cycles per second at half of full scale. Its peak is about -6.0 dBFS and
// its RMS level about -9.0 dBFS.
constexpr double kToneHertz = 440;
constexpr double kToneAmplitude = 0.5;

// Fixture giving each test a private sound server, a fresh home folder named by process ID, and a
// random 32-byte key that both the receiver and the program under test use.
class HeadlessPulse : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() / ("tessavane-pulse-home-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        key = crypto::randomBytes(32);
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    std::unique_ptr<testing::LiveProcess> launch(std::uint16_t port, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"--headless", "--device", "test_mic", "--psk", crypto::base64Encode(key),
                                              "--target", "127.0.0.1:" + std::to_string(port)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<testing::LiveProcess>(
            TESSAVANE_BINARY, arguments,
            std::map<std::string, std::string>{{"HOME", home.string()},
                                               {"XDG_CONFIG_HOME", (home / "config").string()},
                                               {"PULSE_SERVER", server.address()},
                                               {"PATH", "/usr/bin:/bin"},
                                               {"LANG", "C.UTF-8"}});
    }

    // The n-th statistics line, once printed.
    static std::optional<std::string> statisticsLine(const std::string& out, int n = 1) {
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) {
            at = out.find("sent ", at);
            if (at == std::string::npos) return std::nullopt;
            // Stepping one past a match makes the next find look for a later one. The last match
            // is not stepped, so the result begins at sent. For n = 2, the first find hits the
            // first line and the second find the next one.
            if (i + 1 < n) ++at;
        }
        const auto end = out.find('\n', at);
        // A line still missing its line end is not returned, so a half-written line is never
        // parsed.
        if (end == std::string::npos) return std::nullopt;
        return out.substr(at, end - at);
    }

    // Gives, in arrival order, the packets of one type seen from index from onward, so callers can
    // look only at what came after a given point.
    std::vector<Receiver::Seen> seenOf(Receiver& receiver, Wire::PacketType type, std::size_t from = 0) {
        std::vector<Receiver::Seen> out;
        const auto seen = receiver.seen();
        for (std::size_t i = from; i < seen.size(); ++i)
            if (seen[i].header.type == type) out.push_back(seen[i]);
        return out;
    }

    testing::PulseServer server;
    std::filesystem::path home;
    Bytes key;
};

// Decodes the packets in order and gives the last `seconds` of sound.
std::vector<float> decode(const std::vector<Receiver::Seen>& audio, double seconds) {
    int error = 0;
    // One decoder serves the whole run at 48000 samples per second and one channel. Packets are
    // fed in arrival order because Opus decoding carries state from one frame to the next.
    OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
    EXPECT_EQ(error, OPUS_OK);
    std::vector<float> pcm;
    // 5760 samples is 120 ms at 48 kHz, the longest frame Opus produces, so any single packet fits
    // in this buffer.
    std::vector<float> frame(5760);
    for (const auto& seen : audio) {
        EXPECT_GT(seen.payload.size(), 4u);
        // The first four payload bytes are skipped, and only the rest is handed to Opus.
        const int got = opus_decode_float(decoder, seen.payload.data() + 4, int(seen.payload.size() - 4), frame.data(),
                                          int(frame.size()), 0);
        EXPECT_GT(got, 0) << opus_strerror(got);
        if (got > 0) pcm.insert(pcm.end(), frame.begin(), frame.begin() + got);
    }
    opus_decoder_destroy(decoder);
    const auto keep = std::size_t(48000 * seconds);
    // Only the newest seconds times 48000 samples are kept, dropping older sound such as the
    // silence before the tone began. For 2.0 seconds that is 96000 samples.
    if (pcm.size() > keep) pcm.erase(pcm.begin(), pcm.end() - std::ptrdiff_t(keep));
    return pcm;
}

TEST_F(HeadlessPulse, StreamsTheToneMutesAndStops) {
    Receiver receiver({.key = key});
    std::string error;
    const auto port = receiver.start(&error);
    ASSERT_TRUE(port) << error;

    auto process = launch(*port);
    ASSERT_TRUE(process->waitForText("\n", 10s)) << process->err();
    // The start line names the source, the target and the default 32 kbit/s. It is the first line
    // printed, so waiting for one line end is enough.
    EXPECT_EQ(process->out(), "tessavane: TestMic → 127.0.0.1:" + std::to_string(*port) + ", 32 kbit/s\n");
    // A monitor carries only what is played while someone listens, so the tone starts now.
    server.playTone(kToneHertz, kToneAmplitude, 30);

    // The first statistics line comes five seconds after the start, the second five seconds
    // later; the second covers a stream that has settled.
    ASSERT_TRUE(process->waitForOutput([](auto& out) { return statisticsLine(out, 2).has_value(); }, 14s))
        << process->out() << process->err();
    const auto line = *statisticsLine(process->out(), 2);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match,
                                 std::regex(R"(sent +(\d+) pkt/s +([\d.]+) kbit/s  peak +(-?[\d.]+) dBFS  )"
                                            R"(rtt (\d+) ms  received (\d+), lost (\d+))")))
        << line;
    // The second statistics line covers a settled five-second window. It must show 45 to 55
    // packets a second and a bit rate between 8 and 60 kbit/s.
    EXPECT_GE(std::stoi(match[1]), 45);
    EXPECT_LE(std::stoi(match[1]), 55);
    EXPECT_GT(std::stod(match[2]), 8.0);
    EXPECT_LT(std::stod(match[2]), 60.0);
    // The peak must be within 3 dB of 20 log10(0.5), about -6.0 dBFS. The round trip must be under
    // a second, and no packet may be reported lost.
    EXPECT_NEAR(std::stod(match[3]), 20 * std::log10(kToneAmplitude), 3.0);
    EXPECT_LT(std::stoi(match[4]), 1000);
    EXPECT_GT(std::stoull(match[5]), 300u);
    EXPECT_EQ(std::stoull(match[6]), 0u);

    // What arrived opens and decodes to the tone.
    const auto audio = seenOf(receiver, Wire::PacketType::audio);
    ASSERT_GT(audio.size(), 400u);
    // Asks for the last two seconds of decoded sound, 2.0 times 48000 = 96000 samples. The size
    // check fails if fewer samples came out of the decoder.
    const auto pcm = decode(audio, 2.0);
    ASSERT_EQ(pcm.size(), 96000u);
    int crossings = 0;
    double energy = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        energy += double(pcm[i]) * pcm[i];
        // A sign change between neighbouring samples counts as a zero crossing, and a sine crosses
        // zero twice per cycle.
        if (i > 0 && (pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
    }
    // The crossing count is halved to give cycles, then halved again for the two seconds, so 1760
    // crossings give 440 Hz.
    const double hertz = crossings / 2.0 / 2.0;
    const double levelDb = 10 * std::log10(energy / double(pcm.size()));
    // A sine's RMS is its amplitude over the square root of 2, so 0.5 gives about -9.0 dBFS. This
    // is compared with the mean energy expressed in decibels.
    const double expectedDb = 20 * std::log10(kToneAmplitude / std::sqrt(2.0));
    std::printf("statistics: %s\ndecoded: %.1f Hz, %.1f dBFS (expected %.1f)\n", line.c_str(), hertz, levelDb,
                expectedDb);
    EXPECT_NEAR(hertz, kToneHertz, kToneHertz * 0.02);
    EXPECT_NEAR(levelDb, expectedDb, 3.0);

    // Muted: no audio, and the hellos say so.
    process->signal(SIGUSR1);
    // The first SIGUSR1 makes the program print microphone muted, and the second one, below, makes
    // it print microphone unmuted.
    ASSERT_TRUE(process->waitForText("microphone muted\n", 3s)) << process->out();
    // Frames already on their way may still land before the first hello that
    // says muted; after it, over two more hellos (a second apart), none.
    const auto firstMuted = [&]() -> std::optional<std::size_t> {
        const auto seen = receiver.seen();
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (seen[i].header.type == Wire::PacketType::hello && seen[i].header.flags == Wire::Flags::muted) return i + 1;
        return std::nullopt;
    };
    ASSERT_TRUE(testing::eventually([&] { return firstMuted().has_value(); }));
    const auto mutedFrom = *firstMuted();
    // Two hellos after the muted one show that time has passed with the program muted. No audio
    // may appear in that span, and each of those hellos must still carry only the muted flag.
    ASSERT_TRUE(testing::eventually([&] { return seenOf(receiver, Wire::PacketType::hello, mutedFrom).size() >= 2; }));
    EXPECT_TRUE(seenOf(receiver, Wire::PacketType::audio, mutedFrom).empty());
    for (const auto& hello : seenOf(receiver, Wire::PacketType::hello, mutedFrom))
        EXPECT_EQ(hello.header.flags, Wire::Flags::muted);

    process->signal(SIGUSR1);
    ASSERT_TRUE(process->waitForText("microphone unmuted\n", 3s)) << process->out();
    // Counting from here means only audio that arrives after the unmute message is checked.
    const auto unmutedFrom = receiver.seen().size();
    EXPECT_TRUE(testing::eventually([&] { return seenOf(receiver, Wire::PacketType::audio, unmutedFrom).size() > 30; }))
        << "the stream comes back";

    process->signal(SIGINT);
    EXPECT_EQ(process->wait(5s), 0) << process->out() << process->err();
    // After SIGINT the output must end with an empty line and then stopped, with exit code 0.
    EXPECT_TRUE(process->out().ends_with("\n\nstopped\n")) << process->out();
}

TEST_F(HeadlessPulse, SaysWhenTheHostIsNotAnsweringAndQuietPrintsNoStatistics) {
    std::uint16_t port = 0;
    {
        Receiver gone({.key = key});
        // A receiver is started only to obtain a port and is stopped at once, so the program sends
        // to a port where nothing answers.
        port = gone.start().value_or(0);
        ASSERT_NE(port, 0);
        gone.stop();
    }
    auto loud = launch(port);
    auto quiet = launch(port, {"--quiet"});
    // The loud process must print its first statistics line within nine seconds. With no pongs,
    // that line says the host is not answering and shows no round trip.
    ASSERT_TRUE(loud->waitForOutput([](auto& out) { return statisticsLine(out).has_value(); }, 9s))
        << loud->out() << loud->err();
    const auto line = *statisticsLine(loud->out());
    EXPECT_NE(line.find("  the host is not answering"), std::string::npos) << line;
    EXPECT_EQ(line.find("rtt"), std::string::npos) << line;

    // By now the quiet one has run as long, and printed its start line only.
    ASSERT_TRUE(quiet->waitForText("\n", 1s));
    // With --quiet, no statistics line appears in a further 1.5 seconds after the start line. None
    // appears in the full output either, checked after the process stops.
    EXPECT_FALSE(quiet->waitForOutput([](auto& out) { return statisticsLine(out).has_value(); }, 1500ms))
        << quiet->out();
    EXPECT_TRUE(quiet->out().starts_with("tessavane: TestMic → 127.0.0.1:")) << quiet->out();

    loud->signal(SIGINT);
    quiet->signal(SIGINT);
    EXPECT_EQ(loud->wait(5s), 0);
    EXPECT_EQ(quiet->wait(5s), 0);
    EXPECT_EQ(quiet->out().find("sent "), std::string::npos) << quiet->out();
}

}  // namespace
}  // namespace tessavane
