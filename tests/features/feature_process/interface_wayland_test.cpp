// The clipboard end to end on a Wayland desktop: the real program in interface
// mode as a client of a headless sway (which offers data-control), with the
// test peer on loopback. Nothing tells the program which clipboard to use: it
// must find data-control by itself from WAYLAND_DISPLAY. Copies and pastes are
// made by other clients (wl-copy, wl-paste), while the program's window sits
// on another workspace without the focus, as a background program's would.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/feature_process/program_with_peer.h"
#include "support/eventually.h"
#include "support/prerequisite.h"
#include "ui/pasteboard/headless_sway.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::sha256Hex;
using testing::shell;

class InterfaceOnWayland : public testing::ProgramWithPeer {
protected:
    // Each look asks the compositor or runs a helper: ten a second.
    template <class Done>
    static bool waitFor(Done done, std::chrono::milliseconds limit) {
        return testing::eventually(done, limit, 100ms);
    }

    void SetUp() override {
        ProgramWithPeer::SetUp();
        if (HasFatalFailure()) return;
        try {
            sway_.emplace();
        } catch (const std::exception& error) {
            MISSING_PREREQUISITE(error.what());
        }
        ::setenv("XDG_RUNTIME_DIR", sway_->runtimeDir().c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", testing::HeadlessSway::display().c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
    }

    void TearDown() override {
        ProgramWithPeer::TearDown();
        sway_.reset();
    }

    // The program's window as the compositor knows it, if it has one.
    std::optional<nlohmann::json> programWindow() const {
        const auto tree = sway_->message({"-t", "get_tree"});
        if (!tree) return std::nullopt;
        std::vector<nlohmann::json> nodes{nlohmann::json::parse(*tree, nullptr, false)};
        while (!nodes.empty()) {
            nlohmann::json node = std::move(nodes.back());
            nodes.pop_back();
            if (!node.is_object()) continue;
            if (node.value("app_id", nlohmann::json()) == "tessavane") return node;
            for (const char* children : {"nodes", "floating_nodes"})
                if (node.contains(children) && node[children].is_array())
                    for (auto& child : node[children]) nodes.push_back(std::move(child));
        }
        return std::nullopt;
    }

    // Starts the program and sees its window on the compositor, then leaves
    // that window's workspace: from then on the program has no focus.
    void startProgramInBackground() {
        startProgram();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitFor([&] { return programWindow().has_value(); }, 10s))
            << "the program has no window on the compositor\n" << output();
        ASSERT_TRUE(sway_->message({"workspace", "2"}));
        const auto window = programWindow();
        ASSERT_TRUE(window);
        ASSERT_EQ(window->value("focused", true), false);
        ASSERT_EQ(window->value("visible", true), false);
    }

    // Other clients: wl-copy serves a copy until someone else copies.
    std::string paste(BulkFormat format) override {
        const std::string type = format == BulkFormat::png ? "image/png" : "text/plain";
        return shell("timeout 5 wl-paste --no-newline --type '" + type + "' 2>/dev/null");
    }
    void copyFile(const fs::path& file, BulkFormat format) override {
        const std::string type = format == BulkFormat::png ? "image/png" : "text/plain;charset=utf-8";
        int status = 0;
        shell("timeout 10 wl-copy --type '" + type + "' <'" + file.string() + "' >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
    }

    std::optional<testing::HeadlessSway> sway_;
};

TEST_F(InterfaceOnWayland, ClipboardBothWaysInTheBackgroundWithoutEchoAndTooLargeSaysSo) {
    const std::string fromPc = "gg from the PC";
    startPeer({"--send-text", fromPc});
    startProgramInBackground();
    if (HasFatalFailure()) return;

    // The PC's text lands on this desktop's clipboard; copies made here go
    // across though the program's window has no focus.
    expectPastedHere(fromPc, BulkFormat::utf8Text);
    if (HasFatalFailure()) return;
    expectCopiesHereReachThePc(fromPc);
}

TEST_F(InterfaceOnWayland, AnImageFromThePcIsPastedHereAsPng) {
    const std::string png = testing::twoPixelPng();
    std::ofstream(home_ / "from-pc.png", std::ios::binary) << png;
    startPeer({"--send-image", (home_ / "from-pc.png").string()});
    startProgramInBackground();
    if (HasFatalFailure()) return;

    expectPastedHere(png, BulkFormat::png);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(peer_->waitForLine("delivered (clipboard", 10s));
    // Pasted as it came, so no copy of it went back.
    for (const auto& line : peer_->lines())
        EXPECT_EQ(line.find("bulk received"), std::string::npos) << "echoed back: " << line;
}

}  // namespace
}  // namespace tessavane
