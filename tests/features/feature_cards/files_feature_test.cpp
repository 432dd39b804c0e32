/*
 * Checks the files card against fakes. A Bench wires a FilesFeature to a fake host and runtime, a
 * BulkPeer that plays the other machine, temporary folders and a manual clock, and installs its
 * queue as the main queue for its lifetime. Each parameterised row prepares a Bench, refreshes the
 * feature, and compares the derived status and its button through expectRowAction. The plain tests
 * drive sends and arrivals through the peer and read failure(), sent(), arrivals() and the printed
 * lines. Work on other threads is awaited with waitUntil, which pumps the peer a tick at a time
 * against a real-time limit.
 */
#include "features/files/feature/files_feature.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <functional>
#include <sstream>
#include <thread>

#include "features/feature_cards/bulk_peer.h"
#include "features/feature_cards/feature_fakes.h"
#include "features/feature_cards/status_rows.h"
#include "support/temp_folder.h"
#include "text/l.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::BulkPeer;
using testing::expectRowAction;
using testing::FakeHost;
using testing::FakeRuntime;
using testing::ManualClock;
using testing::RouteLog;
using testing::TempFolder;

// What the program prints while it lives.
class PrintedLines {
public:
    // Swaps std::cout's buffer for text_'s and keeps the old one; text_ is declared before old_,
    // so it already exists when old_'s initializer calls its rdbuf().
    PrintedLines() : old_(std::cout.rdbuf(text_.rdbuf())) {}
    // The old buffer is put back in the destructor body, before text_ is destroyed, so std::cout
    // never writes into a dead buffer.
    ~PrintedLines() { std::cout.rdbuf(old_); }
    std::string text() const { return text_.str(); }

private:
    std::stringstream text_;
    std::streambuf* old_;
};

