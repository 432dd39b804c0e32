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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "features/feature_process/program_with_peer.h"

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

    // Other X clients: xclip serves a copy until someone else copies.
    std::string paste(BulkFormat format) override {
        const std::string type = format == BulkFormat::png ? "image/png" : "UTF8_STRING";
        return shell("timeout 5 xclip -o -selection clipboard -t " + type + " 2>/dev/null");
    }
    void copyFile(const fs::path& file, BulkFormat format) override {
        const std::string type = format == BulkFormat::png ? "image/png" : "UTF8_STRING";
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
    expectPastedHere(fromPc, BulkFormat::utf8Text);
    if (HasFatalFailure()) return;
    expectCopiesHereReachThePc(fromPc);
}

// Switched off, the microphone is not recorded and sends no voice, and the
// link still runs for the clipboard: the PC hears hellos that say "muted".
TEST_F(InterfaceExchange, WithTheMicrophoneOffTheClipboardStillGoesAcrossAndNoVoice) {
    const std::string fromPc = "gg with the microphone off";
    startPeer({"--send-text", fromPc, "--log-hellos", "yes"});
    startProgram(", \"microphone\": false");
    if (HasFatalFailure()) return;

    expectPastedHere(fromPc, BulkFormat::utf8Text);
    if (HasFatalFailure()) return;
    expectCopiesHereReachThePc(fromPc);
    EXPECT_TRUE(program_->waitForLine("microphone=off", 10s)) << output();

    auto hellos = [&] {
        std::vector<std::string> found;
        for (const auto& line : peer_->lines())
            if (line.rfind("hello ", 0) == 0) found.push_back(line);
        return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (hellos().size() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    const auto seen = hellos();
    ASSERT_GE(seen.size(), 3u) << "the link sends hellos with the microphone off";
    for (const auto& line : seen) EXPECT_EQ(line, "hello muted=yes audio=0");

    // Record streams of clients (the test microphone's own module records too, with no client).
    std::string streams;
    ASSERT_EQ(pulse_.pactl("list short source-outputs", &streams), 0);
    std::istringstream lines(streams);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, module, client;
        fields >> index >> module >> client;
        EXPECT_EQ(client, "-") << "a client records the microphone: " << line;
    }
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
