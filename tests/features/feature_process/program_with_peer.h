#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bulk/bulk_types.h"
#include "common/bytes.h"
#include "platform/linux/pulse/pulse_server.h"
#include "support/live_process.h"
#include "tools/peer_bulk/peer_process.h"

namespace tessavane::testing {

// The real program in interface mode and the test peer on loopback, both as
// processes, with a home folder, sound server and session bus of their own.
// The display comes from the derived fixture, which sets it up before
// startProgram().
class ProgramWithPeer : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The peer offers what `extra` asks for once the program is heard from.
    void startPeer(std::vector<std::string> extra);
    // Paired with the peer, clipboard on; up once the peer hears it. `extraConfig`
    // goes at the end of the configuration's object (", \"key\": value, …").
    void startProgram(const std::string& extraConfig = "");
    // What the program printed so far.
    std::string output() const;

    // Another program on this desktop copies these bytes as text or as a PNG.
    void copy(const std::string& bytes, BulkFormat format);
    virtual void copyFile(const std::filesystem::path& file, BulkFormat format) = 0;
    // What another program on this desktop pastes, as text or as a PNG.
    virtual std::string paste(BulkFormat format) = 0;

    // What the PC sent comes up on this desktop's clipboard.
    void expectPastedHere(const std::string& bytes, BulkFormat format);
    // A text copied here reaches the PC within a second, a PNG too; `fromPc`,
    // which came from there, is never sent back; 64 MiB + 1 is refused on the card.
    void expectCopiesHereReachThePc(const std::string& fromPc);

    std::filesystem::path home_, downloads_;
    PulseServer pulse_;
    std::unique_ptr<LiveProcess> bus_;
    Bytes key_;
    int port_ = 0;
    std::unique_ptr<PeerProcess> peer_;
    std::unique_ptr<PeerProcess> program_;

private:
    int copies_ = 0;
};

// Runs a command through the shell; its standard output.
std::string shell(const std::string& command, int* status = nullptr);
std::string sha256Hex(const std::string& bytes);
// A PNG of a red and a blue pixel.
std::string twoPixelPng();

}  // namespace tessavane::testing
