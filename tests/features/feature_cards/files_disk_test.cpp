// The files card where the disk is concerned: a file from the PC is in its
// place before the PC hears it arrived, and a file that cannot be kept (no
// room, no name) is a failure on both sides, said on the card and in the log.
// The full disks are real, small tmpfs mounts.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "features/feature_cards/bulk_peer.h"
#include "features/feature_cards/feature_fakes.h"
#include "features/files/feature/files_feature.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"
#include "text/l.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using testing::BulkPeer;
using testing::FakeHost;
using testing::FakeRuntime;
using testing::SmallDisk;
using testing::TempFolder;

// Runs once during static initialization, before any test body; the flag is kept only so that the
// call is made.
const bool privateMounts = testing::enterPrivateMounts();

// Redirects std::cout into a string buffer for its lifetime and restores the old buffer in the
// destructor, which runs before text_ is destroyed.
class PrintedLines {
public:
    PrintedLines() : old_(std::cout.rdbuf(text_.rdbuf())) {}
    ~PrintedLines() { std::cout.rdbuf(old_); }
    std::string text() const { return text_.str(); }

private:
    std::stringstream text_;
    std::streambuf* old_;
};

// Sorted so that listings can be compared with fixed expected vectors.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct Bench {
    // The name-exists check defaults to the real filesystem; a test can pass one that always
    // answers true to make every name taken.
    explicit Bench(const fs::path& downloads, FileInbox::Exists exists = [](const fs::path& p) { return fs::exists(p); })
        : downloads(downloads) {
        // Installed before the feature is built in the body, unlike the clipboard bench, where the
        // feature is built among the members.
        MainQueue::install(main);
        runtime->channel = peer.local;
        runtime->device = "TestMic";
        feature = std::make_unique<FilesFeature>(host, FeatureEnvironment{runtime, {}},
                                                 std::make_unique<FileInbox>(downloads, std::move(exists)));
        // One refresh, so the feature is running before any offer arrives.
        feature->refresh();
    }
    ~Bench() {
        feature.reset();
        MainQueue::install(nullptr);
    }
    std::optional<BulkResult> pcResult() {
        // Gives the most recent outcome of the peer's own offers, or nothing if none has finished.
        return peer.results.empty() ? std::nullopt : std::optional<BulkResult>(peer.results.back());
    }

    fs::path downloads;
    std::shared_ptr<IoMainQueue> main = std::make_shared<IoMainQueue>();
    BulkPeer peer{main};
    FakeHost host;
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    std::unique_ptr<FilesFeature> feature;
};

