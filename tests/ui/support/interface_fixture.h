#pragma once

// Interface mode as the program runs it, on the test's own X server: the real
// application model on Qt's loop with the four real features and a runtime
// over a fake sound system, talking to the test peer on loopback, which also
// serves pairing for one code.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/config/config.h"
#include "features/devices/gamepad_output.h"
#include "platform/fake/fake_hid.h"
#include "platform/fake_audio/fake_audio_system.h"
#include "shell/model/app_model.h"
#include "ui/interface/interface.h"
#include "support/live_process.h"
#include "support/temp_folder.h"

namespace tessavane::testing {

inline constexpr const char* pairingCode = "K7QM-X4TR-9HWD";
inline constexpr const char* peerName = "GAMING-PC";

// What the PC writes to a controller as soon as it has acknowledged it, as a
// game does: both motors and the light bar in the game's colour.
GamepadOutput pcGreeting();

// A PC the network browse finds: its name, and its address once resolved.
struct NetworkPC {
    std::string name;
    std::optional<std::string> address;
};

class InterfaceFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Builds the model (after the test has adjusted `config`) and the interface.
    AppModel& make();
    // make(), then the interface on it, pairing with the test peer and logging into `logged`.
    ui::Interface& start();
    // Before make(): a DualSense on USB that the configuration forwards.
    void plugController();
    // Feeds the controller an input report every 4 ms, as a player holding
    // ✕, R1 and R2 with a finger on the touchpad and circling the right
    // stick, until the test ends.
    void holdButtons();
    // After make(): a voice in the microphone, every 20 ms until the test ends.
    void speak();
    std::string configOnDisk() const;
    // Waits while Qt's loop runs.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return QTest::qWaitFor(condition, int(limit.count()));
    }

    TempFolder folder;
    Config config;
    std::string key;
    std::unique_ptr<LiveProcess> peer;
    int receiverPort = 0;
    int pairingPort = 0;
    // The PCs discovery finds on the network; set before make().
    std::vector<NetworkPC> networkPCs;
    // The only HID devices the runtime sees: none until plugController().
    std::shared_ptr<FakeHIDPlatform> hid = std::make_shared<FakeHIDPlatform>();
    std::shared_ptr<FakeHIDDevice> controller;
    std::jthread feeding;
    std::shared_ptr<platform::FakeAudioSystem> audio;
    std::jthread speaking;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<ui::Interface> interface;  // dropped before the model
    std::vector<std::string> logged;
};

}  // namespace tessavane::testing
