// Does a bulk transfer crowd the voice and the controller out of the link?
// This computer's real runtime (fake sound system, a frame every 20 ms; a fake
// DualSense forwarded) streams to the test peer's receiver on loopback, which
// plays the PC: it notes when each audio datagram arrives, sends an output
// report every 20 ms (timed until the fake device is written), and, in the
// second half, sends this computer a large file through a bulk channel of its
// own as fast as its pacer lets it. The figures are the 99th percentiles of
// the interval between audio datagrams and of the output report's delay on an
// idle link (the baseline, measured in the same run) and during the transfer,
// and how much each rises.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "bulk/bulk_channel.h"
#include "core/runtime/bridge_runtime.h"
#include "crypto/crypto.h"
#include "features/devices/bridge/device_haptics.h"
#include "features/devices/hid_identity.h"
#include "platform/fake/fake_hid.h"
#include "platform/fake_audio/fake_audio_system.h"
#include "receiver.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double p99(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

// Audio arrival times at the PC's end, in milliseconds.
struct Arrivals {
    std::mutex lock;
    std::vector<double> at;

    void note() {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
        std::lock_guard guard(lock);
        at.push_back(ms);
    }
    std::vector<double> intervals(std::size_t from) {
        std::lock_guard guard(lock);
        std::vector<double> out;
        for (std::size_t i = std::max<std::size_t>(from, 1); i < at.size(); ++i) out.push_back(at[i] - at[i - 1]);
        return out;
    }
    std::size_t size() {
        std::lock_guard guard(lock);
        return at.size();
    }
};

// For `seconds`, every 20 ms on a schedule of its own: a frame of a tone (so
// the encoder never falls silent), and an output report from the PC whose way
// to the device is timed, in milliseconds.
std::vector<double> speakAndRumble(platform::FakeAudioSystem& audio, test_peer::Receiver& peer, FakeHIDDevice& pad,
                                   double seconds) {
    std::vector<float> frame(960);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = float(0.3 * std::sin(2 * std::numbers::pi * 250 * double(i) / 48000));
    std::vector<double> delays;
    std::uint8_t mark = 0;
    auto next = Clock::now();
    const auto end = next + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (next < end) {
        audio.deliver(frame);
        const std::size_t written = pad.writes().size();
        const auto sent = Clock::now();
        peer.sendDeviceOutput(0, Bytes{0x02, 0, 0, 0, ++mark});
        while (pad.writes().size() == written && Clock::now() - sent < std::chrono::milliseconds(15))
            std::this_thread::yield();
        if (pad.writes().size() > written)
            delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    return delays;
}

void voiceDuringTransfer(benchmark::State& state) {
    const double window = 5;  // seconds of voice idle, then as long again during the transfer
    const fs::path work = fs::temp_directory_path() / ("tessavane-share-" + std::to_string(::getpid()));
    fs::create_directories(work / "inbox");
    const fs::path source = work / "big.bin";
    {
        // Mostly a hole: quick to make and to hash, yet written in full on arrival.
        int fd = ::open(source.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        const std::uint64_t size = 1ull << 30;
        if (fd < 0 || ::pwrite(fd, "end", 3, off_t(size - 3)) != 3) state.SkipWithError("cannot make the file");
        if (fd >= 0) ::close(fd);
    }
    for (auto _ : state) {
        const Bytes key = crypto::randomBytes(32);
        test_peer::Receiver::Settings settings;
        settings.key = key;
        settings.keepSeen = false;
        test_peer::Receiver receiver(settings);
        auto port = receiver.start();
        if (!port) {
            state.SkipWithError("the receiver did not start");
            break;
        }
        Arrivals arrivals;
        auto pc = BulkChannel::create([&](Wire::PacketType t, ByteView p) { receiver.sendSealed(t, p); });
        receiver.setOnOpened([&](const Wire::Header& header, const Bytes& payload) {
            if (header.type == Wire::PacketType::audio) arrivals.note();
            else pc->handle(header.type, payload, bulkNow());
        });
        std::atomic<bool> ticking{true};
        std::thread ticker([&] {
            while (ticking) {
                pc->tick(bulkNow());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });

        auto audio = std::make_shared<platform::FakeAudioSystem>();
        auto hid = std::make_shared<FakeHIDPlatform>();
        auto pad = FakeHIDDevice::dualSense(21, 0x200, 0, "S1");
        hid->add(pad);
        Config config;
        config.target = "127.0.0.1:" + std::to_string(*port);
        config.psk = crypto::base64Encode(key);
        config.gamepad = true;
        config.forwardedDevices = std::vector<std::string>{identityOf(*pad).description()};
        BridgeRuntime::Options options;
        options.audio = audio;
        options.sender.print = [](const std::string&) {};
        options.devices.platform = hid;
        options.devices.makeHaptics = hapticPlayerFactory(nullptr);
        options.devices.print = [](const std::string&) {};
        auto runtime = BridgeRuntime::create(config, "", options);
        runtime->bulk()->observeDeliveries(BulkKind::file, BulkStorage::file(work / "inbox"),
                                           [](const BulkDelivery& d) { fs::remove(d.payload.url()); });
        runtime->start();
        // The controller is announced within a second or two.
        for (int i = 0; i < 300 && pad->writes().empty(); ++i) {
            receiver.sendDeviceOutput(0, Bytes{0x02, 0, 0, 0, 0});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }

        const std::vector<double> idleDelays = speakAndRumble(*audio, receiver, *pad, window);
        const std::size_t idleCount = arrivals.size();
        pc->offer(BulkKind::file, BulkFormat::opaque, source, "big.bin", bulkNow());
        const std::vector<double> busyDelays = speakAndRumble(*audio, receiver, *pad, window);
        const double rate = pc->sendRate();
        const bool stillSending = !pc->progress().empty();

        runtime->stop();
        ticking = false;
        ticker.join();
        pc->reset();
        receiver.stop();
        BulkChannel::drainVerification();

        std::vector<double> idle = arrivals.intervals(1), busy = arrivals.intervals(idleCount + 1);
        idle.resize(std::min(idle.size(), idleCount > 1 ? idleCount - 2 : 0));
        if (idle.size() < 100 || busy.size() < 100) {
            state.SkipWithError("too few audio datagrams arrived");
            break;
        }
        if (idleDelays.size() < 100 || busyDelays.size() < 100) {
            state.SkipWithError("too few output reports reached the device");
            break;
        }
        state.counters["audioIdleP99ms"] = p99(idle);
        state.counters["audioBusyP99ms"] = p99(busy);
        state.counters["audioRiseMs"] = p99(busy) - p99(idle);
        state.counters["outputIdleP99ms"] = p99(idleDelays);
        state.counters["outputBusyP99ms"] = p99(busyDelays);
        state.counters["outputRiseMs"] = p99(busyDelays) - p99(idleDelays);
        state.counters["senderRate"] = rate;
        state.counters["transferLasted"] = stillSending ? 1 : 0;  // 1: the whole window had a transfer
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
}
BENCHMARK(voiceDuringTransfer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavane
