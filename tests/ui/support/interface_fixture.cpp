/*
 * Builds what every interface test shares. SetUp starts the peer program as a receiver with a
 * fresh key, reads back the ports it chose and fills `config` to match. make() saves that config
 * and builds the runtime and AppModel around fake audio, a fake HID platform, listed network PCs
 * and an inert clipboard; start() adds the Interface on top. speak() and holdButtons() then feed
 * audio and controller input from their own threads. TearDown takes it down in reverse order.
 */
#include "ui/support/interface_fixture.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/discovery/receiver_discovery.h"
#include "core/runtime/bridge_runtime.h"
#include "crypto/crypto.h"
#include "features/clipboard/feature/clipboard_feature.h"
#include "features/devices/bridge/device_haptics.h"
#include "features/devices/feature/devices_feature.h"
#include "features/files/feature/files_feature.h"
#include "features/microphone/feature/microphone_feature.h"
#include "platform/fake_audio/fake_audio_system.h"
#include "shell/loop/qt/qt_main_loop.h"
#include "text/l.h"
#include "ui/support/ui_session.h"

namespace tessavane::testing {
namespace {

// A browse that finds the test's PCs on the network as soon as it starts.
class ListedBrowse : public BrowseSession {
public:
    ListedBrowse(std::vector<NetworkPC> pcs, std::function<void(std::vector<ServiceResult>)> results)
        : pcs_(std::move(pcs)), results_(std::move(results)) {}
    // Reports every listed PC in one batch the moment browsing begins, each with port 47702, the
    // same port that `resolve` in make() answers with.
    void start() override {
        std::vector<ServiceResult> found;
        for (const auto& pc : pcs_) found.push_back({pc.name, {{"v", "1"}, {"port", "47702"}, {"name", pc.name}}});
        results_(found);
    }

private:
    std::vector<NetworkPC> pcs_;
    std::function<void(std::vector<ServiceResult>)> results_;
};

// TESSAVANE_TEST_PEER in the environment names another peer program; if it is unset or empty, the
// built-in path is used.
std::string peerProgram() {
    const char* other = std::getenv("TESSAVANE_TEST_PEER");
    return other && *other ? other : TESSAVANE_TEST_PEER;
}

// A clipboard no test reads: the report copy is not what these tests look at.
class NoPasteboard : public ClipboardSurface {
public:
    // changeCount() stays 0 and onChange() keeps no callback, so no clipboard change is ever seen;
    // writes are dropped.
    std::int64_t changeCount() const override { return 0; }
    std::optional<ClipboardItem> read() override { return std::nullopt; }
    void write(const ClipboardItem&) override {}
    void onChange(std::function<void()>) override {}
    bool seesChangesInBackground() const override { return true; }
};

// Two lowercase digits per byte, high half first: bytes 0x3A and 0x05 become "3a05".
std::string hex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : bytes) text += {digits[byte >> 4], digits[byte & 15]};
    return text;
}

}  // namespace

// Handed to the peer, hex-encoded, as the value of --output-on-attach in SetUp.
GamepadOutput pcGreeting() {
    GamepadOutput output;
    output.rumbleLeft = 0x60;
    output.rumbleRight = 0x30;
    output.lightbar = GamepadOutput::Color{0xFF, 0x78, 0x00};
    return output;
}

void InterfaceFixture::SetUpTestSuite() { startUiSession(); }

void InterfaceFixture::SetUp() {
    L::select(AppLanguage::en);
    // A fresh random 32-byte key for each test, base64-encoded, shared by the peer's --key and
    // config.psk.
    key = crypto::base64Encode(crypto::randomBytes(32));
    // Port 0 for both services lets the system choose free ports; the actual numbers are read back
    // from the peer's output below.
    peer = std::make_unique<LiveProcess>(
        peerProgram(),
        std::vector<std::string>{"receiver", "--key", key, "--port", "0", "--pair-code", pairingCode, "--pair-port", "0",
                                 "--pair-name", peerName, "--output-on-attach", hex(pcGreeting().encoded())},
        std::map<std::string, std::string>{});
    ASSERT_TRUE(peer->waitForText("pairing service listening", std::chrono::seconds(10))) << peer->err();
    // The port is the last space-separated word of the line that starts at `prefix`: "… port
    // 40123" gives 40123. A prefix not yet printed gives 0, which the ASSERT_GT checks then
    // report.
    auto portAfter = [&](const std::string& prefix) {
        const auto& out = peer->out();
        const auto at = out.find(prefix);
        if (at == std::string::npos) return 0;
        auto line = out.substr(at, out.find('\n', at) - at);
        return std::stoi(line.substr(line.rfind(' ') + 1));
    };
    receiverPort = portAfter("receiver listening on 127.0.0.1 port ");
    pairingPort = portAfter("pairing service listening on 127.0.0.1 port ");
    ASSERT_GT(receiverPort, 0) << peer->out();
    ASSERT_GT(pairingPort, 0) << peer->out();
    config.psk = key;
    config.target = "127.0.0.1:" + std::to_string(receiverPort);
    config.paired = true;
    config.peerName = peerName;
    config.microphone = true;
    config.clipboard = true;
    config.files = true;
    config.name = "ui test";
}

