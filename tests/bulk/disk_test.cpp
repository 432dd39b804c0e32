// What the receiving side does with the disk: a file is in its final place
// before the sender hears that it arrived, and a disk without room is said at
// once, to both sides. The full disk is a real, small tmpfs.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>

#include "bulk/bulk_channel.h"
#include "bulk/bulk_codec.h"
#include "channel_record.h"
#include "crypto/crypto.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"
#include "text/l.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using Wire::PacketType;
using testing::SmallDisk;
using testing::TempFolder;

// Called during static initialisation, so it runs once before any test body starts.
const bool privateMounts = testing::enterPrivateMounts();

Bytes pattern(std::size_t n) {
    Bytes out(n);
    // Byte i is (i * 131 + i / 1024) mod 256. The i / 1024 term makes each chunk differ from its
    // neighbour: byte 0 is 0, while byte 1024 is (134144 + 1) mod 256 = 1. A chunk stored at the
    // wrong index therefore changes the file.
    for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(i * 131 + i / 1024);
    return out;
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Sorted, so that a listing can be compared with an expected vector whatever order the
    // directory gives.
    std::sort(out.begin(), out.end());
    return out;
}

// One end of a link joined in memory to the other, on the test's clock.
struct End : testing::ChannelRecord {
    // Guards both out and sentTypes, since the channel's send callback and the test's pop and sent
    // can run on different threads.
    std::mutex outLock;
    std::deque<std::pair<PacketType, Bytes>> out;
    // Keeps every type ever sent, even after pop has taken the packet, so the count calls can
    // check afterwards what went out.
    std::vector<PacketType> sentTypes;
    std::shared_ptr<BulkChannel> channel;

    explicit End(std::atomic<double>& clock) {
        // Every packet the channel sends is copied into out, and its time comes from the link's
        // shared clock.
        channel = BulkChannel::create(
            [this](PacketType t, ByteView p) {
                std::lock_guard guard(outLock);
                out.emplace_back(t, Bytes(p.begin(), p.end()));
                sentTypes.push_back(t);
            },
            [&clock] { return clock.load(); });
        // Hands the channel to the ChannelRecord base, which fills the results, failures,
        // deliveries and notes that the tests read under the base's lock.
        watch(*channel);
    }
    std::optional<std::pair<PacketType, Bytes>> pop() {
        std::lock_guard guard(outLock);
        if (out.empty()) return std::nullopt;
        auto p = std::move(out.front());
        out.pop_front();
        return p;
    }
    int sent(PacketType type) {
        std::lock_guard guard(outLock);
        return int(std::count(sentTypes.begin(), sentTypes.end(), type));
    }
    std::vector<BulkResult> resultList() {
        std::lock_guard guard(lock);
        return results;
    }
    void receive(BulkKind kind, BulkStorage storage) { ChannelRecord::receive(*channel, kind, std::move(storage)); }
    std::vector<BulkIncomingFailure> failureList() {
        std::lock_guard guard(lock);
        return failures;
    }
};

struct Link {
    // Both ends share this one clock, so they always agree on the time.
    std::atomic<double> now{1000};
    End pc{now}, here{now};  // the PC sends, this computer receives

    // Each round passes at most one packet each way, both at the same instant, until neither end
    // has anything to send. An answer sent back in reply is queued and goes out in a later round.
    void pump() {
        // Caps the exchange at 100000 rounds, so a pair of ends that keep answering each other
        // fails the test instead of hanging it.
        for (int rounds = 0; rounds < 100000; ++rounds) {
            BulkChannel::drainVerification();
            auto toHere = pc.pop();
            auto toPc = here.pop();
            if (!toHere && !toPc) return;
            if (toHere) here.channel->handle(toHere->first, toHere->second, now);
            if (toPc) pc.channel->handle(toPc->first, toPc->second, now);
        }
        FAIL() << "packets never stopped";
    }
    // Runs the link in 20 ms steps until done() or `seconds` of link time.
    bool runUntil(const std::function<bool()>& done, double seconds) {
        const double end = now + seconds;
        // Runs the exchange before time moves at all, so packets queued by an offer are answered
        // at the moment of the offer.
        pump();
        while (!done() && now < end) {
            now = now + BulkChannel::tickInterval;
            pc.channel->tick(now);
            here.channel->tick(now);
            pump();
        }
        // Checks once more after the loop, so hitting the deadline reports whether the work got
        // done rather than just that time ran out.
        return done();
    }
    bool pcFinished() { return !pc.resultList().empty(); }
};

// Returns null after recording a failure, and the tests then return early.
std::unique_ptr<SmallDisk> smallDisk(std::uint64_t bytes) {
    std::string why;
    auto disk = SmallDisk::mount(bytes, &why);
    if (!disk) ADD_FAILURE() << "no small disk for the test: " << why;
    return disk;
}

