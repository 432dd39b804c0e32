/*
 * Gives each test a throwaway home folder, a private session bus and the sound server's address
 * through environment variables, then starts the test peer and the real program as processes.
 * startPeer() must run before startProgram(), because the program's configuration names the port
 * the peer reports and the key both share. The derived fixture supplies copyFile() and paste() for
 * its own desktop, and copy(), expectPastedHere() and expectCopiesHereReachThePc() drive them.
 * TearDown() ends the program, then the peer and the bus, and deletes the home folder.
 */
#include "features/feature_process/program_with_peer.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "crypto/crypto.h"
#include "text/l.h"

namespace tessavane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void ProgramWithPeer::SetUp() {
    L::select(AppLanguage::en);
    // mkdtemp replaces the six X's in place, so afterwards the array holds the path of the folder
    // it created.
    char pattern[] = "/tmp/tessavane-exchange-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    fs::create_directories(home_ / ".config");
    fs::create_directories(home_ / "peer");
    // downloads_ must match the folder this user-dirs.dirs line names, because the file test looks
    // there for what arrives.
    downloads_ = home_ / "Stuff" / "Incoming";
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Stuff/Incoming\"\n";

    bus_ = std::make_unique<LiveProcess>("/usr/bin/dbus-daemon",
                                         std::vector<std::string>{"--session", "--nofork", "--print-address=1"},
                                         std::map<std::string, std::string>{});
    // With --print-address=1 the bus writes its address as the first line of output; waiting for
    // the newline makes sure the whole address has been read.
    ASSERT_TRUE(bus_->waitForOutput([](const std::string& o) { return o.find('\n') != std::string::npos; }, 10s));
    const std::string busAddress = bus_->out().substr(0, bus_->out().find('\n'));

    // A fresh 32-byte key for each test, handed base64-encoded to both the peer and the program's
    // configuration so the two sides share it.
    key_ = crypto::randomBytes(32);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home_ / ".state").c_str(), 1);
    ::setenv("PULSE_SERVER", pulse_.address().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
}

void ProgramWithPeer::TearDown() {
    if (program_) {
        // The program is ended first, and failing to exit within 15 s counts as a test failure.
        EXPECT_TRUE(program_->interrupt(15s)) << "the program did not end on SIGTERM";
    }
    program_.reset();
    peer_.reset();
    bus_.reset();
    std::error_code ignored;
    // The error_code overload keeps a failed delete from throwing out of TearDown.
    fs::remove_all(home_, ignored);
}

void ProgramWithPeer::startPeer(std::vector<std::string> extra) {
    std::vector<std::string> arguments{"receiver", "--key", crypto::base64Encode(key_), "--port", "0",
                                       "--bulk-dir", (home_ / "peer").string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    peer_ = std::make_unique<PeerProcess>(TESSAVANE_TEST_PEER, arguments);
    auto line = peer_->waitForLine("receiver listening on 127.0.0.1 port ", 10s);
    ASSERT_TRUE(line) << "the peer did not start";
    port_ = std::stoi(line->substr(line->rfind(' ') + 1));
}

void ProgramWithPeer::startProgram(const std::string& extraConfig) {
    const fs::path config = home_ / ".config" / "tessavane" / "config.json";
    fs::create_directories(config.parent_path());
    // With port_ 40123 and extraConfig ", \"microphone\": false", the object ends …"language":
    // "en", "microphone": false}.
    std::ofstream(config) << "{\"target\": \"127.0.0.1:" << port_ << "\", \"psk\": \"" << crypto::base64Encode(key_)
                          << "\", \"clipboard\": true, \"language\": \"en\"" << extraConfig << "}\n";
    program_ = std::make_unique<PeerProcess>(TESSAVANE_BINARY, std::vector<std::string>{"--config", config.string()});
    ASSERT_TRUE(program_->waitForLine("tessavane: interface up", 20s)) << output();
    // Both waits matter: the program printing "interface up" does not yet mean the peer has heard
    // from it.
    ASSERT_TRUE(peer_->waitForLine("bulk: the computer is there", 20s)) << "the pipeline never came up\n" << output();
}

std::string ProgramWithPeer::output() const {
    std::string all;
    for (const auto& l : program_->lines()) all += l + "\n";
    return all;
}

void ProgramWithPeer::copy(const std::string& bytes, BulkFormat format) {
    // Each copy goes to a new numbered file (copied-1, copied-2, …), so no copy overwrites the
    // file an earlier one wrote.
    const fs::path file = home_ / ("copied-" + std::to_string(++copies_));
    std::ofstream(file, std::ios::binary) << bytes;
    copyFile(file, format);
}

void ProgramWithPeer::expectPastedHere(const std::string& bytes, BulkFormat format) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    std::string pasted;
    // The text arrives asynchronously, so this pastes every 100 ms for up to 15 s; the last paste
    // is kept so a failure shows what was actually seen.
    while ((pasted = paste(format)) != bytes && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(pasted, bytes) << output();
}

void ProgramWithPeer::expectCopiesHereReachThePc(const std::string& fromPc) {
    // Offered at once on the copy's announcement, not on a later poll: the
    // clipboard feature's and the system clipboards' own tests hold that; here
    // a loaded machine may take its time.
    const std::string local = "copied here at " + std::to_string(::getpid());
    copy(local, BulkFormat::utf8Text);
    if (HasFatalFailure()) return;
    // For "copied here at 1234" (19 bytes), the peer must print "clipboard text, 19 bytes, sha256
    // " followed by the hex digest.
    const std::string wanted = "clipboard text, " + std::to_string(local.size()) + " bytes, sha256 " + sha256Hex(local);
    ASSERT_TRUE(peer_->waitForLine(wanted, 20s)) << output();

    const std::string png = twoPixelPng();
    copy(png, BulkFormat::png);
    EXPECT_TRUE(peer_->waitForLine("clipboard image, " + std::to_string(png.size()) + " bytes, sha256 " + sha256Hex(png), 10s))
        << output();

    // No peer line may carry the digest of what came from the PC; such a line would mean the
    // pasted text was sent back.
    for (const auto& line : peer_->lines())
        EXPECT_EQ(line.find(sha256Hex(fromPc)), std::string::npos) << "echoed back: " << line;

    // More than the clipboard carries: the card says so.
    copy(std::string(kBulkClipboardLimit + 1, 'a'), BulkFormat::utf8Text);
    EXPECT_TRUE(program_->waitForLine("clipboard=error «" + L::t("clip.failed.headline") + "»", 20s)) << output();
}

std::string shell(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose returns the command's wait status, so zero means the command exited with 0.
    const int s = ::pclose(pipe);
    if (status) *status = s;
    return out;
}

std::string sha256Hex(const std::string& bytes) {
    return crypto::hex(crypto::sha256(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

std::string twoPixelPng() {
    // The length is given explicitly because the bytes contain NULs, which would end a plain C
    // string early.
    return std::string(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x02\x00"
        "\x00\x00\x7b\x40\xe8\xdd\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\x00\x04\xff\x01\x07\x00\x01\xff"
        "\xe2\x23\x9e\x59\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        70);
}

}  // namespace tessavane::testing
