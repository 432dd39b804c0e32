#include "core/cli/headless.h"

#include <asio/executor_work_guard.hpp>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <utility>
#include <vector>

#include "core/cli/signal_source.h"
#include "core/runtime/bridge_runtime.h"
#include "core/runtime/repeating_timer.h"
#include "crypto/crypto.h"
#include "dispatch/serial_queue.h"
#include "text/l.h"

namespace tessavane::CLI {

namespace {

// The counts are unsigned and wrap, so a drop is caught before subtracting.
std::uint64_t increase(std::uint64_t now, std::uint64_t before) { return now >= before ? now - before : 0; }

std::string printed(const char* format, auto... values) {
    char line[256];
    const int length = std::snprintf(line, sizeof line, format, values...);
    if (length < 0) return {};
    return std::string(line, std::min<std::size_t>(std::size_t(length), sizeof line - 1));
}

// The checks of start() that need no link, so that the help can follow them.
void checkConfig(const Config& config) {
    const auto key = crypto::base64Decode(config.psk);
    if (!key || key->size() != 32) throw ConfigError(ConfigError::Kind::badKey);
    (void)config.endpointParts();
}

}  // namespace

std::string statisticsLine(const Sender::Snapshot& snapshot, float peak, bool muted, StatisticsCounts& previous,
                           Sender::WallClock::time_point now, bool microphoneLost) {
    const auto seconds = std::uint64_t(statisticsInterval.count());
    const auto packets = increase(snapshot.sent, previous.sent) / seconds;
    const double kilobits = double(increase(snapshot.bytes, previous.bytes)) * 8.0 / (1000.0 * double(seconds));
    previous = {snapshot.sent, snapshot.bytes};
    const double dbfs = peak > 0 ? 20.0 * std::log10(double(peak)) : -99.0;

    std::string line = printed("sent %3llu pkt/s  %5.1f kbit/s  peak %5.1f dBFS", (unsigned long long)packets,
                               kilobits, dbfs);
    if (muted) line += "  [MUTED]";
    if (microphoneLost) line += "  " + L::t("runtime.stats.micLost");
    if (!snapshot.rtt || !snapshot.pong || now - *snapshot.pong >= statisticsInterval) {
        line += "  the host is not answering";
    } else {
        line += printed("  rtt %.0f ms  received %llu, lost %llu", *snapshot.rtt,
                        (unsigned long long)snapshot.received, (unsigned long long)snapshot.lost);
    }
    if (snapshot.error) line += "  (" + *snapshot.error + ")";
    return line;
}

std::string startLine(const std::optional<std::string>& deviceName, const Endpoint& endpoint, std::int64_t bitrate) {
    return "tessavane: " + (deviceName ? *deviceName : L::t("unit.none")) + " → " + endpoint.host + ":" +
           std::to_string(endpoint.port) + ", " + std::to_string(bitrate / 1000) + " kbit/s";
}

std::shared_ptr<SignalSource> installMuteSignal(const std::shared_ptr<BridgeRuntime>& runtime,
                                                std::function<void()> onToggle) {
    std::weak_ptr<BridgeRuntime> weak = runtime;
    return SignalSource::install(SIGUSR1, [weak, onToggle = std::move(onToggle)] {
        bool muted = false;
        if (auto runtime = weak.lock())
            if (auto sender = runtime->sender()) {
                muted = !sender->muted.load();
                sender->muted.store(muted);
            }
        std::cout << (muted ? "microphone muted" : "microphone unmuted") << std::endl;
        if (onToggle) onToggle();
    });
}

int runHeadless(const std::shared_ptr<BridgeRuntime>& runtime, bool quiet, const Console& console) {
    const Config config = runtime->config();
    try {
        checkConfig(config);
    } catch (const ConfigError& error) {
        console.err << "tessavane: " << error.what() << "\n\n" << helpText() << std::flush;
        return 1;
    }
    const Endpoint endpoint = config.endpointParts();

    auto main = std::make_shared<IoMainQueue>();
    MainQueue::install(main);
    auto& context = main->context();
    auto work = asio::make_work_guard(context);

    // Everything headless mode keeps until the process ends; dropped before the loop it runs on.
    std::vector<std::shared_ptr<void>> keepAlive;
    // Ctrl-C, kill and systemd, and a closed terminal all stop cleanly, the PC hearing that
    // the devices are gone. Caught before the start, so a stop asked for while the
    // pipeline comes up waits on the main queue instead of killing the process half-way.
    bool stopping = false;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        keepAlive.push_back(SignalSource::install(signal, [&] {
            if (std::exchange(stopping, true)) return;
            runtime->stop();
            console.out << "\nstopped" << std::endl;
            context.stop();
        }));
    }

    try {
        // No microphone yet is no reason to stop: the runtime keeps the link and looks for one.
        runtime->start(BridgeRuntime::WithoutMicrophone::keepLink);
    } catch (const std::exception& error) {
        keepAlive.clear();
        MainQueue::install(nullptr);
        return console.fail(error.what());
    }
    keepAlive.push_back(installMuteSignal(runtime));
    if (!quiet) {
        auto previous = std::make_shared<StatisticsCounts>();
        std::weak_ptr<BridgeRuntime> weak = runtime;
        keepAlive.push_back(RepeatingTimer::start(
            context, statisticsInterval,
            [weak, previous, &console] {
                auto runtime = weak.lock();
                if (!runtime) return;
                const auto snapshot = runtime->snapshot();
                const float peak = runtime->takePeak();
                const auto sender = runtime->sender();
                const bool muted = sender && sender->muted.load();
                console.out << statisticsLine(snapshot, peak, muted, *previous, Sender::WallClock::now(),
                                              runtime->microphoneLost().has_value())
                            << std::endl;
            },
            statisticsInterval));
    }
    // Mute is caught from here on, so this line also tells a watching program that it may be sent.
    console.out << startLine(runtime->captureDeviceName(), endpoint, config.bitrate) << std::endl;

    context.run();
    keepAlive.clear();
    MainQueue::install(nullptr);
    return 0;
}

}  // namespace tessavane::CLI