TEST(FilesDisk, AFileFromThePcIsInPlaceBeforeThePcHearsItArrived) {
    TempFolder downloads;
    Bench b(downloads.path());
    // The folder as it is when "done" leaves this computer.
    std::optional<std::vector<std::string>> atDone;
    b.peer.leavingLocal = [&](Wire::PacketType type, ByteView) {
        // Only the first bulkDone is recorded, and the listing is taken on the thread that sends
        // it, before the PC can see the packet.
        if (type == Wire::PacketType::bulkDone && !atDone) atDone = names(downloads.path());
    };
    // 2000 pump steps give a 300,000-byte transfer room to finish.
    b.peer.remote->offer(BulkKind::file, BulkFormat::opaque, Bytes(300'000, 'p'), ".bash_profile", bulkNow());
    ASSERT_TRUE(b.peer.pump([&] { return b.pcResult().has_value(); }, 2000));
    EXPECT_EQ(b.pcResult()->outcome, BulkOutcome::delivered);
    ASSERT_TRUE(atDone);
    // The leading dot is dropped from the saved name, and the file is already there when bulkDone
    // leaves.
    EXPECT_EQ(*atDone, std::vector<std::string>{"bash_profile"}) << "not in place when the PC was told";
    EXPECT_EQ(fs::file_size(downloads / "bash_profile"), 300'000u);
    ASSERT_TRUE(b.peer.pump([&] { return !b.feature->arrivals().empty(); }, 10));
    EXPECT_EQ(b.feature->arrivals()[0].url, downloads / "bash_profile");
}

TEST(FilesDisk, AFileWithoutAPlaceIsAFailureForThePcToo) {
    TempFolder downloads;
    // Because every candidate name counts as taken, the inbox has no place for the file and fails
    // with the no-room text.
    Bench b(downloads.path(), [](const fs::path&) { return true; });  // every name is taken
    PrintedLines printed;
    b.peer.remote->offer(BulkKind::file, BulkFormat::opaque, Bytes(5000, 'p'), "notes.txt", bulkNow());
    ASSERT_TRUE(b.peer.pump([&] { return b.pcResult().has_value() && b.feature->failure(); }, 2000));

    const std::string reason = bulkNotSavedText("notes.txt", L::t("files.error.noRoom"));
    // A file that cannot be kept is answered alreadyThere, the same answer as a refusal, not
    // delivered.
    EXPECT_EQ(b.pcResult()->outcome, BulkOutcome::alreadyThere) << "never delivered";
    EXPECT_EQ(b.pcResult()->reason, reason);
    EXPECT_EQ(b.feature->failure(), reason);
    EXPECT_TRUE(b.feature->arrivals().empty());
    // The folder must be empty afterwards, with no leftover part file.
    EXPECT_TRUE(names(downloads.path()).empty()) << "the part file stayed";
    EXPECT_NE(printed.text().find("tessavane: an arrived file could not be saved — " + reason), std::string::npos)
        << printed.text();
}

TEST(FilesDisk, AFileTooLargeForTheRoomLeftIsSaidAtOnceOnTheCardAndInTheLog) {
    std::string why;
    // A tmpfs of 2 MiB, far too small for the 20,000,000-byte offer below.
    auto disk = SmallDisk::mount(2 << 20, &why);
    ASSERT_TRUE(disk) << why;
    const fs::path downloads = disk->path() / "Downloads";
    Bench b(downloads);
    // Free space is read before the offer, so the expected text uses the same number the feature
    // saw.
    const std::uint64_t free = disk->free();
    PrintedLines printed;
    b.peer.remote->offer(BulkKind::file, BulkFormat::opaque, Bytes(20'000'000, 'p'), "match.dem", bulkNow());
    // Only five steps: the no-space answer must come at once, before the data is moved.
    ASSERT_TRUE(b.peer.pump([&] { return b.pcResult().has_value() && b.feature->failure(); }, 5));

    const std::string reason = bulkNoSpaceText("match.dem", 20'000'000, free);
    EXPECT_EQ(b.pcResult()->outcome, BulkOutcome::alreadyThere);
    EXPECT_EQ(b.pcResult()->reason, reason);
    EXPECT_EQ(b.feature->failure(), reason);
    EXPECT_NE(reason.find("match.dem"), std::string::npos);
    EXPECT_NE(reason.find(L::bytes(free)), std::string::npos) << reason;
    EXPECT_NE(printed.text().find("tessavane: an arrived file could not be saved — " + reason), std::string::npos)
        << printed.text();
    EXPECT_TRUE(names(downloads).empty());
}

// The other way: the PC's disk is full. The card says what the PC said.
TEST(FilesDisk, APcWithoutRoomTurnsTheFileDownAndSaysWhy) {
    std::string why;
    // This 1 MiB disk is the PC's folder, and the 3,000,000-byte file cannot fit on it.
    auto disk = SmallDisk::mount(1 << 20, &why);
    ASSERT_TRUE(disk) << why;
    TempFolder downloads, source;
    Bench b(downloads.path());
    b.peer.receiveFiles(disk->path());
    const std::uint64_t free = disk->free();
    std::ofstream(source / "replay.dem", std::ios::binary) << std::string(3'000'000, 'r');
    PrintedLines printed;
    b.feature->send(source / "replay.dem");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!b.feature->failure() && std::chrono::steady_clock::now() < until) b.peer.pump([] { return false; }, 1);

    const std::string reason = bulkNoSpaceText("replay.dem", 3'000'000, free);
    // The card wraps the PC's no-space text in the refusal message.
    EXPECT_EQ(b.feature->failure(), L::t("files.error.refusedBecause", "replay.dem", reason));
    EXPECT_NE(printed.text().find("tessavane: replay.dem was turned down by the other machine — " + reason),
              std::string::npos)
        << printed.text();
}

}  // namespace
}  // namespace tessavane
