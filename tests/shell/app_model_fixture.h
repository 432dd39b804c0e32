/*
 * Builds an application model on a manual main loop. It sits over a real bridge runtime, a fake
 * sound system and, when a test sets hid, a fake controller platform, with four scripted features
 * and a discovery that never browses. SetUp turns the microphone on and gives two fake inputs, the
 * first of them the default. Tests then change config, audio, hid, tuneRuntime or
 * pasteboardForModel before calling make(), which reads those fields once to build the runtime and
 * then the model over it. Log lines and revealed paths are collected in fields for assertions;
 * revealed paths sit behind a lock, since reveals arrive from the model's tool queue.
 */
#pragma once

// An application model on a manual main loop, a real runtime over a fake
// sound system (and, when a test gives one, a HID platform), scripted
// features and a discovery that browses nothing.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "core/discovery/receiver_discovery.h"
#include "core/runtime/bridge_runtime.h"
#include "crypto/crypto.h"
#include "features/devices/bridge/device_haptics.h"
#include "manual_main_loop.h"
#include "shell_fixture.h"
#include "platform/fake_audio/fake_audio_system.h"
#include "shell/model/app_model.h"
#include "support/temp_folder.h"
#include "text/l.h"

namespace tessavane::testing {

// A feature whose status the test sets; its switch is the configuration's
// field of the same name (the microphone's switch is `microphone`).
class ScriptedFeature : public Feature {
public:
    // The id serves as title, symbol and summary alike, and it picks the configuration field that
    // acts as the switch.
    ScriptedFeature(FeatureHost& host, std::string id) : Feature(host), id_(std::move(id)) {}
    std::string id() const override { return id_; }
    std::string title() const override { return id_; }
    std::string symbolName() const override { return id_; }
    std::string summary() const override { return id_; }
    // const_cast only lets the shared field() accessor be reused; the field is read here, not
    // written. A field left unset counts as off.
    bool isEnabled() const override { return field(const_cast<Config&>(host().config())).value_or(false); }
    // The edit goes through the host, as a copy, then setConfig, then a save soon, so the model
    // sees the change and saves it as it would for a real feature.
    void setEnabled(bool enabled) override {
        auto config = host().config();
        field(config) = enabled;
        host().setConfig(config);
        host().saveSoon();
    }
    void start() override { ++starts; }
    void stop() override {}
    // Each refresh publishes whatever next holds at that moment, so a test sets next and then
    // advances the loop or calls refresh() to make it show.
    void refresh() override {
        ++refreshes;
        setStatus(next);
    }

    // The status that the next refresh will publish.
    FeatureStatus next;
    // Incremented on every refresh; the timing tests count model ticks with it.
    int refreshes = 0;
    int starts = 0;

private:
    // The id "devices" maps to the gamepad field, and any id not named here falls through to
    // files.
    std::optional<bool>& field(Config& config) const {
        if (id_ == "microphone") return config.microphone;
        if (id_ == "devices") return config.gamepad;
        if (id_ == "clipboard") return config.clipboard;
        return config.files;
    }
    std::string id_;
};

// Its browse starts and finds nothing, so discovery only knows the hosts a test hands it through
// receiveHosts.
class SilentBrowse : public BrowseSession {
public:
    void start() override {}
};

// A file that cannot be opened yields an empty string, which is what the failure messages print
// for a missing file.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fills only the fields that the tests check; every other field keeps its default.
inline FeatureStatus statusOf(FeatureState state, Tone tone, std::string headline = "",
                              std::optional<StateWord> word = std::nullopt) {
    FeatureStatus s;
    s.state = state;
    s.tone = tone;
    s.headline = std::move(headline);
    s.wordOverride = word;
    return s;
}

class AppModelFixture : public ShellFixture<ManualMainLoop> {
protected:
    // Port 9 on loopback gives a syntactically valid target, so starts are attempted unless a test
    // clears it.
    void SetUp() override {
        ShellFixture::SetUp();
        config.target = "127.0.0.1:9";
        config.microphone = true;
        audio->devices = {{1, "alsa_input.usb-Blue_Yeti", "Yeti Stereo Microphone", 2},
                          {2, "alsa_input.pci-analog", "Built-in Audio Analog Stereo", 2}};
        audio->defaultID = 1;
    }
    // The model was created over the runtime, so it is released first, and both are gone before
    // the base fixture tears down the loop and folder.
    void TearDown() override {
        model.reset();
        runtime.reset();
        ShellFixture::TearDown();
    }

