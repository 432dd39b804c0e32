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
#include <string>

#include "core/config/config.h"
#include "shell/model/app_model.h"
#include "support/live_process.h"
#include "support/temp_folder.h"

namespace tessavane::testing {

inline constexpr const char* pairingCode = "K7QM-X4TR-9HWD";
inline constexpr const char* peerName = "GAMING-PC";

class InterfaceFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Builds the model (after the test has adjusted `config`) and the interface.
    AppModel& make();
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
    std::shared_ptr<AppModel> model;
    std::vector<std::string> logged;
};

}  // namespace tessavane::testing