void InterfaceFixture::TearDown() {
    // The interface was built on *model in start(), so it goes first. The feeding and speaking
    // threads stop before the model finishes, and the main queue is cleared only after the model
    // is gone.
    interface.reset();
    for (auto* thread : {&feeding, &speaking}) {
        if (!thread->joinable()) continue;
        thread->request_stop();
        thread->join();
    }
    if (model) model->finish();
    model.reset();
    MainQueue::install(nullptr);
    L::select(AppLanguage::en);
    if (peer) {
        peer->signal(SIGINT);
        peer->wait(std::chrono::seconds(5));
    }
}

AppModel& InterfaceFixture::make() {
    // The config is saved to this path before the runtime is created with the same path and the
    // current `config`.
    config.save(folder / "config.json");
    audio = std::make_shared<platform::FakeAudioSystem>();
    audio->devices = {{1, "test_mic", "Test Microphone", 1}};
    audio->defaultID = 1;
    BridgeRuntime::Options runtimeOptions;
    runtimeOptions.audio = audio;
    runtimeOptions.devices.print = [](const std::string&) {};
    runtimeOptions.devices.platform = hid;
    runtimeOptions.devices.makeHaptics = hapticPlayerFactory(nullptr);
    auto runtime = BridgeRuntime::create(config, folder / "config.json", runtimeOptions);

    auto loop = std::make_shared<QtMainLoop>();
    MainQueue::install(loop);
    AppModel::Options options;
    options.loop = loop;
    options.audio = audio;
    // An address for the PCs that have one; the others never resolve.
    auto resolve = [pcs = networkPCs](const std::string& service, std::chrono::milliseconds,
                                      DiscoveryBrowser::AddressCompletion done) {
        for (const auto& pc : pcs)
            if (pc.name == service && pc.address) return done(*pc.address, 47702);
        done(std::nullopt, 0);
    };
    options.discovery = ReceiverDiscovery::create(DiscoveryBrowser::create(
        resolve, [pcs = networkPCs](auto results, auto) { return std::make_unique<ListedBrowse>(pcs, std::move(results)); }));
    auto pasteboard = std::make_shared<NoPasteboard>();
    options.makeFeatures = [this, pasteboard](AppModel& host) {
        FeatureEnvironment environment;
        // A weak pointer, so the pairing route opens nothing once the model has been destroyed.
        std::weak_ptr<AppModel> weak = host.weak_from_this();
        environment.routes.openPairing = [weak] {
            if (auto m = weak.lock()) m->open("pairing");
        };
        std::vector<std::unique_ptr<Feature>> features;
        features.push_back(std::make_unique<MicrophoneFeature>(host, environment));
        features.push_back(std::make_unique<DevicesFeature>(host, environment));
        features.push_back(std::make_unique<ClipboardFeature>(host, environment, pasteboard));
        features.push_back(std::make_unique<FilesFeature>(host, environment, std::make_unique<FileInbox>(folder / "Downloads", [](const std::filesystem::path& p) { return std::filesystem::exists(p); })));
        return features;
    };
    LaunchAgentEnvironment agent;
    agent.configHome = folder / "xdg-config";
    agent.logFile = folder / "state/tessavane.log";
    agent.executable = "/usr/bin/tessavane";
    // Autostart writes into the test folder and systemctl is never run: every call reports
    // success.
    agent.runSystemctl = [](const std::vector<std::string>&) { return 0; };
    options.autostart = agent;
    options.logFile = folder / "state/tessavane.log";
    options.stateFile = folder / "state/state.json";
    options.log = [this](const std::string& line) { logged.push_back(line); };
    options.reveal = [](const std::filesystem::path&) {};
    options.installMuteSignal = false;
    model = AppModel::create(runtime, options);
    model->onLaunch();
    return *model;
}

