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
#include "text/l.h"
#include "ui/pasteboard/headless_sway.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::sha256Hex;
using testing::shell;

class InterfaceOnWayland : public testing::ProgramWithPeer {
protected:
    template <class Done>
    static bool waitFor(Done done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
        return done();
    }

    void SetUp() override {
        ProgramWithPeer::SetUp();
        if (HasFatalFailure()) return;
        try {
            sway_.emplace();
        } catch (const std::exception& error) {
            GTEST_SKIP() << error.what();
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

    // What another client reads from the clipboard.
    std::string paste(const std::string& type) {
        return shell("timeout 5 wl-paste --no-newline --type '" + type + "' 2>/dev/null");
    }
    // Another client copies; wl-copy stays to serve it until someone else copies.
    void copy(const fs::path& file, const std::string& type) {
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

    // The PC's text lands on this desktop's clipboard.
    ASSERT_TRUE(waitFor([&] { return paste("text/plain") == fromPc; }, 15s)) << paste("text/plain") << "\n" << output();

    // A copy made here by another program reaches the PC within a second,
    // though the program's window has no focus.
    const std::string local = "copied on sway at " + std::to_string(::getpid());
    std::ofstream(home_ / "local.txt") << local;
    const auto copied = std::chrono::steady_clock::now();
    copy(home_ / "local.txt", "text/plain;charset=utf-8");
    const std::string wanted = "clipboard text, " + std::to_string(local.size()) + " bytes, sha256 " + sha256Hex(local);
    ASSERT_TRUE(peer_->waitForLine(wanted, 10s)) << output();
    EXPECT_LT(std::chrono::steady_clock::now() - copied, 1s) << "the copy was offered at once, not on a later poll";

    const std::string png = testing::twoPixelPng();
    std::ofstream(home_ / "p.png", std::ios::binary) << png;
    copy(home_ / "p.png", "image/png");
    EXPECT_TRUE(peer_->waitForLine("clipboard image, " + std::to_string(png.size()) + " bytes, sha256 " + sha256Hex(png), 10s))
        << output();

    for (const auto& line : peer_->lines())
        EXPECT_EQ(line.find(sha256Hex(fromPc)), std::string::npos) << "echoed back: " << line;

    {
        std::ofstream big(home_ / "big.txt", std::ios::binary);
        big << std::string(64 * 1024 * 1024 + 1, 'a');
    }
    copy(home_ / "big.txt", "text/plain;charset=utf-8");
    EXPECT_TRUE(program_->waitForLine("clipboard=error «" + L::t("clip.failed.headline") + "»", 20s)) << output();
}

TEST_F(InterfaceOnWayland, AnImageFromThePcIsPastedHereAsPng) {
    const std::string png = testing::twoPixelPng();
    std::ofstream(home_ / "from-pc.png", std::ios::binary) << png;
    startPeer({"--send-image", (home_ / "from-pc.png").string()});
    startProgramInBackground();
    if (HasFatalFailure()) return;

    ASSERT_TRUE(waitFor([&] { return paste("image/png") == png; }, 15s)) << output();
    EXPECT_TRUE(peer_->waitForLine("delivered (clipboard", 10s));
    // Pasted as it came, so no copy of it went back.
    for (const auto& line : peer_->lines())
        EXPECT_EQ(line.find("bulk received"), std::string::npos) << "echoed back: " << line;
}

}  // namespace
}  // namespace tessavane
