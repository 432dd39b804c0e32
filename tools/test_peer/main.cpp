// tessavane-test-peer: the PC's receiver or a relay, for tests and demos.
//
//   tessavane-test-peer receiver --key BASE64 [--address A] [--port P] [--relay HOST:PORT]
//                                [--bulk-dir DIR] [--send-file PATH] [--send-text TEXT]
//                                [--send-image PNG]
//                                [--log-devices yes] [--log-hellos yes] [--output-on-attach HEX]
//   tessavane-test-peer relay [--address A] [--port P]
//
// Listens on 127.0.0.1 unless told otherwise and runs until interrupted. The
// receiver reads commands on standard input: "output DEVICE HEX" sends an
// output report, "haptic DEVICE CHANNELS FRAMES" a block of silence;
// --output-on-attach sends an output report to each device as soon as its
// attach is acknowledged. The receiver runs the bulk channel too (bulk_mode.h).

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "bulk_mode.h"
#include "crypto/crypto.h"
#include "pairing_hook.h"
#include "receiver.h"
#include "relay.h"

using namespace tessavane;
using namespace tessavane::test_peer;

namespace {

// Prints the message on standard error after the program name, and gives exit status 1 for main to
// return.
int fail(const std::string& message) {
    std::fprintf(stderr, "tessavane-test-peer: %s\n", message.c_str());
    return 1;
}

// Parses a decimal port. Non-numeric text or a value above 65535 gives nothing. stoul ignores
// trailing text, so "80x" gives 80, and "-1" wraps to a huge value that fails the range check.
std::optional<std::uint16_t> portOf(const std::string& text) {
    try {
        const auto value = std::stoul(text);
        if (value <= 65535) return std::uint16_t(value);
    } catch (...) {
    }
    return std::nullopt;
}

// Decodes hex two characters at a time; e.g. "0a1F" gives {0x0A, 0x1F}. An odd length, or a pair
// that is not fully consumed as hex, gives nothing.
std::optional<Bytes> fromHex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        try {
            std::size_t used = 0;
            out.push_back(std::uint8_t(std::stoul(text.substr(i, 2), &used, 16)));
            if (used != 2) return std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
    }
    return out;
}

// Runs on its own thread until standard input ends, one command per line. Blank lines are ignored
// and bad lines are reported on standard error.
void readCommands(Receiver& receiver) {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string verb;
        unsigned device = 0, channels = 0, frames = 0;
        std::string hex;
        words >> verb;
        // The device must fit in a byte because it is narrowed to std::uint8_t.
        if (verb == "output" && words >> device >> hex && device < 256) {
            if (auto report = fromHex(hex)) receiver.sendDeviceOutput(std::uint8_t(device), *report);
            else std::fprintf(stderr, "tessavane-test-peer: not hexadecimal: %s\n", hex.c_str());
        } else if (verb == "haptic" && words >> device >> channels >> frames && device < 256 && channels < 256 &&
                   frames <= 4096) {
            // The block index is shared by every haptic command across all devices and starts at
            // 0.
            static std::uint32_t index = 0;
            // Silence is channels × frames samples; e.g. "haptic 3 2 480" sends 960 zeros.
            const std::vector<std::int16_t> silence(std::size_t(channels) * frames, 0);
            receiver.sendHaptic(std::uint8_t(device), std::uint8_t(channels), index++, silence);
        } else if (!verb.empty()) {
            std::fprintf(stderr, "tessavane-test-peer: unknown command: %s\n", line.c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Line-buffered stdout makes each printed line reach a test reading the pipe at once, even
    // when stdout is not a terminal.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) return fail("usage: tessavane-test-peer receiver|relay [options]");
    const std::string mode = argv[1];
    std::map<std::string, std::string> options;
    // Options come as "--name value" pairs. A name with no value, or a word not starting with
    // "--", stops the program. A repeated option keeps its last value.
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc || std::string(argv[i]).rfind("--", 0) != 0) return fail("bad option: " + std::string(argv[i]));
        // Skipping two characters drops the "--", so keys are stored bare, e.g. "port".
        options[argv[i] + 2] = argv[i + 1];
    }
    const std::string address = options.count("address") ? options["address"] : "127.0.0.1";
    std::uint16_t port = 0;
    // Without --port, port stays 0.
    if (options.count("port")) {
        const auto parsed = portOf(options["port"]);
        if (!parsed) return fail("bad port: " + options["port"]);
        port = *parsed;
    }

    asio::io_context main;
    asio::signal_set signals(main, SIGINT, SIGTERM);
    // SIGINT or SIGTERM ends main.run() below, and main then returns 0.
    signals.async_wait([&](const std::error_code&, int) { main.stop(); });
    std::string error;

    if (mode == "relay") {
        Relay relay({address, port});
        const auto bound = relay.start(&error);
        if (!bound) return fail("cannot listen: " + error);
        std::printf("relay listening on %s port %u\n", address.c_str(), unsigned(*bound));
        main.run();
        return 0;
    }
    if (mode != "receiver") return fail("unknown mode: " + mode);

    // A missing --key is looked up as an empty string, which must still decode to exactly 32 bytes
    // to go on.
    const auto key = crypto::base64Decode(options["key"]);
    if (!key || key->size() != 32) return fail("--key must be 32 bytes in base64");
    Receiver::Settings settings;
    settings.key = *key;
    settings.address = address;
    settings.port = port;
    // With keepSeen off, the receiver does not keep a copy of every opened datagram, which would
    // grow through a long run.
    settings.keepSeen = false;
    settings.logDevices = options.count("log-devices") && options["log-devices"] == "yes";
    settings.logHellos = options.count("log-hellos") && options["log-hellos"] == "yes";
    if (options.count("output-on-attach")) {
        settings.outputOnAttach = fromHex(options["output-on-attach"]);
        // An empty report is refused as well as bad hex.
        if (!settings.outputOnAttach || settings.outputOnAttach->empty())
            return fail("--output-on-attach must be a report in hexadecimal");
    }
    if (options.count("relay")) {
        const auto& text = options["relay"];
        const auto colon = text.rfind(':');
        const auto relayPort = colon == std::string::npos ? std::nullopt : portOf(text.substr(colon + 1));
        if (!relayPort) return fail("--relay must be HOST:PORT");
        settings.relay = LinkEndpoint{text.substr(0, colon), *relayPort};
    }
    Receiver receiver(settings);
    const auto bound = receiver.start(&error);
    if (!bound) return fail("cannot listen: " + error);
    std::printf("receiver listening on %s port %u\n", address.c_str(), unsigned(*bound));
    // The pairing service and advertiser start only after the receiver is bound, because both hand
    // out its actual port.
    const auto extras = startPairingExtras(options, *key, address, *bound, &error);
    if (!extras) return fail(error);
    const auto bulk = startBulkMode(options, receiver, &error);
    if (!bulk) return fail(error);
    // Commands are read on a separate thread so this thread can block in main.run().
    std::thread([&receiver] { readCommands(receiver); }).detach();
    // Runs until a signal. extras and bulk stay alive as locals until main returns.
    main.run();
    return 0;
}