void InterfaceFixture::plugController() {
    // The forwarded-device ID below ends with the same serial given to this fake DualSense.
    controller = FakeHIDDevice::dualSense(1, 0x01100000, 0, "A0B1C2D3E4F5");
    hid->add(controller);
    config.gamepad = true;
    config.forwardedDevices = std::vector<std::string>{"054C:0CE6:A0B1C2D3E4F5"};
}

void InterfaceFixture::speak() {
    ASSERT_TRUE(audio) << "make() first";
    // Each 20 ms block is followed by a 20 ms sleep, so audio arrives at about real time. The stop
    // check between blocks lets TearDown end the thread within one block. The swell from sin(n /
    // 25) repeats every 50π ≈ 157 blocks, about 3.1 s.
    speaking = std::jthread([audio = audio](std::stop_token stop) {
        std::vector<float> block(960);  // 20 ms at 48 kHz
        double phase = 0;
        for (int n = 0; !stop.stop_requested() && n < 50 * 600; ++n) {  // ten minutes at most
            // A 220 Hz voice whose loudness swells between about −26 and −12 dBFS.
            const double loudness = 0.05 + 0.2 * (0.5 + 0.5 * std::sin(n / 25.0));
            for (auto& sample : block) {
                sample = float(loudness * std::sin(phase));
                phase += 2 * M_PI * 220 / 48000;
            }
            audio->deliver(block);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

void InterfaceFixture::holdButtons() {
    ASSERT_TRUE(controller) << "plugController() first";
    Bytes report(64, 0);
    report[0] = 0x01;                          // USB input report
    report[1] = 0x80, report[2] = 0x80;        // left stick centred
    report[5] = 41, report[6] = 214;           // L2 at 16 %, R2 at 84 %
    report[8] = 0x08 | 0x20;                   // d-pad neutral, ✕
    report[9] = 0x02 | 0x08;                   // R1, R2
    const int x = 1210, y = 300;               // one finger on the right half of the touchpad
    report[33] = 0x01;                         // touching, id 1
    report[34] = std::uint8_t(x & 0xFF);
    // The touch point is two 12-bit values packed into three bytes: x 1210 (0x4BA) and y 300
    // (0x12C) give 0xBA, 0xC4 and 0x12.
    report[35] = std::uint8_t((x >> 8) | ((y & 0x0F) << 4));
    report[36] = std::uint8_t(y >> 4);
    report[37] = 0x80;                         // second point not touching
    report[53] = 0x18;                         // charging, level 8
    // The report is captured by value and changed inside the mutable lambda, so every frame reuses
    // the same bytes with new values in bytes 3, 4 and 7.
    feeding = std::jthread([device = controller, report](std::stop_token stop) mutable {
        for (int n = 0; !stop.stop_requested() && n < 250 * 600; ++n) {  // ten minutes at most
            const double turn = n / 250.0 * 2 * M_PI;                     // once a second
            // Bytes 3 and 4 trace a circle of radius 24 around 0xA0 and 0x70, one lap per 250
            // reports of 4 ms each. At n = 0 they are 0xB8 and 0x70.
            report[3] = std::uint8_t(0xA0 + 24 * std::cos(turn));
            report[4] = std::uint8_t(0x70 + 24 * std::sin(turn));
            ++report[7];  // the controller's own sequence
            device->deliverInput(report);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    });
}

ui::Interface& InterfaceFixture::start() {
    make();
    ui::Interface::Options options;
    // This is the pairing port read from the peer's output in SetUp. The interface's log lines
    // join the model's in `logged`.
    options.pairingPort = std::uint16_t(pairingPort);
    options.log = [this](const std::string& line) { logged.push_back(line); };
    interface = std::make_unique<ui::Interface>(*model, options);
    return *interface;
}

std::string InterfaceFixture::configOnDisk() const {
    // Reads back what make() saved; if the file is missing, the result is an empty string.
    std::ifstream in(folder / "config.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tessavane::testing