    std::filesystem::path configPath() const { return folder / "config/config.json"; }

    // Builds the runtime first from config and the options, then the model over that runtime;
    // calling it again replaces both in the fixture's fields.
    AppModel& make() {
        BridgeRuntime::Options runtimeOptions;
        runtimeOptions.audio = audio;
        runtimeOptions.devices.print = [](const std::string&) {};
        // Only with a HID platform does the runtime forward controllers; its haptics factory is
        // given nullptr.
        if (hid) {
            runtimeOptions.devices.platform = hid;
            runtimeOptions.devices.makeHaptics = hapticPlayerFactory(nullptr);
        }
        // Runs last so that a test can override any option set above, such as the sender's session
        // hook.
        if (tuneRuntime) tuneRuntime(runtimeOptions);
        runtime = BridgeRuntime::create(config, configPath(), runtimeOptions);

        AppModel::Options options;
        options.loop = loop;
        options.audio = audio;
        options.discovery = ReceiverDiscovery::create(DiscoveryBrowser::create(
            {}, [](auto, auto) { return std::make_unique<SilentBrowse>(); }));
        // Each model appends its four features to features in the order microphone, devices,
        // clipboard, files, which is why mic() is features[0]. make() never clears the list, so a
        // test that builds a second model clears it first.
        options.makeFeatures = [this](AppModel& host) {
            std::vector<std::unique_ptr<Feature>> list;
            for (const char* id : {"microphone", "devices", "clipboard", "files"}) {
                auto f = std::make_unique<ScriptedFeature>(host, id);
                features.push_back(f.get());
                list.push_back(std::move(f));
            }
            return list;
        };
        LaunchAgentEnvironment agent;
        agent.configHome = folder / "xdg-config";
        agent.logFile = folder / "state/tessavane.log";
        agent.executable = "/usr/bin/tessavane";
        // Every systemctl call reports success, so autostart only touches files under the
        // temporary folder.
        agent.runSystemctl = [](const std::vector<std::string>&) { return 0; };
        options.autostart = agent;
        options.logFile = folder / "state/tessavane.log";
        options.stateFile = folder / "state/state.json";
        options.log = [this](const std::string& line) { logged.push_back(line); };
        // The gate runs outside the lock, so a held gate never blocks revealedPaths() from
        // reading.
        options.reveal = [this](const std::filesystem::path& path) {
            if (revealGate) revealGate();
            std::lock_guard guard(revealLock);
            revealed.push_back(path);
        };
        // Kept off so that no mute signal is installed in the test process.
        options.installMuteSignal = false;
        options.pasteboard = pasteboardForModel;
        model = AppModel::create(runtime, options);
        return *model;
    }

    ScriptedFeature& mic() { return *features[0]; }

    // rfind with position 0 only matches at the start, so this counts lines that begin with the
    // prefix.
    int countLogged(const std::string& prefix) const {
        int n = 0;
        for (const auto& line : logged) n += line.rfind(prefix, 0) == 0;
        return n;
    }

    TempFolder folder;
    std::shared_ptr<platform::FakeAudioSystem> audio = std::make_shared<platform::FakeAudioSystem>();
    std::shared_ptr<HIDPlatform> hid;  // set before make() for a runtime that forwards controllers
    std::function<void(BridgeRuntime::Options&)> tuneRuntime;  // set before make()
    std::shared_ptr<BridgeRuntime> runtime;
    std::shared_ptr<AppModel> model;
    std::vector<ScriptedFeature*> features;
    std::vector<std::string> logged;
    // Reveals come from the model's tool queue; the gate may hold them up.
    std::function<void()> revealGate;
    std::mutex revealLock;
    std::vector<std::filesystem::path> revealed;
    // Returns a copy taken under the lock, because the reveal callback may append from another
    // thread.
    std::vector<std::filesystem::path> revealedPaths() {
        std::lock_guard guard(revealLock);
        return revealed;
    }
    std::shared_ptr<ClipboardSurface> pasteboardForModel;
};

}  // namespace tessavane::testing
