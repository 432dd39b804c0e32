/*
 * Runs the real peer program as a child receiver on a loopback port against a BridgeRuntime on a
 * fake sound system, and checks bulk transfers both ways. It covers files and clipboard content,
 * delivery to memory or to a folder, a restart in mid-transfer, a full disk, and options the peer
 * refuses. The fixture starts the peer first, reads its port from its output, then starts the
 * runtime with the same key; observers append deliveries and results under a mutex, and the tests
 * poll them with eventually while waiting for the peer's lines. TearDown stops the runtime before
 * interrupting the peer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "bulk/bulk_channel.h"
#include "core/runtime/bridge_runtime.h"
#include "crypto/crypto.h"
#include "peer_process.h"
#include "platform/fake_audio/fake_audio_system.h"
#include "support/eventually.h"
#include "support/small_disk.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PeerProcess;

// The full disk is a small tmpfs in a mount namespace of this process's own.
const bool privateMounts = testing::enterPrivateMounts();

using testing::eventually;

Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the file or truncates an existing one, then writes all bytes.
void writeAll(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The peer built with this test, unless TESSAVANE_TEST_PEER names another build of it (a sanitizer's, say).
std::string peerProgram() {
    // An unset or empty variable falls back to the path built in as TESSAVANE_TEST_PEER.
    const char* other = std::getenv("TESSAVANE_TEST_PEER");
    return other && *other ? other : TESSAVANE_TEST_PEER;
}

// Comparing digests keeps a failure message to two short hex strings instead of megabytes of
// bytes.
std::string hexOf(ByteView bytes) { return crypto::hex(crypto::sha256(bytes)); }

// This computer's side: a runtime on a fake sound system whose bulk channel
// records what arrives and how its own transfers end.
class PeerBulk : public ::testing::Test {
protected:
    void SetUp() override {
        // A random suffix keeps concurrent runs apart; the 32-byte key is later given to both
        // sides in base64.
        folder = fs::temp_directory_path() / ("peer_bulk_" + crypto::hex(crypto::randomBytes(6)));
        fs::create_directories(folder);
        key = crypto::randomBytes(32);
    }
    void TearDown() override {
        // The runtime is stopped and released before the peer is interrupted; an exit status other
        // than 0 fails the test and prints the peer's output.
        if (runtime) runtime->stop();
        runtime.reset();
        BulkChannel::drainVerification();
        // An interrupt ends the peer in order, whatever it was doing.
        if (peer) {
            EXPECT_EQ(peer->interrupt(10s), 0) << peerOutput();
        }
        peer.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Starts the peer with the key on a free loopback port, plus `extra`.
    void startPeer(std::vector<std::string> extra) {
        // Port 0 lets the peer pick a free port, which it prints.
        std::vector<std::string> arguments{"receiver", "--key", crypto::base64Encode(key), "--port", "0"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        peer = std::make_unique<PeerProcess>(peerProgram(), arguments);
        const auto listening = peer->waitForLine("receiver listening on 127.0.0.1 port ", 10s);
        ASSERT_TRUE(listening) << "the peer did not start";
        // The port is the last space-separated word of that line. A failed ASSERT in this void
        // helper only returns from the helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        port = std::stoi(listening->substr(listening->rfind(' ') + 1));
    }

    // Observers first, so that nothing the peer offers at the first hello is refused.
    void startRuntime(std::optional<fs::path> fileInbox = std::nullopt) {
        Config config;
        config.target = "127.0.0.1:" + std::to_string(port);
        config.psk = crypto::base64Encode(key);
        config.name = "peer bulk test";
        BridgeRuntime::Options options;
        options.audio = std::make_shared<platform::FakeAudioSystem>();
        runtime = BridgeRuntime::create(config, folder / "config.json", options);
        // One recorder serves both kinds; the lock lets the test read the vectors while callbacks
        // may append to them.
        const auto record = [this](const BulkDelivery& delivery) {
            std::lock_guard guard(lock);
            deliveries.push_back(delivery);
        };
        // Clipboard content is always held in memory; files go to fileInbox when one is given,
        // otherwise to memory.
        runtime->bulk()->observeDeliveries(BulkKind::clipboard, BulkStorage::memory(), record);
        runtime->bulk()->observeDeliveries(
            BulkKind::file, fileInbox ? BulkStorage::file(*fileInbox) : BulkStorage::memory(), record);
        runtime->bulk()->observeFinished([this](const BulkResult& result) {
            std::lock_guard guard(lock);
            results.push_back(result);
        });
        runtime->start();
    }

    std::optional<BulkResult> resultFor(std::uint32_t id) {
        // Returns a copy of the first match taken under the lock, so the caller holds no reference
        // into a vector that may grow.
        std::lock_guard guard(lock);
        for (const auto& r : results)
            if (r.transferID == id) return r;
        return std::nullopt;
    }
    std::optional<BulkDelivery> deliveryOf(BulkKind kind) {
        std::lock_guard guard(lock);
        for (const auto& d : deliveries)
            if (d.kind == kind) return d;
        return std::nullopt;
    }

    std::string peerOutput() const {
        std::string out;
        for (const auto& line : peer->lines()) out += line + "\n";
        return out;
    }

    fs::path folder;
    Bytes key;
    std::unique_ptr<PeerProcess> peer;
    int port = 0;
    std::shared_ptr<BridgeRuntime> runtime;
    std::mutex lock;
    std::vector<BulkDelivery> deliveries;
    std::vector<BulkResult> results;
};

TEST_F(PeerBulk, FileLandsInThePeersFolderAndItsTextComesBack) {
    // 3 << 20 is 3145728 bytes, the count expected in the peer's line; the peer saves under the
    // offer's description as the file name.
    const Bytes replay = crypto::randomBytes(3 << 20);
    const fs::path source = folder / "source.bin";
    writeAll(source, replay);
    const fs::path inbox = folder / "inbox";
    const std::string text = "gg, rematch? ✓";
    ASSERT_NO_FATAL_FAILURE(startPeer({"--bulk-dir", inbox.string(), "--send-text", text}));
    startRuntime();

    const auto id = runtime->bulk()->offer(BulkKind::file, BulkFormat::opaque, source, "match replay.bin", bulkNow());
    ASSERT_TRUE(eventually([&] { return resultFor(id).has_value(); }, 60s)) << peerOutput();
    EXPECT_EQ(resultFor(id)->outcome, BulkOutcome::delivered);

    const fs::path saved = inbox / "match replay.bin";
    const auto line = peer->waitForLine("bulk received", 10s);
    ASSERT_TRUE(line) << peerOutput();
    EXPECT_NE(line->find("3145728 bytes, sha256 " + hexOf(replay) + ", saved to " + saved.string()), std::string::npos)
        << *line;
    EXPECT_EQ(hexOf(readAll(saved)), hexOf(replay));
    // The part file was renamed, not copied: nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(inbox), fs::directory_iterator()), 1);
    // A zero wait only finds a line already printed, which shows the peer reported receiving
    // before the end.
    EXPECT_TRUE(peer->waitForLine("bulk receiving", 0s)) << peerOutput();

    ASSERT_TRUE(eventually([&] { return deliveryOf(BulkKind::clipboard).has_value(); }, 30s)) << peerOutput();
    const auto delivery = *deliveryOf(BulkKind::clipboard);
    EXPECT_EQ(delivery.format, BulkFormat::utf8Text);
    EXPECT_EQ(delivery.payload.data(), Bytes(text.begin(), text.end()));
    // The peer hears its own bulkDone and says so.
    const std::regex textDelivered("bulk result [0-9]+: delivered \\(clipboard .*\\)");
    EXPECT_TRUE(peer->waitForLine([&](const std::string& l) { return std::regex_match(l, textDelivered); }, 10s))
        << peerOutput();
}

TEST_F(PeerBulk, PeerHoldsInMemoryAndSendsAFile) {
    // (1 << 20) + 1 is 1048577 bytes, one byte past a mebibyte.
    const Bytes replay = crypto::randomBytes((1 << 20) + 1);
    const fs::path peerFile = folder / "settings backup.zip";
    writeAll(peerFile, replay);
    const Bytes screenshot = crypto::randomBytes(200'000);
    const fs::path macInbox = folder / "downloads";
    fs::create_directories(macInbox);
    ASSERT_NO_FATAL_FAILURE(startPeer({"--send-file", peerFile.string()}));
    startRuntime(macInbox);

    const auto id = runtime->bulk()->offer(BulkKind::clipboard, BulkFormat::png, screenshot, "image", bulkNow());
    ASSERT_TRUE(eventually([&] { return resultFor(id).has_value(); }, 60s)) << peerOutput();
    EXPECT_EQ(resultFor(id)->outcome, BulkOutcome::delivered);
    const auto line = peer->waitForLine("bulk received " + std::to_string(id) + ":", 10s);
    ASSERT_TRUE(line) << peerOutput();
    // The peer holds clipboard content in memory and reports its kind, size and digest, not a
    // path.
    EXPECT_EQ(*line, "bulk received " + std::to_string(id) + ": clipboard image, 200000 bytes, sha256 " +
                         hexOf(screenshot));

    ASSERT_TRUE(eventually([&] { return deliveryOf(BulkKind::file).has_value(); }, 60s)) << peerOutput();
    const auto delivery = *deliveryOf(BulkKind::file);
    EXPECT_EQ(delivery.description, "settings backup.zip");
    ASSERT_TRUE(delivery.payload.isFile());
    EXPECT_EQ(delivery.payload.url().parent_path(), macInbox);
    EXPECT_EQ(hexOf(readAll(delivery.payload.url())), hexOf(replay));
    EXPECT_TRUE(peer->waitForLine("delivered (file \"settings backup.zip\")", 10s)) << peerOutput();
}

TEST_F(PeerBulk, PeerStartsItsFileOverWhenTheComputerRestartsTheLink) {
    // 8 << 20 bytes is large enough that the transfer is still under way when the peer says it is
    // sending.
    const Bytes replay = crypto::randomBytes(8 << 20);
    const fs::path peerFile = folder / "replay.bin";
    writeAll(peerFile, replay);
    const fs::path macInbox = folder / "downloads";
    fs::create_directories(macInbox);
    ASSERT_NO_FATAL_FAILURE(startPeer({"--send-file", peerFile.string()}));
    startRuntime(macInbox);

    ASSERT_TRUE(peer->waitForLine("bulk sending", 30s)) << peerOutput();
    // The stop drops the half-received object here; the new link's session tells the peer to offer it again.
    runtime->stop();
    // A file already delivered would leave the restart proving nothing.
    ASSERT_FALSE(deliveryOf(BulkKind::file)) << "the restart came too late to test anything";
    runtime->start();

    ASSERT_TRUE(eventually([&] { return deliveryOf(BulkKind::file).has_value(); }, 30s)) << peerOutput();
    const auto delivery = *deliveryOf(BulkKind::file);
    EXPECT_EQ(hexOf(readAll(delivery.payload.url())), hexOf(replay));
    // One entry, the finished file, means the part file of the dropped transfer was removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(macInbox), fs::directory_iterator()), 1)
        << "the dropped part file is gone";
    EXPECT_TRUE(peer->waitForLine("delivered (file \"replay.bin\")", 10s)) << peerOutput();
}

// This computer's disk has no room for the PC's file: the PC hears so at once, with the words why.
TEST_F(PeerBulk, PeerHearsWhyItsFileFoundNoRoom) {
    std::string why;
    // A 1 MiB tmpfs; without working private mounts it is null and why holds the reason.
    auto disk = testing::SmallDisk::mount(1 << 20, &why);
    ASSERT_TRUE(disk) << why;
    const fs::path peerFile = folder / "big replay.dem";
    writeAll(peerFile, crypto::randomBytes(3 << 20));
    // Free space is read before anything runs, as the number the runtime's reason must quote.
    const std::uint64_t free = disk->free();
    ASSERT_NO_FATAL_FAILURE(startPeer({"--send-file", peerFile.string()}));
    startRuntime(disk->path());

    // The expected words come from bulkNoSpaceText with the name, the 3145728-byte size and that
    // free space.
    const std::string reason = bulkNoSpaceText("big replay.dem", 3 << 20, free);
    EXPECT_TRUE(peer->waitForLine("alreadyThere (file \"big replay.dem\") — " + reason, 30s)) << peerOutput();
    EXPECT_FALSE(deliveryOf(BulkKind::file));
    // The refused file left nothing behind on the small disk, not even a part file.
    EXPECT_TRUE(fs::is_empty(disk->path()));
}

// Each refused option must end the peer with status 1 and a line with the program's prefix giving
// the reason.
TEST(PeerBulkOptions, UnusableOptionsEndThePeerWithAReason) {
    const fs::path folder = fs::temp_directory_path() / ("peer_bulk_options_" + crypto::hex(crypto::randomBytes(6)));
    fs::create_directories(folder);
    writeAll(folder / "empty", {});
    writeAll(folder / "plain", {1, 2, 3});
    writeAll(folder / "huge", {});
    // Resizing makes a sparse file one byte past 64 MiB, so the size limit is crossed without
    // writing 64 MiB.
    fs::resize_file(folder / "huge", 64 * 1024 * 1024 + 1);  // sparse
    struct Case {
        std::vector<std::string> options;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--send-file", (folder / "missing").string()}, "--send-file cannot be read"},
        {{"--send-file", folder.string()}, "--send-file cannot be read"},
        {{"--send-file", (folder / "empty").string()}, "--send-file must hold 1 byte to 4 GiB"},
        {{"--send-text", ""}, "--send-text must not be empty"},
        {{"--send-image", (folder / "missing").string()}, "--send-image must be a readable file of 1 byte to 64 MiB"},
        {{"--send-image", folder.string()}, "--send-image must be a readable file of 1 byte to 64 MiB"},
        {{"--send-image", (folder / "empty").string()}, "--send-image must be a readable file of 1 byte to 64 MiB"},
        {{"--send-image", (folder / "huge").string()}, "--send-image must be a readable file of 1 byte to 64 MiB"},
        {{"--bulk-dir", (folder / "plain").string()}, "--bulk-dir is not a folder that can be written"},
        {{"--bulk-dir", (folder / "plain" / "below").string()}, "--bulk-dir is not a folder that can be written"},
    };
    const std::string key = crypto::base64Encode(crypto::randomBytes(32));
    for (const auto& c : cases) {
        // Labels each failure with the option and its value.
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::vector<std::string> arguments{"receiver", "--key", key, "--port", "0"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        PeerProcess peer(peerProgram(), arguments);
        // The exit is awaited first; the shorter wait for the line then only reads output already
        // printed.
        EXPECT_EQ(peer.waitForExit(10s), 1);
        EXPECT_TRUE(peer.waitForLine("tessavane-test-peer: " + c.says, 1s));
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace tessavane