// Truncates any existing file; a size of 0 leaves an empty file, which the empty-send case relies
// on.
void writeFile(const fs::path& path, std::size_t size, char fill = 'f') {
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

struct Bench {
    // This body runs after every member initializer, the feature's included, so the install comes
    // after the feature is built.
    Bench() { MainQueue::install(main); }
    ~Bench() {
        // The feature is dropped first, while the queue is still installed and the peer, folders
        // and fakes it refers to still exist; the other members then go in reverse declaration
        // order.
        feature.reset();
        MainQueue::install(nullptr);
    }

    std::shared_ptr<IoMainQueue> main = std::make_shared<IoMainQueue>();
    BulkPeer peer{main};
    TempFolder downloads, source, peerInbox;
    FakeHost host;
    // Built by an immediately invoked lambda so the runtime starts with the peer's local end as
    // its channel and a device name; the linkDown row clears that device to take the link down.
    std::shared_ptr<FakeRuntime> runtime = [this] {
        auto r = std::make_shared<FakeRuntime>();
        r->channel = peer.local;
        r->device = "TestMic";
        return r;
    }();
    ManualClock clock;
    RouteLog routes;
    std::vector<fs::path> announced;
    // Declared last so that host, runtime, routes, clock and downloads exist when it is built; the
    // inbox saves into downloads with fs::exists as its check, and every path passed to the last
    // callback is appended to announced.
    std::unique_ptr<FilesFeature> feature = std::make_unique<FilesFeature>(
        host, FeatureEnvironment{runtime, routes.routes(), clock.reader()},
        std::make_unique<FileInbox>(downloads.path(), [](const fs::path& p) { return fs::exists(p); }),
        [this](const fs::path& p) { announced.push_back(p); });

    // The checks, the hash and the inbox's moves run on other threads: the
    // wait is in real time (the machine may be busy), the link moving a tick
    // at a time meanwhile.
    template <class F>
    bool waitUntil(F done, std::chrono::milliseconds limit = 20s) {
        // The deadline uses the steady clock, not the bench's ManualClock, which only the feature
        // reads.
        const auto end = std::chrono::steady_clock::now() + limit;
        // Each round pumps the peer by one tick and stops as soon as the pump reports done;
        // otherwise it sleeps 2 ms and gives up once the limit, 20 s by default, has passed.
        while (!peer.pump(done, 1)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // Sends and waits until the offer went out or the send failed.
    void send(const fs::path& file) {
        // Counting offers first means only a new offer ends the wait; a failure, whether from this
        // send or left from an earlier one, ends it too, so callers read failure() to tell which
        // happened.
        const std::size_t offers = peer.offersToPeer();
        feature->send(file);
        // ASSERT_TRUE here returns from send alone, so a caller goes on after a timeout unless it
        // checks for a fatal failure.
        ASSERT_TRUE(waitUntil([&] { return peer.offersToPeer() > offers || feature->failure(); }))
            << "the send of " << file << " never finished";
    }
    // The PC sends a file of this name.
    void fromPeer(const std::string& name, std::size_t size = 3000) {
        // A present failure counts as one event. For example, with 2 announced and no failure,
        // before is 2, and the wait ends at a third announcement or at the first failure.
        const std::size_t before = announced.size() + (feature->failure() ? 1 : 0);
        // The remote end offers size bytes of 'p' as an opaque file under name, which may contain
        // path parts.
        peer.remote->offer(BulkKind::file, BulkFormat::opaque, Bytes(size, 'p'), name, bulkNow());
        ASSERT_TRUE(waitUntil([&] {
            // The move to the final name runs on the inbox's queue.
            return announced.size() + (feature->failure() ? 1 : 0) > before;
        })) << feature->failure().value_or("");
    }
};

// One row of the status table: setup prepares the bench; state through detail are what refresh
// must derive; actionKey, toggles and effect describe the button and what pressing it must change.
// An empty actionKey means no button.
struct Row {
    std::string name;
    std::function<void(Bench&)> setup;
    FeatureState state;
    Tone tone;
    std::function<std::string(Bench&)> headline;
    std::function<std::string(Bench&)> detail;
    std::optional<std::string> actionKey;
    bool toggles = false;
    std::function<void(Bench&)> effect;
};

// Wraps a text key so that L::t looks it up when the row is checked, not when the table is built.
std::function<std::string(Bench&)> key(std::string k) {
    return [k](Bench&) { return L::t(k); };
}

std::vector<Row> rows() {
    return {
        {"switchedOff", [](Bench& b) { b.host.config_.files = false; }, FeatureState::off, Tone::off,
         key("files.off.headline"), key("files.off.detail"), "files.action.turnOn", true,
         [](Bench& b) {
             // Pressing "turn on" must write files=true into the host's config and leave the
             // feature running.
             EXPECT_EQ(b.host.config().files, true);
             EXPECT_TRUE(b.feature->running());
         }},
        {"unconfigured", [](Bench& b) { b.host.config_.psk.clear(); }, FeatureState::error, Tone::bad,
         key("files.unconfigured.headline"), key("mic.unconfigured.detail"), "action.setUp", false,
         [](Bench& b) { EXPECT_EQ(b.routes.pairing, 1); }},
        {"linkDown", [](Bench& b) { b.runtime->device.reset(); }, FeatureState::waiting, Tone::warn,
         key("files.waiting.headline"), key("files.waiting.detail"), "action.checkLink", false,
         [](Bench& b) { EXPECT_EQ(b.host.linkChecks, 1); }},
        {"sending",
         [](Bench& b) {
             // Refreshes first so the feature sees the link before sending, and the peer is told
             // to receive into its own folder.
             b.feature->refresh();
             b.peer.receiveFiles(b.peerInbox.path());
             // The row expects this 8,000,000-byte file to be still in flight three ticks after
             // the offer, with at least one chunk done.
             writeFile(b.source / "report.pdf", 8'000'000);
             b.send(b.source / "report.pdf");
             // A predicate that never holds makes the pump run all three ticks.
             b.peer.pump([&] { return false; }, 3);
         },
         FeatureState::live, Tone::ok, [](Bench&) { return L::t("files.sending.headline", "report.pdf"); },
         [](Bench& b) {
             // flight() must hold a value here. The detail is chunksDone out of chunkCount as a
             // whole percent; for example, 12 of 120 chunks gives 10.
             const BulkProgress& p = b.feature->flight().value();
             EXPECT_GT(p.chunksDone, 0u);
             return L::percent(p.chunksDone * 100.0 / p.chunkCount, 0);
         },
         {}, false, {}},
        {"receiving",
         [](Bench& b) {
             b.feature->refresh();
             // The PC offers 5000 bytes. Pumping until the local end reports progress leaves the
             // receive just started, which the detail shows as 0 percent.
             b.peer.remote->offer(BulkKind::file, BulkFormat::opaque, Bytes(5000, 1), "movie.mkv", bulkNow());
             b.peer.pump([&] { return !b.peer.local->progress().empty(); }, 1);
         },
         FeatureState::live, Tone::ok, [](Bench&) { return L::t("files.receiving.headline", "movie.mkv"); },
         [](Bench&) { return L::percent(0, 0); }, {}, false, {}},
        {"readyNothingYet", [](Bench&) {}, FeatureState::live, Tone::ok, key("files.live.headline"),
         key("files.last.none"), {}, false, {}},
        {"readyAfterAnArrival",
         [](Bench& b) {
             b.feature->refresh();
             b.fromPeer("notes.txt");
             // After notes.txt has arrived, the clock moves 120 s on, so the detail must name it
             // with L::ago(120).
             b.clock.now += 120s;
         },
         FeatureState::live, Tone::ok, key("files.live.headline"),
         [](Bench&) { return L::t("files.last.line", "notes.txt", L::ago(120)); }, {}, false, {}},
    };
}

class FilesStatusTest : public ::testing::TestWithParam<Row> {};

// Each row gets a fresh Bench, and refresh follows setup so the status reflects it; no files row
// sets alert or wordOverride.
TEST_P(FilesStatusTest, DerivesTheRowAndItsAction) {
    const Row& row = GetParam();
    Bench b;
    row.setup(b);
    b.feature->refresh();
    const FeatureStatus& s = b.feature->status();
    EXPECT_EQ(s.state, row.state);
    EXPECT_EQ(s.tone, row.tone);
    EXPECT_EQ(s.headline, row.headline(b));
    EXPECT_EQ(s.detail, row.detail(b));
    EXPECT_FALSE(s.alert);
    EXPECT_FALSE(s.wordOverride);
    expectRowAction(s, row, b);
}

// The row's name becomes the test's name.
INSTANTIATE_TEST_SUITE_P(EveryRow, FilesStatusTest, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

// Kinds of things that cannot be sent, each with its own words, and never a hang.
TEST(FilesFeatureTest, WhatCannotBeSentSaysWhy) {
    Bench b;
    b.feature->refresh();
    const fs::path folder = b.source / "folder";
    fs::create_directory(folder);
    const fs::path fifo = b.source / "pipe";
    // A named pipe; /dev/null below is a character device, and the expected error for both is that
    // the file is not regular.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path dangling = b.source / "gone.txt";
    // The symlink points at a path that is never created, so opening it fails with ENOENT.
    fs::create_symlink(b.source / "nowhere", dangling);
    const fs::path empty = b.source / "empty.txt";
    writeFile(empty, 0);
    const fs::path huge = b.source / "huge.iso";
    { std::ofstream(huge).close(); }
    fs::resize_file(huge, FilesFeature::sendLimit + 1);  // sparse: takes no room

    // The expected texts use the same keys and arguments the feature must produce; the empty file
    // reuses BulkError::empty()'s own text.
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {folder, L::t("files.error.folder")},
        {fifo, L::t("files.error.notRegular", "pipe")},
        {"/dev/null", L::t("files.error.notRegular", "null")},
        {dangling, L::t("files.error.unreadable", "gone.txt", std::strerror(ENOENT))},
        {empty, BulkError::empty().what()},
        {huge, L::t("files.error.tooLarge", L::sizeLimit(FilesFeature::sendLimit))},
    };
    // All cases share one bench, one after another, and each failure must carry that case's words.
    for (const auto& [file, words] : cases) {
        SCOPED_TRACE(file.string());
        b.send(file);
        EXPECT_EQ(b.feature->failure(), words);
    }
    // No case may reach the peer as an offer.
    EXPECT_EQ(b.peer.offersToPeer(), 0u);
}

// Capabilities belong to each thread: this one and those it starts from now on
// read files as a plain user would, root or not, until this ends.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        // Reads this thread's capability sets into saved_; if that fails, nothing is lowered and
        // lowered() stays false.
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // Only the effective set of the first word changes. Both bits lie in the low 32
        // capabilities, and the permitted set is kept, so the destructor can raise them again.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutPermissionOverride() {
        // The saved sets are restored only when the lowering succeeded.
        if (lowered_) ::syscall(SYS_capset, &header_, saved_);
    }
    bool lowered() const { return lowered_; }

private:
    // Version 3 takes two data structs; pid 0 means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

TEST(FilesFeatureTest, AFileNobodyMayReadSaysSo) {
    WithoutPermissionOverride plainReader;
    // Without the lowering, a run as root would read the file anyway, so the test stops here and
    // reports errno.
    ASSERT_TRUE(plainReader.lowered()) << std::strerror(errno);
    Bench b;
    b.feature->refresh();
    const fs::path secret = b.source / "secret.txt";
    writeFile(secret, 10);
    // Mode 000. With the override bits dropped, opening the file fails with EACCES.
    fs::permissions(secret, fs::perms::none);
    b.send(secret);
    EXPECT_EQ(b.feature->failure(), L::t("files.error.unreadable", "secret.txt", std::strerror(EACCES)));
}

TEST(FilesFeatureTest, SendingWhileDownOrOffTouchesNothing) {
    Bench b;
    // With no device the link is down, and the send must fail with noLink at once, without
    // touching the file, which does not exist.
    b.runtime->device.reset();
    b.feature->refresh();
    b.feature->send(b.source / "does-not-matter");
    EXPECT_EQ(b.feature->failure(), L::t("files.error.noLink")) << "at once, without looking at the file";
    // Once switched off, a send after clearFailure must leave no failure at all.
    b.host.config_.files = false;
    b.feature->clearFailure();
    b.feature->send(b.source / "does-not-matter");
    EXPECT_FALSE(b.feature->failure());
}

TEST(FilesFeatureTest, DeliveredRefusedAndCutWhileSent) {
    Bench b;
    b.feature->refresh();
    b.peer.receiveFiles(b.peerInbox.path());
    writeFile(b.source / "match.dem", 5000);
    // Captures std::cout from here to the end of the test; all three lines are checked at the end.
    PrintedLines printed;
    b.send(b.source / "match.dem");
    ASSERT_TRUE(b.peer.pump([&] { return b.feature->sent() == 1; }, 2000));
    ASSERT_EQ(b.peer.deliveries.size(), 1u);
    EXPECT_EQ(b.peer.deliveries[0].description, "match.dem");

    // From here the peer turns down every offer until the flag is cleared.
    b.peer.refuseEverything = true;
    writeFile(b.source / "again.txt", 100);
    b.send(b.source / "again.txt");
    ASSERT_TRUE(b.peer.pump([&] { return b.feature->failure().has_value(); }, 2000));
    EXPECT_EQ(b.feature->failure(), L::t("files.error.refused", "again.txt"));
    b.peer.refuseEverything = false;

    // Cut short once offered: what is left cannot be read, and the words say why.
    const fs::path log = b.source / "game.log";
    writeFile(log, 4'000'000);
    b.send(log);
    // Shrinks the file right after its offer went out, so the promised bytes can no longer be
    // read.
    fs::resize_file(log, 10);
    ASSERT_TRUE(b.peer.pump([&] { return b.feature->failure().has_value(); }, 3000)) << "never a hang";
    EXPECT_EQ(b.feature->failure(), L::t("files.error.changed", "game.log"));
    const std::string out = printed.text();
    EXPECT_NE(out.find("tessavane: match.dem is on the other machine"), std::string::npos) << out;
    EXPECT_NE(out.find("tessavane: again.txt was turned down by the other machine"), std::string::npos) << out;
    EXPECT_NE(out.find("tessavane: game.log did not get across"), std::string::npos) << out;
}

TEST(FilesFeatureTest, ArrivalsAreSavedUnderSafeNamesNewestFirstAndAnnounced) {
    Bench b;
    b.feature->refresh();
    // A photo.png already in downloads makes the arrival take a numbered name.
    writeFile(b.downloads / "photo.png", 5);
    std::string out;
    {
        PrintedLines printed;
        // The path parts are dropped and the name collides, so the file must land as
        // downloads/photo (2).png.
        b.fromPeer("../../etc/photo.png");
        out = printed.text();
    }
    ASSERT_EQ(b.feature->arrivals().size(), 1u);
    const fs::path saved = b.downloads / "photo (2).png";
    EXPECT_EQ(b.feature->arrivals()[0].url, saved);
    // 3000 is fromPeer's default size.
    EXPECT_EQ(fs::file_size(saved), 3000u);
    EXPECT_EQ(b.announced, std::vector<fs::path>{saved});
    EXPECT_NE(out.find("tessavane: file saved to " + saved.string()), std::string::npos) << out;

    // Eight more arrivals, file2 to file9, make nine in all. arrivals must then be full at
    // maxArrivals, newest first, with the photo pushed out.
    for (int i = 2; i <= 9; ++i) b.fromPeer("file" + std::to_string(i) + ".bin", 100);
    ASSERT_EQ(b.feature->arrivals().size(), FilesFeature::maxArrivals);
    EXPECT_EQ(b.feature->arrivals().front().url.filename(), "file9.bin");
    EXPECT_EQ(b.feature->arrivals().back().url.filename(), "file2.bin") << "the ninth pushed the first out";
}

TEST(FilesFeatureTest, StartSweepsOldPartFilesOnly) {
    TempFolder downloads;
    // Writes a one-byte file and backdates its write time by old.
    auto age = [&](const std::string& name, std::chrono::minutes old) {
        writeFile(downloads / name, 1);
        fs::last_write_time(downloads / name, fs::file_time_type::clock::now() - old);
    };
    // Only the 120-minute .tessavane- part file must go; the 30-minute one and x.part, which lacks
    // the prefix, stay.
    age(".tessavane-1-A.part", std::chrono::minutes(120));
    age(".tessavane-2-B.part", std::chrono::minutes(30));
    age("x.part", std::chrono::minutes(120));
    auto main = std::make_shared<IoMainQueue>();
    MainQueue::install(main);
    {
        BulkPeer peer{main};
        FakeHost host;
        auto runtime = std::make_shared<FakeRuntime>();
        runtime->channel = peer.local;
        FilesFeature feature(host, FeatureEnvironment{runtime, {}, {}},
                             std::make_unique<FileInbox>(downloads.path(), [](const fs::path& p) { return fs::exists(p); }));
        feature.start();
        // An empty sync on the inbox's queue returns only after the work already queued there, the
        // sweep from start() included, has run.
        feature.inbox().queue().sync([] {});
    }
    // Uninstalled after the block, so the feature and peer are gone first.
    MainQueue::install(nullptr);
    EXPECT_FALSE(fs::exists(downloads / ".tessavane-1-A.part"));
    EXPECT_TRUE(fs::exists(downloads / ".tessavane-2-B.part"));
    EXPECT_TRUE(fs::exists(downloads / "x.part"));
}

}  // namespace
}  // namespace tessavane
