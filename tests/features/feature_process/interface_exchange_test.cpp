// The clipboard and arriving files end to end between two processes: the
// real program in interface mode on an X server (Xvfb) with its own sound
// server and session bus, and the test peer on loopback. Copies and pastes
// are made by another X client (xclip), as a player's other programs would.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "crypto/crypto.h"
#include "platform/linux/pulse/pulse_server.h"
#include "support/live_process.h"
#include "text/l.h"
#include "tools/peer_bulk/peer_process.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PeerProcess;

// Runs a command through the shell; its standard output.
std::string shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int s = ::pclose(pipe);
    if (status) *status = s;
    return out;
}

std::string sha256Hex(const std::string& text) {
    return crypto::hex(crypto::sha256(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

class InterfaceExchange : public ::testing::Test {
protected:
    void SetUp() override {
        L::select(AppLanguage::en);
        char pattern[] = "/tmp/tessavane-exchange-XXXXXX";
        home_ = ::mkdtemp(pattern);
        fs::create_directories(home_ / ".config");
        fs::create_directories(home_ / "peer");
        downloads_ = home_ / "Stuff" / "Incoming";
        std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Stuff/Incoming\"\n";

        // A free display: Xvfb writes the one it took.
        startXvfb();
        bus_ = std::make_unique<testing::LiveProcess>(
            "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--print-address=1"},
            std::map<std::string, std::string>{});
        ASSERT_TRUE(bus_->waitForOutput([](const std::string& o) { return o.find('\n') != std::string::npos; }, 10s));
        const std::string busAddress = bus_->out().substr(0, bus_->out().find('\n'));

        key_ = crypto::randomBytes(32);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home_ / ".state").c_str(), 1);
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("PULSE_SERVER", pulse_.address().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
    }

    void TearDown() override {
        if (program_) EXPECT_TRUE(program_->interrupt(15s)) << "the program did not end on SIGTERM";
        program_.reset();
        peer_.reset();
        bus_.reset();
        // The xclip helpers still serving a selection end with the X server.
        if (xvfb_ > 0) {
            ::kill(xvfb_, SIGTERM);
            ::waitpid(xvfb_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(home_, ignored);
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

    // The peer offers `extra` once the program is heard from.
    void startPeer(std::vector<std::string> extra) {
        std::vector<std::string> arguments{"receiver", "--key", crypto::base64Encode(key_), "--port", "0",
                                           "--bulk-dir", (home_ / "peer").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        peer_ = std::make_unique<PeerProcess>(TESSAVANE_TEST_PEER, arguments);
        auto line = peer_->waitForLine("receiver listening on 127.0.0.1 port ", 10s);
        ASSERT_TRUE(line) << "the peer did not start";
        port_ = std::stoi(line->substr(line->rfind(' ') + 1));
    }

    void startProgram() {
        const fs::path config = home_ / ".config" / "tessavane" / "config.json";
        fs::create_directories(config.parent_path());
        std::ofstream(config) << "{\"target\": \"127.0.0.1:" << port_ << "\", \"psk\": \""
                              << crypto::base64Encode(key_) << "\", \"clipboard\": true, \"language\": \"en\"}\n";
        program_ = std::make_unique<PeerProcess>(TESSAVANE_BINARY, std::vector<std::string>{"--config", config.string()});
        ASSERT_TRUE(program_->waitForLine("tessavane: interface up", 20s)) << output();
        ASSERT_TRUE(peer_->waitForLine("bulk: the computer is there", 20s)) << "the pipeline never came up\n" << output();
    }

    std::string output() const {
        std::string all;
        for (const auto& l : program_->lines()) all += l + "\n";
        return all;
    }

    // What another X client reads from the clipboard.
    std::string paste() { return shell("timeout 5 xclip -o -selection clipboard 2>/dev/null"); }
    // Another X client copies; xclip stays to serve it until someone else copies.
    void copy(const fs::path& file, const std::string& type = "UTF8_STRING") {
        int status = 0;
        shell("timeout 10 xclip -selection clipboard -t " + type + " -i '" + file.string() + "' >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
    }

    fs::path home_, downloads_;
    std::string display_;
    pid_t xvfb_ = -1;
    testing::PulseServer pulse_;
    std::unique_ptr<testing::LiveProcess> bus_;
    Bytes key_;
    int port_ = 0;
    std::unique_ptr<PeerProcess> peer_;
    std::unique_ptr<PeerProcess> program_;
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
    // A red and a blue pixel.
    const std::string png("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x02\x00\x00\x00\x7b\x40\xe8\xdd\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\x00\x04\xff\x01\x07\x00\x01\xff\xe2\x23\x9e\x59\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82", 70);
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