TEST(BulkDisk, AFileIsInItsPlaceBeforeThePcHearsItArrived) {
    TempFolder inbox;
    Link link;
    // 700 KiB plus 3 bytes is 701 chunks, with a last chunk of 3 bytes.
    const Bytes object = pattern(700 * 1024 + 3);
    const fs::path final = inbox / "report.bin";
    // The place callback moves the part file to its final name and returns that path, which the
    // delivery should then report.
    link.here.receive(BulkKind::file, BulkStorage::file(inbox.path(), [&](const fs::path& part, const std::string& name) {
        fs::rename(part, inbox / name);
        return inbox / name;
    }));
    // What was on disk at the moment the PC heard "done".
    std::optional<Bytes> atDone;
    std::vector<std::string> folderAtDone;
    // Runs when the PC records its result, so anything it reads shows what was on disk at the
    // moment "done" arrived.
    link.pc.channel->observeFinished([&](const BulkResult& r) {
        if (r.outcome != BulkOutcome::delivered) return;
        atDone = readFile(final);
        folderAtDone = names(inbox.path());
    });
    link.pc.channel->offer(BulkKind::file, BulkFormat::opaque, object, "report.bin", link.now);
    ASSERT_TRUE(link.runUntil([&] { return link.pcFinished(); }, 30));
    ASSERT_EQ(link.pc.resultList()[0].outcome, BulkOutcome::delivered);
    ASSERT_TRUE(atDone);
    EXPECT_EQ(*atDone, object);
    EXPECT_EQ(folderAtDone, std::vector<std::string>{"report.bin"}) << "a part file was still there";
    ASSERT_EQ(link.here.deliveries.size(), 1u);
    EXPECT_EQ(link.here.deliveries[0].payload.url(), final) << "the delivery names the final place";
}

// A file that cannot be given its place is a failure the PC is told of, never "delivered".
TEST(BulkDisk, AFileThatCannotBePlacedIsAFailureOnBothSides) {
    TempFolder inbox;
    Link link;
    // Placing always throws, so every byte arrives but the file never gets its final name.
    link.here.receive(BulkKind::file, BulkStorage::file(inbox.path(), [](const fs::path&, const std::string&) -> fs::path {
        throw std::system_error(EACCES, std::generic_category(), "cannot move the file");
    }));
    link.pc.channel->offer(BulkKind::file, BulkFormat::opaque, pattern(5000), "notes.txt", link.now);
    ASSERT_TRUE(link.runUntil([&] { return link.pcFinished(); }, 30));

    const std::string reason = bulkNotSavedText("notes.txt", std::system_error(EACCES, std::generic_category(),
                                                                               "cannot move the file").what());
    const BulkResult result = link.pc.resultList()[0];
    // The PC records a refusal carrying the receiver's reason, not delivered. The receiver sends
    // no bulkDone at all.
    EXPECT_EQ(result.outcome, BulkOutcome::alreadyThere);
    EXPECT_EQ(result.reason, reason);
    EXPECT_EQ(link.here.sent(PacketType::bulkDone), 0);
    ASSERT_EQ(link.here.failureList().size(), 1u);
    EXPECT_EQ(link.here.failureList()[0].reason, reason);
    EXPECT_EQ(link.here.failureList()[0].description, "notes.txt");
    EXPECT_TRUE(link.here.deliveries.empty());
    EXPECT_EQ(inbox.entries(), 0u) << "the part file stayed";
}

TEST(BulkDisk, AnOfferLargerThanTheRoomIsRefusedAtOnceWithTheReason) {
    // 1 MiB of room cannot hold the 3 MiB object, so the refusal must come from the size in the
    // offer before any chunk is sent.
    auto disk = smallDisk(1 << 20);
    if (!disk) return;
    Link link;
    link.here.receive(BulkKind::file, BulkStorage::file(disk->path() / "Downloads"));
    const std::uint64_t free = disk->free();
    const Bytes object = pattern(3 << 20);
    link.pc.channel->offer(BulkKind::file, BulkFormat::opaque, object, "match.dem", link.now);
    // Passes no time, so only an answer sent straight back in reply to the offer can finish the
    // transfer.
    link.pump();  // one exchange, no time passing

    ASSERT_TRUE(link.pcFinished()) << "the offer was not answered at once";
    const BulkResult result = link.pc.resultList()[0];
    EXPECT_EQ(result.outcome, BulkOutcome::alreadyThere);
    // The reason names the file, its size and the room that was free. Both sizes must appear as
    // L::bytes formats them.
    const std::string reason = bulkNoSpaceText("match.dem", object.size(), free);
    EXPECT_EQ(result.reason, reason);
    EXPECT_NE(reason.find(L::bytes(object.size())), std::string::npos) << reason;
    EXPECT_NE(reason.find(L::bytes(free)), std::string::npos) << reason;
    EXPECT_EQ(link.pc.sent(PacketType::bulkChunk), 0);
    ASSERT_EQ(link.here.failureList().size(), 1u);
    EXPECT_EQ(link.here.failureList()[0].reason, reason);
    EXPECT_EQ(link.here.notes, std::vector<std::string>{"bulk: nowhere to put the object — " + reason});
    EXPECT_TRUE(names(disk->path() / "Downloads").empty());
}

