// The clipboard and arriving files end to end between two processes: the
// real program in interface mode on an X server (Xvfb) with its own sound
// server and session bus, and the test peer on loopback. Copies and pastes
// are made by another X client (xclip), as a player's other programs would.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "features/feature_process/program_with_peer.h"
#include "text/l.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::sha256Hex;
using testing::shell;

class InterfaceExchange : public testing::ProgramWithPeer {
protected:
    void SetUp() override {
        ProgramWithPeer::SetUp();
        if (HasFatalFailure()) return;
        // A free display: Xvfb writes the one it took.
        startXvfb();
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

    void TearDown() override {
        ProgramWithPeer::TearDown();
        // The xclip helpers still serving a selection end with the X server.
        if (xvfb_ > 0) {
            ::kill(xvfb_, SIGTERM);
            ::waitpid(xvfb_, nullptr, 0);
        }
    }

    void startXvfb() {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        xvfb_ = ::fork();
        ASSERT_GE(xvfb_, 0);
        if (xvfb_ == 0) {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display_ = ":" + number;
    }

    // What another X client reads from the clipboard.
    std::string paste() { return shell("timeout 5 xclip -o -selection clipboard 2>/dev/null"); }
    // Another X client copies; xclip stays to serve it until someone else copies.
    void copy(const fs::path& file, const std::string& type = "UTF8_STRING") {
        int status = 0;
        shell("timeout 10 xclip -selection clipboard -t " + type + " -i '" + file.string() + "' >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
    }

    std::string display_;
    pid_t xvfb_ = -1;
};

TEST_F(InterfaceExchange, ClipboardBothWaysWithoutEchoAndTooLargeSaysSo) {
    const std::string fromPc = "gg from the PC";
    startPeer({"--send-text", fromPc});
    startProgram();

    // The PC's text lands on this desktop's clipboard.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    std::string pasted;
    while ((pasted = paste()) != fromPc && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(pasted, fromPc) << output();

    // A copy made here by another program reaches the PC within a second.
    const std::string local = "copied here at " + std::to_string(::getpid());
    std::ofstream(home_ / "local.txt") << local;
    const auto copied = std::chrono::steady_clock::now();
    copy(home_ / "local.txt");
    const std::string wanted = "clipboard text, " + std::to_string(local.size()) + " bytes, sha256 " + sha256Hex(local);
    ASSERT_TRUE(peer_->waitForLine(wanted, 10s)) << output();
    EXPECT_LT(std::chrono::steady_clock::now() - copied, 1s) << "the copy was offered at once, not on a later poll";

    // A PNG too.
    const std::string png = testing::twoPixelPng();
    std::ofstream(home_ / "p.png", std::ios::binary) << png;
    copy(home_ / "p.png", "image/png");
    EXPECT_TRUE(peer_->waitForLine("clipboard image, " + std::to_string(png.size()) + " bytes, sha256 " + sha256Hex(png), 10s))
        << output();

    // What came from the PC was never sent back to it.
    for (const auto& line : peer_->lines())
        EXPECT_EQ(line.find(sha256Hex(fromPc)), std::string::npos) << "echoed back: " << line;

    // 64 MiB and one byte is more than the clipboard carries: the card says so.
    {
        std::ofstream big(home_ / "big.txt", std::ios::binary);
        big << std::string(64 * 1024 * 1024 + 1, 'a');
    }
    copy(home_ / "big.txt");
    EXPECT_TRUE(program_->waitForLine("clipboard=error «" + L::t("clip.failed.headline") + "»", 20s)) << output();
}

TEST_F(InterfaceExchange, AFileFromThePcLandsInTheDownloadFolderUnderASafeName) {
    const fs::path sent = home_ / "report.pdf";
    std::string body(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(7);
    for (auto& c : body) c = char(random());
    std::ofstream(sent, std::ios::binary) << body;
    fs::create_directories(downloads_);
    std::ofstream(downloads_ / "report.pdf") << "already here";
    startPeer({"--send-file", sent.string()});
    startProgram();

    const fs::path saved = downloads_ / "report (2).pdf";
    ASSERT_TRUE(program_->waitForLine("tessavane: file saved to " + saved.string(), 60s)) << output();
    std::ifstream in(saved, std::ios::binary);
    const std::string arrived((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(sha256Hex(arrived), sha256Hex(body));
    EXPECT_TRUE(peer_->waitForLine("delivered (file \"report.pdf\")", 10s));
}

}  // namespace
}  // namespace tessavane