// The disk fills while the file comes in: both sides end the transfer then,
// not the PC 15 s later for lack of acknowledgements, and no part file stays.
TEST(BulkDisk, ADiskThatFillsMidTransferEndsItOnBothSides) {
    // 8 MiB of room lets the 5 MiB transfer begin. The fill below then leaves just 1 MiB, and the
    // writes fail with ENOSPC.
    auto disk = smallDisk(8 << 20);
    if (!disk) return;
    Link link;
    link.here.receive(BulkKind::file, BulkStorage::file(disk->path()));
    const Bytes object = pattern(5 << 20);
    link.pc.channel->offer(BulkKind::file, BulkFormat::opaque, object, "replay.dem", link.now);
    ASSERT_TRUE(link.runUntil([&] {
        auto p = link.here.channel->progress();
        // Waits until more than 512 chunks, over half a MiB, have arrived, so the transfer is
        // under way before the disk fills.
        return !p.empty() && p[0].chunksDone > 512;
    }, 10));
    disk->fillLeaving(1 << 20);  // another program takes the room meanwhile
    const double filledAt = link.now;
    ASSERT_TRUE(link.runUntil([&] { return link.pcFinished(); }, 30)) << "the PC was not told";
    EXPECT_LT(link.now - filledAt, 2.0) << "the PC waited for the failure";

    const BulkResult result = link.pc.resultList()[0];
    EXPECT_EQ(result.outcome, BulkOutcome::alreadyThere);
    ASSERT_EQ(link.here.failureList().size(), 1u);
    const std::string reason = link.here.failureList()[0].reason;
    EXPECT_EQ(result.reason, reason);
    // Which file, its size and the room there is once its part file is gone.
    EXPECT_EQ(reason, bulkNoSpaceText("replay.dem", object.size(), disk->free()));
    EXPECT_EQ(names(disk->path()), std::vector<std::string>{"filler"}) << "the part file stayed";
    ASSERT_FALSE(link.here.notes.empty());
    EXPECT_EQ(link.here.notes[0], "bulk: the object could not be written to disk — " +
                                      std::system_error(ENOSPC, std::generic_category()).code().message());
    EXPECT_TRUE(link.here.channel->progress().empty());
    EXPECT_EQ(link.here.sent(PacketType::bulkDone), 0);

    // Chunks still on their way get the refusal again, not silence.
    const int refusals = link.here.sent(PacketType::bulkAck);
    link.now = link.now + 1;
    // Sends chunk 7, bytes 7168 to 8191 of the object, after the failure. It must get one more
    // refusal ack.
    link.here.channel->handle(PacketType::bulkChunk, BulkCodec::encodeChunk(result.transferID, 7, ByteView(object).subspan(7 * 1024, 1024)), link.now);
    EXPECT_EQ(link.here.sent(PacketType::bulkAck), refusals + 1);
    auto last = link.here.pop();
    while (auto next = link.here.pop()) last = next;
    ASSERT_TRUE(last);
    auto ack = BulkCodec::decodeAck(last->second);
    ASSERT_TRUE(ack);
    EXPECT_FALSE(ack->accepted);
    EXPECT_EQ(ack->reason, reason);
}

// Any other failed write (EIO, EFBIG) ends the transfer the same way, with the system's words.
TEST(BulkDisk, AWriteThatFailsOtherwiseEndsItOnBothSidesWithTheError) {
    TempFolder inbox;
    Link link;
    link.here.receive(BulkKind::file, BulkStorage::file(inbox.path()));
    // The file may grow to 1 MiB in this process: writes beyond fail with EFBIG.
    struct SizeLimit {
        rlimit old{};
        // SIGXFSZ is ignored, so writing past the limit makes the write fail with EFBIG instead of
        // killing the process. The old handler is restored afterwards.
        void (*oldHandler)(int);
        SizeLimit() {
            ::getrlimit(RLIMIT_FSIZE, &old);
            rlimit limit = old;
            // Lowers only the soft limit to 1 MiB, well under the 3 MiB object.
            limit.rlim_cur = 1 << 20;
            oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ~SizeLimit() {
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        }
    };
    // Held in an optional so that reset() lifts the limit before the checks below, while the
    // object is still in scope.
    std::optional<SizeLimit> limit(std::in_place);
    link.pc.channel->offer(BulkKind::file, BulkFormat::opaque, pattern(3 << 20), "capture.mkv", link.now);
    ASSERT_TRUE(link.runUntil([&] { return link.pcFinished(); }, 10)) << "the PC was not told";
    limit.reset();

    // The reason carries the system's text for EFBIG, written in the same form as a failed
    // placement.
    const std::string reason = bulkNotSavedText("capture.mkv", std::strerror(EFBIG));
    EXPECT_EQ(link.pc.resultList()[0].outcome, BulkOutcome::alreadyThere);
    EXPECT_EQ(link.pc.resultList()[0].reason, reason);
    ASSERT_EQ(link.here.failureList().size(), 1u);
    EXPECT_EQ(link.here.failureList()[0].reason, reason);
    EXPECT_EQ(inbox.entries(), 0u) << "the part file stayed";
}

}  // namespace
}  // namespace tessavane
