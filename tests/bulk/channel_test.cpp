/*
 * Tests BulkChannel's transfer protocol: offers, acknowledgements that list missing chunks,
 * 1024-byte chunks, done messages, and the sender's pacing and give-up timers. Pair joins two
 * channels in memory on a simulated clock advanced in 1/64 s steps. Each step ticks both channels,
 * and pump then carries queued packets across until both outboxes are empty, first waiting for
 * background hash verification unless told not to. Each Side records what its channel notes,
 * finishes and delivers through ChannelRecord, and its Outbox logs everything sent and can drop or
 * alter packets through a filter. Several tests instead feed hand-made packets straight into one
 * channel's handle, to check exact acknowledgements, refusals and timers.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <numeric>
#include <random>

#include "bulk/bulk_channel.h"
#include "bulk/bulk_codec.h"
#include "channel_record.h"
#include "crypto/crypto.h"
#include "support/temp_folder.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using Wire::PacketType;

// One sent packet, with its payload copied out of the view the channel passed.
struct Packet {
    PacketType type;
    Bytes payload;
};

// What one side sent, and a filter that decides what reaches the other side.
struct Outbox {
    std::mutex lock;
    std::deque<Packet> queue;
    std::vector<Packet> log;
    std::function<bool(Packet&)> filter;  // false drops; may alter the packet

    // Copies the payload, logs the packet and queues it. The log also keeps packets that the
    // filter later drops, so count and sent report what was sent, not what arrived.
    void push(PacketType type, ByteView payload) {
        std::lock_guard guard(lock);
        log.push_back({type, Bytes(payload.begin(), payload.end())});
        queue.push_back(log.back());
    }
    // Returns the oldest queued packet that the filter lets through, discarding rejected ones on
    // the way, and nullopt once the queue is empty. The filter sees each packet once and may
    // change it before it is delivered.
    std::optional<Packet> pop() {
        std::lock_guard guard(lock);
        while (!queue.empty()) {
            Packet p = std::move(queue.front());
            queue.pop_front();
            if (!filter || filter(p)) return p;
        }
        return std::nullopt;
    }
    // Counted from the log, so dropped packets are included.
    int count(PacketType type) {
        std::lock_guard guard(lock);
        return int(std::count_if(log.begin(), log.end(), [&](auto& p) { return p.type == type; }));
    }
    std::vector<Packet> sent(PacketType type) {
        std::lock_guard guard(lock);
        std::vector<Packet> out;
        for (auto& p : log)
            if (p.type == type) out.push_back(p);
        return out;
    }
};

// One end of the link: its channel sends into out, reads the shared test clock, and reports into
// the inherited record. Deliveries are recorded only after receive registers a storage.
struct Side : testing::ChannelRecord {
    Outbox out;
    std::shared_ptr<BulkChannel> channel;

    explicit Side(std::atomic<double>& clock) {
        channel = BulkChannel::create([this](PacketType t, ByteView p) { out.push(t, p); },
                                      [&clock] { return clock.load(); });
        watch(*channel);
    }
    void receive(BulkKind kind, BulkStorage storage) { ChannelRecord::receive(*channel, kind, std::move(storage)); }
    // Returns a copy taken under the lock, because the channel may add notes from its own thread.
    std::vector<std::string> noteList() {
        std::lock_guard guard(lock);
        return notes;
    }
};

// Two channels joined in memory, on a clock of the test's own. Steps are
// 1/64 s, close to the runtime's 20 ms but exact in binary, so intervals
// measured on this clock do not drift.
struct Pair {
    static constexpr double tick = 1.0 / 64;
    // Both Sides hold a reference to this clock, so it must be declared before them.
    std::atomic<double> now{1024};
    Side a{now}, b{now};
    // When false, packets are still popped (and logged) but never handed over, as on a dead link.
    bool connected = true;
    // When true, each pump round first waits for queued hash verification, so deliveries and done
    // messages produced by it are sent in the same pump.
    bool waitForVerification = true;

    // Moves at most one packet each way per round until both outboxes are empty. Replies produced
    // by handle are queued and carried in later rounds. If traffic has not stopped after 100000
    // rounds, the test fails.
    void pump() {
        for (int rounds = 0; rounds < 100000; ++rounds) {
            if (waitForVerification) BulkChannel::drainVerification();
            auto toB = a.out.pop();
            auto toA = b.out.pop();
            if (!toB && !toA) return;
            if (toB && connected) b.channel->handle(toB->type, toB->payload, now);
            if (toA && connected) a.channel->handle(toA->type, toA->payload, now);
        }
        FAIL() << "packets never stopped";
    }
    void step(double dt = tick) {
        now = now + dt;
        a.channel->tick(now);
        b.channel->tick(now);
        pump();
    }
    // Runs until `done` or the time limit, whichever comes first.
    void runUntil(const std::function<bool()>& done, double seconds) {
        // The limit is in simulated seconds: 30 s is 1920 steps of 1/64 s.
        double end = now + seconds;
        pump();
        while (!done() && now < end) step();
    }
    bool resultsIn(Side& side, std::size_t n) {
        std::lock_guard guard(side.lock);
        return side.results.size() >= n;
    }
};

// Deterministic bytes from the seed, so a failing size can be reproduced.
Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& x : out) x = std::uint8_t(gen());
    return out;
}

using testing::TempFolder;

// An offer that matches object exactly: its size, its chunk count, its SHA-256 hash, opaque format
// and description "thing".
BulkOffer makeOffer(std::uint32_t id, BulkKind kind, const Bytes& object) {
    return {id, kind, BulkFormat::opaque, std::uint32_t(object.size()), bulkChunkCount(object.size()),
            crypto::sha256(object), "thing"};
}

// Chunk index covers bytes index*1024 up to the next 1024 or the end of the object. For 4000
// bytes, chunk 3 is bytes 3072 to 3999, which is 928 bytes.
Bytes chunkPayload(std::uint32_t id, std::uint32_t index, const Bytes& object) {
    std::size_t from = std::size_t(index) * 1024, to = std::min(object.size(), from + 1024);
    return BulkCodec::encodeChunk(id, index, ByteView(object).subspan(from, to - from));
}

// The most recent ack the side sent, decoded, or nullopt if it sent none.
std::optional<BulkAck> lastAck(Outbox& out) {
    auto acks = out.sent(PacketType::bulkAck);
    if (acks.empty()) return std::nullopt;
    return BulkCodec::decodeAck(acks.back().payload);
}

// Runs f and returns the exception of type E it throws. If nothing is thrown, the test is marked
// failed and a logic_error ends it, since there is no E to return.
template <class E, class F>
E thrown(F f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    throw std::logic_error("nothing thrown");
}

TEST(BulkChannel, OfferLimits) {
    auto channel = BulkChannel::create();
    EXPECT_EQ(thrown<BulkError>([&] { channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes{}, "", 0); })
                  .code(),
              BulkError::Code::empty);
    // One byte over 67'108'864 is too large for the clipboard, and the error reports that limit. A
    // file of the same size is accepted.
    auto tooLarge = thrown<BulkError>(
        [&] { channel->offer(BulkKind::clipboard, BulkFormat::png, Bytes(67'108'865), "", 0); });
    EXPECT_EQ(tooLarge.code(), BulkError::Code::tooLarge);
    EXPECT_EQ(tooLarge.limit(), 67'108'864u);
    EXPECT_NO_THROW(channel->offer(BulkKind::file, BulkFormat::opaque, Bytes(67'108'865), "big", 0));

    TempFolder dir;
    fs::path empty = dir.path() / "empty";
    std::ofstream(empty).flush();
    EXPECT_EQ(thrown<BulkError>([&] { channel->offer(BulkKind::file, BulkFormat::opaque, empty, "", 0); }).code(),
              BulkError::Code::empty);
    // A missing file shows up as std::system_error rather than BulkError.
    EXPECT_THROW(channel->offer(BulkKind::file, BulkFormat::opaque, dir.path() / "missing", "", 0), std::system_error);
}

TEST(BulkChannel, TransferIDsAreNeverZeroAndDistinct) {
    auto channel = BulkChannel::create();
    std::uint32_t first = channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes{1}, "", 0);
    std::uint32_t second = channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes{2}, "", 0);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    // IDs count up by one, and after 0xFFFFFFFF the next ID is 1, so 0 is never used.
    EXPECT_TRUE(second == first + 1 || (first == 0xFFFFFFFFu && second == 1));
}

TEST(BulkChannel, TenUnansweredOffersEndWithNoAnswer) {
    Pair pair;
    // Nothing reaches b, so a's offer is never answered.
    pair.connected = false;
    double start = pair.now;
    pair.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes(10, 'x'), "hello", start);
    // The first offer goes out at once, at time 0 after start.
    std::vector<double> offerTimes{0};
    int seen = 1;
    while (!pair.resultsIn(pair.a, 1) && pair.now < start + 20) {
        pair.step();
        if (pair.a.out.count(PacketType::bulkOffer) > seen) {
            ++seen;
            offerTimes.push_back(pair.now - start);
        }
    }
    ASSERT_EQ(offerTimes.size(), 10u);
    // Offers repeat once a second: the i-th goes out at i seconds, within one step.
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(offerTimes[i], i, Pair::tick);
    ASSERT_EQ(pair.a.results.size(), 1u);
    EXPECT_EQ(pair.a.results[0].outcome, BulkOutcome::noAnswer);
    EXPECT_EQ(pair.a.results[0].description, "hello");
    // After the tenth offer at 9 s, a further second passes unanswered, so the transfer ends at 10
    // s.
    EXPECT_NEAR(pair.now - start, 10, Pair::tick);
    EXPECT_EQ(pair.a.noteList(), std::vector<std::string>{"bulk: ten offers went unanswered"});
    EXPECT_TRUE(pair.a.channel->progress().empty());
}

TEST(BulkChannel, SmallObjectsArriveWithTheirHash) {
    // Sizes of one byte, exactly one chunk, one byte into a second chunk, and 301 chunks.
    for (std::size_t size : {1, 1024, 1025, 300 * 1024 + 7}) {
        Pair pair;
        pair.b.receive(BulkKind::clipboard, BulkStorage::memory());
        Bytes object = randomBytes(size, unsigned(size));
        std::uint32_t id =
            pair.a.channel->offer(BulkKind::clipboard, BulkFormat::png, object, "picture.png", pair.now);
        pair.runUntil([&] { return pair.resultsIn(pair.a, 1); }, 30);
        ASSERT_EQ(pair.a.results.size(), 1u) << size;
        EXPECT_EQ(pair.a.results[0].outcome, BulkOutcome::delivered);
        EXPECT_EQ(pair.a.results[0].transferID, id);
        ASSERT_EQ(pair.b.deliveries.size(), 1u);
        const BulkDelivery& d = pair.b.deliveries[0];
        EXPECT_EQ(d.transferID, id);
        EXPECT_EQ(d.format, BulkFormat::png);
        EXPECT_EQ(d.description, "picture.png");
        EXPECT_EQ(d.hash, crypto::sha256(object));
        EXPECT_EQ(d.payload.data(), object);
        // Every chunk went out once: nothing was lost, so nothing was repeated.
        EXPECT_EQ(pair.a.out.count(PacketType::bulkChunk), int(bulkChunkCount(size))) << size;
        EXPECT_TRUE(pair.a.noteList().empty());
        EXPECT_TRUE(pair.b.noteList().empty());
    }
}

TEST(BulkChannel, FileArrivesAsTakenPartFileAndAbandonedOnesVanish) {
    TempFolder inbox, source;
    Bytes object = randomBytes(700 * 1024 + 3, 9);
    fs::path file = source.path() / "report.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(object.data()), std::streamsize(object.size()));

    Pair pair;
    pair.b.receive(BulkKind::file, BulkStorage::file(inbox.path()));
    pair.a.channel->offer(BulkKind::file, BulkFormat::opaque, file, "report.bin", pair.now);
    pair.runUntil([&] { return pair.resultsIn(pair.a, 1); }, 30);
    ASSERT_EQ(pair.b.deliveries.size(), 1u);
    const BulkPayload& payload = pair.b.deliveries[0].payload;
    // A file delivery is the part file itself, left in the inbox under a part-file name for the
    // observer to take.
    ASSERT_TRUE(payload.isFile());
    EXPECT_EQ(payload.url().parent_path(), inbox.path());
    EXPECT_TRUE(isBulkPartFileName(payload.url().filename().string()));
    std::ifstream in(payload.url(), std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), {}), object);
    // Removed so that the inbox is empty before the second transfer.
    fs::remove(payload.url());

    // Half-way through, the receiver is reset: its part file goes with it.
    pair.a.channel->offer(BulkKind::file, BulkFormat::opaque, file, "report.bin", pair.now);
    // Runs until the receiver holds more than 100 of the 701 chunks, so the part file exists but
    // is incomplete.
    pair.runUntil([&] {
        auto p = pair.b.channel->progress();
        return !p.empty() && p[0].chunksDone > 100;
    }, 30);
    // That single entry is the part file of the unfinished transfer.
    EXPECT_EQ(inbox.entries(), 1u);
    pair.b.channel->reset(BulkKind::file);
    EXPECT_EQ(inbox.entries(), 0u);
}

TEST(BulkChannel, OffersThatFailTheChecksGetNoReply) {
    Pair pair;
    TempFolder inbox;
    pair.b.receive(BulkKind::clipboard, BulkStorage::file(inbox.path()));
    Bytes object(3000, 'q');
    BulkOffer badCount = makeOffer(5, BulkKind::clipboard, object);
    // 3000 bytes need 3 chunks, so a count of 4 disagrees with the size.
    badCount.chunkCount = 4;
    BulkOffer zero = makeOffer(6, BulkKind::clipboard, object);
    zero.size = 0;
    zero.chunkCount = 0;
    BulkOffer hugeClip = makeOffer(7, BulkKind::clipboard, object);
    // One byte over the clipboard limit, with a chunk count that agrees with that size.
    hugeClip.size = 67'108'865;
    hugeClip.chunkCount = bulkChunkCount(hugeClip.size);
    for (const BulkOffer& offer : {badCount, zero, hugeClip})
        pair.b.channel->handle(PacketType::bulkOffer, BulkCodec::encode(offer), pair.now);
    // 47 bytes that the receiver does not accept as an offer.
    pair.b.channel->handle(PacketType::bulkOffer, Bytes(47), pair.now);
    // Offers that fail these checks get no ack, no note and no part file.
    EXPECT_TRUE(pair.b.out.log.empty());
    EXPECT_TRUE(pair.b.noteList().empty());
    EXPECT_EQ(inbox.entries(), 0u);
}

TEST(BulkChannel, RefusalsSayWhyAndEndTheSenderWithAlreadyThere) {
    struct Case {
        const char* note;
        std::function<void(Pair&)> setUp;
        std::size_t size;
    };
    TempFolder inbox;
    // Each case sets up b so that a's file offer is refused: no file receiver at all, a memory
    // receiver offered a file over the in-memory limit, and a receiver whose setOwns claims every
    // file is already there.
    std::vector<Case> cases = {
        {"bulk: nothing here is waiting for that, not pulling it", [](Pair&) {}, 10},
        {"bulk: the object is too large to hold in memory, not pulling it",
         [](Pair& p) { p.b.receive(BulkKind::file, BulkStorage::memory()); }, 67'108'865},
        {"bulk: the object is already here, not pulling it",
         [](Pair& p) {
             p.b.receive(BulkKind::file, BulkStorage::memory());
             p.b.channel->setOwns([](BulkKind kind, const BulkHash&) { return kind == BulkKind::file; });
         },
         10},
    };
    // A refusal is an ack with accepted false and nothing missing, and the sender ends the
    // transfer as alreadyThere.
    for (auto& c : cases) {
        Pair pair;
        c.setUp(pair);
        pair.a.channel->offer(BulkKind::file, BulkFormat::opaque, Bytes(c.size, 1), "f", pair.now);
        pair.runUntil([&] { return pair.resultsIn(pair.a, 1); }, 5);
        ASSERT_EQ(pair.a.results.size(), 1u) << c.note;
        EXPECT_EQ(pair.a.results[0].outcome, BulkOutcome::alreadyThere);
        EXPECT_EQ(pair.b.noteList(), std::vector<std::string>{c.note});
        auto ack = lastAck(pair.b.out);
        ASSERT_TRUE(ack);
        EXPECT_FALSE(ack->accepted);
        EXPECT_EQ(ack->firstMissing, 0u);
        EXPECT_TRUE(ack->missing.empty());
    }

    // The same large file is pulled when it is to be written to disk.
    Pair pair;
    // The same oversized file with file storage is accepted; the reset then drops the transfer so
    // nothing is left pending.
    pair.b.receive(BulkKind::file, BulkStorage::file(inbox.path()));
    Bytes big(67'108'865, 1);
    pair.b.channel->handle(PacketType::bulkOffer, BulkCodec::encode(makeOffer(9, BulkKind::file, big)), pair.now);
    auto ack = lastAck(pair.b.out);
    ASSERT_TRUE(ack);
    EXPECT_TRUE(ack->accepted);
    pair.b.channel->reset();
}

TEST(BulkChannel, NowhereToPutTheObjectIsARefusal) {
    Pair pair;
    // The offer is refused because no part file can be made under /proc, and the note carries
    // BulkError::noRoom's text.
    pair.b.receive(BulkKind::file, BulkStorage::file("/proc"));
    Bytes object(10, 1);
    pair.b.channel->handle(PacketType::bulkOffer, BulkCodec::encode(makeOffer(3, BulkKind::file, object)), pair.now);
    auto notes = pair.b.noteList();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "bulk: nowhere to put the object — " + std::string(BulkError::noRoom().what()));
    auto ack = lastAck(pair.b.out);
    ASSERT_TRUE(ack);
    EXPECT_FALSE(ack->accepted);
}

// Disk writes happen on a queue of their own. Here that queue is stuck on a
// write that failed (the file may grow no further), while the test holds the
// note about it: the receive path goes on taking chunks up to a bounded
// backlog and acknowledging them, and what it could not take is asked for
// again once the disk has caught up.
TEST(BulkChannel, ReceivePathDoesNotWaitForTheDisk) {
    TempFolder inbox;
    Pair pair;
    auto& rx = *pair.b.channel;
    pair.b.receive(BulkKind::file, BulkStorage::file(inbox.path()));
    pair.b.receive(BulkKind::clipboard, BulkStorage::memory());
    std::promise<std::thread::id> noted;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    std::string failure;
    // The first note is the disk failure: the handler records it and its thread, then blocks until
    // release is set. Later notes return at once.
    rx.setOnNote([&](const std::string& note) {
        if (!first.exchange(false)) return;
        failure = note;
        noted.set_value(std::this_thread::get_id());
        released.wait();
    });
    // Sets release on any exit, including a failed ASSERT, so the blocked note handler always
    // returns. done stops it from setting the promise a second time.
    struct Unstick {
        std::promise<void>& release;
        bool done = false;
        ~Unstick() {
            if (!done) release.set_value();
        }
    } unstick{release};

    // 2 MiB is 2048 chunks.
    Bytes file = randomBytes(2 << 20, 30);
    rx.handle(PacketType::bulkOffer, BulkCodec::encode(makeOffer(5, BulkKind::file, file)), pair.now);
    rlimit limit{}, old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    limit = old;
    // Files may not grow beyond 1 MiB. SIGXFSZ is ignored so that a write past the limit fails
    // with an error instead of killing the process.
    limit.rlim_cur = 1 << 20;
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Chunks 1024 to 1279 lie past 1 MiB, so writing them fails.
    for (std::uint32_t i = 1024; i < 1280; ++i) rx.handle(PacketType::bulkChunk, chunkPayload(5, i, file), pair.now);
    auto noteFrom = noted.get_future();
    bool stuck = noteFrom.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(stuck) << "the failed write was never reported";
    // The note came from another thread, not from a handle call on this one.
    EXPECT_NE(noteFrom.get(), std::this_thread::get_id());
    EXPECT_EQ(failure.rfind("bulk: the object could not be written to disk — ", 0), 0u) << failure;

    // 24 MiB is 24576 chunks, received into memory while the disk queue stays stuck.
    Bytes object = randomBytes(24 << 20, 31);
    const std::uint32_t count = bulkChunkCount(object.size());
    rx.handle(PacketType::bulkOffer, BulkCodec::encode(makeOffer(6, BulkKind::clipboard, object)), pair.now);
    for (std::uint32_t i = 0; i < count; ++i) rx.handle(PacketType::bulkChunk, chunkPayload(6, i, object), pair.now);
    auto progress = rx.progress();
    ASSERT_EQ(progress.size(), 1u);  // the transfer whose write failed is gone
    EXPECT_EQ(progress[0].transferID, 6u);
    // The chunks held stay within storageBacklogLimit bytes, yet more than half of them were
    // taken, so receiving went on without waiting for the disk.
    EXPECT_LE(std::int64_t(progress[0].chunksDone) * 1024, BulkChannel::storageBacklogLimit);
    EXPECT_GT(progress[0].chunksDone, count / 2);
    // A tick a second later sends an ack whose first missing chunk is the first one that was not
    // taken.
    rx.tick(pair.now + 1);
    auto ack = lastAck(pair.b.out);
    ASSERT_TRUE(ack);
    EXPECT_TRUE(ack->accepted);
    EXPECT_EQ(ack->firstMissing, progress[0].chunksDone);

    unstick.done = true;
    release.set_value();
    BulkChannel::drainVerification();
    // Once the disk queue is free, the remaining chunks are sent, and the object completes and is
    // delivered.
    for (std::uint32_t i = progress[0].chunksDone; i < count; ++i)
        rx.handle(PacketType::bulkChunk, chunkPayload(6, i, object), pair.now);
    BulkChannel::drainVerification();
    ASSERT_EQ(pair.b.deliveries.size(), 1u);
    EXPECT_EQ(pair.b.deliveries[0].payload.data(), object);
    // The failed file's part file is gone too: the inbox is empty or absent.
    EXPECT_FALSE(fs::exists(inbox.path()) && !fs::is_empty(inbox.path()));
}

TEST(BulkChannel, RepeatedOfferKeepsChunksAndBadChunksAreIgnored) {
    Pair pair;
    pair.b.receive(BulkKind::clipboard, BulkStorage::memory());
    Bytes object = randomBytes(4000, 3);  // four chunks, the last of 928 bytes
    auto& rx = *pair.b.channel;
    Bytes offer = BulkCodec::encode(makeOffer(11, BulkKind::clipboard, object));
    rx.handle(PacketType::bulkOffer, offer, pair.now);
    // The ack names chunk 0 as first missing and lists the others, 1 to 3.
    EXPECT_EQ(lastAck(pair.b.out), (BulkAck{11, true, 0, {1, 2, 3}}));

    rx.handle(PacketType::bulkChunk, chunkPayload(11, 0, object), pair.now);
    rx.handle(PacketType::bulkChunk, chunkPayload(11, 2, object), pair.now);
    Bytes shortChunk = chunkPayload(11, 1, object);
    shortChunk.pop_back();
    rx.handle(PacketType::bulkChunk, shortChunk, pair.now);            // wrong length
    Bytes longLast = BulkCodec::encodeChunk(11, 3, Bytes(1024, 0));
    rx.handle(PacketType::bulkChunk, longLast, pair.now);              // last chunk must be 928 bytes
    rx.handle(PacketType::bulkChunk, BulkCodec::encodeChunk(11, 4, Bytes(1, 0)), pair.now);  // beyond the end
    rx.handle(PacketType::bulkChunk, Bytes(7), pair.now);               // too short to read

    // A repeated offer keeps chunks 0 and 2. The first missing chunk is now 1, the only other one
    // missing is 3, and none of the bad chunks was counted.
    rx.handle(PacketType::bulkOffer, offer, pair.now);
    EXPECT_EQ(lastAck(pair.b.out), (BulkAck{11, true, 1, {3}}));
    auto progress = rx.progress();
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].direction, BulkDirection::incoming);
    EXPECT_EQ(progress[0].chunksDone, 2u);
    EXPECT_EQ(progress[0].chunkCount, 4u);

    // The same ID with another hash is a new object.
    BulkOffer other = makeOffer(11, BulkKind::clipboard, object);
    other.hash[0] ^= 1;
    rx.handle(PacketType::bulkOffer, BulkCodec::encode(other), pair.now);
    // The hash differs, so the chunks already held are dropped and all four are asked for again.
    EXPECT_EQ(lastAck(pair.b.out), (BulkAck{11, true, 0, {1, 2, 3}}));
}

TEST(BulkChannel, CompletedTransferIsAnsweredWithDoneForThirtySeconds) {
    Pair pair;
    pair.b.receive(BulkKind::clipboard, BulkStorage::memory());
    Bytes object = randomBytes(1500, 4);
    auto& rx = *pair.b.channel;
    Bytes offer = BulkCodec::encode(makeOffer(21, BulkKind::clipboard, object));
    rx.handle(PacketType::bulkOffer, offer, pair.now);
    rx.handle(PacketType::bulkChunk, chunkPayload(21, 0, object), pair.now);
    rx.handle(PacketType::bulkChunk, chunkPayload(21, 1, object), pair.now);
    BulkChannel::drainVerification();
    ASSERT_EQ(pair.b.deliveries.size(), 1u);
    // Delivering the object sends one done.
    EXPECT_EQ(pair.b.out.count(PacketType::bulkDone), 1);

    int acks = pair.b.out.count(PacketType::bulkAck);
    // 29 s later, still within the 30 s in which a finished transfer is remembered, a repeated
    // offer and a late chunk are each answered with done and no ack.
    pair.now = pair.now + 29;
    rx.handle(PacketType::bulkOffer, offer, pair.now);
    rx.handle(PacketType::bulkChunk, chunkPayload(21, 1, object), pair.now);
    EXPECT_EQ(pair.b.out.count(PacketType::bulkDone), 3);
    EXPECT_EQ(pair.b.out.count(PacketType::bulkAck), acks);
    // A finished transfer no longer appears in progress.
    EXPECT_TRUE(rx.progress().empty());

    pair.now = pair.now + 2;
    rx.tick(pair.now);  // forgets the finished transfer
    rx.handle(PacketType::bulkOffer, offer, pair.now);
    EXPECT_EQ(pair.b.out.count(PacketType::bulkDone), 3);
    // Once forgotten, the offer is pulled afresh: 1500 bytes is 2 chunks, so chunk 0 is first
    // missing and chunk 1 is listed.
    EXPECT_EQ(lastAck(pair.b.out), (BulkAck{21, true, 0, {1}}));
}

// Holds the verification thread in a delivery handler of a channel of its
// own until released (or destroyed), so objects completed meanwhile stay in
// verification.
class VerificationHold {
public:
    // The one-byte object is whole after its single chunk, so it goes straight to verification,
    // where its delivery handler waits on the shared future.
    VerificationHold() : channel_(BulkChannel::create()) {
        std::shared_future<void> released = release_.get_future().share();
        channel_->observeDeliveries(BulkKind::clipboard, BulkStorage::memory(),
                                    [released](const BulkDelivery&) { released.wait(); });
        Bytes one{1};
        channel_->handle(PacketType::bulkOffer, BulkCodec::encode(makeOffer(1, BulkKind::clipboard, one)), 0);
        channel_->handle(PacketType::bulkChunk, chunkPayload(1, 0, one), 0);
    }
    // Releasing in the destructor lets the blocked handler return before the channel is destroyed.
    ~VerificationHold() { release(); }
    void release() {
        // A promise's value may be set only once, so released_ turns repeated calls into no-ops.
        if (!released_) release_.set_value();
        released_ = true;
    }

private:
    std::promise<void> release_;
    bool released_ = false;
    std::shared_ptr<BulkChannel> channel_;
};

TEST(BulkChannel, LateCopyOfAnOfferDuringVerificationIsNotPulledAgain) {
    VerificationHold hold;

    Pair pair;
    pair.b.receive(BulkKind::clipboard, BulkStorage::memory());
    Bytes object = randomBytes(2000, 8);
    Bytes offer = BulkCodec::encode(makeOffer(41, BulkKind::clipboard, object));
    auto& rx = *pair.b.channel;
    rx.handle(PacketType::bulkOffer, offer, pair.now);
    rx.handle(PacketType::bulkChunk, chunkPayload(41, 0, object), pair.now);
    rx.handle(PacketType::bulkChunk, chunkPayload(41, 1, object), pair.now);
    // Both chunks are in, and the object now waits for verification behind the hold.
    const std::size_t sent = pair.b.out.log.size();
    rx.handle(PacketType::bulkOffer, offer, pair.now);
    rx.handle(PacketType::bulkChunk, chunkPayload(41, 1, object), pair.now);
    // While it is being verified, a repeated offer and a repeated last chunk get no reply at all,
    // neither an ack nor done.
    EXPECT_EQ(pair.b.out.log.size(), sent);
    ASSERT_EQ(rx.progress().size(), 1u);
    EXPECT_EQ(rx.progress()[0].chunksDone, 2u);

    hold.release();
    BulkChannel::drainVerification();
    EXPECT_EQ(pair.b.deliveries.size(), 1u);
    EXPECT_EQ(pair.b.out.count(PacketType::bulkDone), 1);
    rx.handle(PacketType::bulkOffer, offer, pair.now);
    // After delivery, the same offer is answered with done and is not delivered a second time.
    EXPECT_EQ(pair.b.out.count(PacketType::bulkDone), 2);
    EXPECT_EQ(pair.b.deliveries.size(), 1u);
}

// The receiver goes on acknowledging while it hashes, so a slow verification
// does not make the sender give up on an object that arrived.
TEST(BulkChannel, VerificationLongerThanTheStallLimitStillEndsDelivered) {
    Pair pair;
    // drainVerification would wait for the held thread, so pump must not call it until the hold is
    // released.
    pair.waitForVerification = false;
    pair.b.receive(BulkKind::clipboard, BulkStorage::memory());
    VerificationHold hold;
    Bytes object = randomBytes(5000, 9);
    pair.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, object, "t", pair.now);
    pair.runUntil([&] { return pair.resultsIn(pair.a, 1); }, 20);
    // 20 s pass without a result, beyond the 15 s stall limit: the receiver's acks keep the sender
    // waiting.
    EXPECT_FALSE(pair.resultsIn(pair.a, 1));
    ASSERT_EQ(pair.b.channel->progress().size(), 1u);
    auto ack = lastAck(pair.b.out);
    ASSERT_TRUE(ack);
    // 5000 bytes is 5 chunks. The ack reports all 5 received and none missing.
    EXPECT_EQ(*ack, (BulkAck{ack->transferID, true, 5, {}}));

    hold.release();
    pair.waitForVerification = true;
    pair.runUntil([&] { return pair.resultsIn(pair.a, 1); }, 1);
    ASSERT_EQ(pair.a.results.size(), 1u);
    EXPECT_EQ(pair.a.results[0].outcome, BulkOutcome::delivered);
    ASSERT_EQ(pair.b.deliveries.size(), 1u);
    EXPECT_EQ(pair.b.deliveries[0].payload.data(), object);
}

// A receiver that says nothing while it hashes: once the object was
// acknowledged whole, the sender allows for hashing it at 100 MiB/s.
TEST(BulkChannel, WholeObjectAcknowledgedBuysTimeForHashing) {
    TempFolder folder;
    // 256 MiB at 100 MiB/s takes 2.56 s to hash, the extra time expected when the whole object is
    // acknowledged.
    const std::uint64_t size = 256ull << 20;
    {
        std::ofstream(folder.path() / "big.bin").close();
        fs::resize_file(folder.path() / "big.bin", size);  // sparse: quick to hash
    }
    struct Case {
        bool whole;
        double stallsAfter;
    };
    // Without a whole acknowledgement the sender gives up 15 s after the last ack; with one it
    // waits 2.56 s longer.
    for (Case c : {Case{false, 15.0}, Case{true, 15.0 + 2.56}}) {
        Outbox out;
        std::optional<BulkResult> result;
        auto a = BulkChannel::create([&](PacketType t, ByteView p) { out.push(t, p); });
        a->observeFinished([&](const BulkResult& r) { result = r; });
        double t = 100;
        std::uint32_t id = a->offer(BulkKind::file, BulkFormat::opaque, folder.path() / "big.bin", "big.bin", t);
        const std::uint32_t count = bulkChunkCount(size);
        std::vector<std::uint32_t> rest(256);
        std::iota(rest.begin(), rest.end(), 1u);
        // A whole ack puts firstMissing at the chunk count. The other ack reports chunk 0 missing
        // and lists 1 to 256.
        BulkAck ack = c.whole ? BulkAck{id, true, count, {}} : BulkAck{id, true, 0, rest};
        a->handle(PacketType::bulkAck, BulkCodec::encode(ack), t);
        const double lastAck = t;
        while (!result && t < lastAck + 30) a->tick(t += Pair::tick);
        ASSERT_TRUE(result) << c.whole;
        EXPECT_EQ(result->outcome, BulkOutcome::stalled);
        // The stall comes in the first tick past the limit.
        EXPECT_GT(t - lastAck, c.stallsAfter) << c.whole;
        EXPECT_LE(t - lastAck, c.stallsAfter + Pair::tick) << c.whole;
    }
}

TEST(BulkChannel, ReceiverAcknowledgesEveryFifthOfASecondAndForgetsAfterThirty) {
    Pair pair;
    // b never receives a chunk, so it keeps acknowledging the offer until it forgets it.
    pair.connected = false;
    pair.b.receive(BulkKind::clipboard, BulkStorage::memory());
    Bytes object(5000, 1);
    double start = pair.now;
    pair.b.channel->handle(PacketType::bulkOffer, BulkCodec::encode(makeOffer(31, BulkKind::clipboard, object)), start);
    // The first ack went out from handle at the start.
    std::vector<double> ackTimes{start};
    while (pair.now < start + 3) {
        pair.step();
        if (pair.b.out.count(PacketType::bulkAck) > int(ackTimes.size())) ackTimes.push_back(pair.now);
    }
    ASSERT_GT(ackTimes.size(), 10u);
    for (std::size_t i = 1; i < ackTimes.size(); ++i) {
        // Acks are spaced between 0.2 s and 0.2 s plus one step.
        EXPECT_GE(ackTimes[i] - ackTimes[i - 1], 0.2);
        EXPECT_LE(ackTimes[i] - ackTimes[i - 1], 0.2 + Pair::tick);
    }
    while (pair.now < start + 30.5) pair.step();
    EXPECT_TRUE(pair.b.channel->progress().empty());
    int acks = pair.b.out.count(PacketType::bulkAck);
    pair.step(1);
    EXPECT_EQ(pair.b.out.count(PacketType::bulkAck), acks);
}

TEST(BulkChannel, CorruptObjectIsAskedForTwiceMoreThenAbandoned) {
    Pair pair;
    pair.b.receive(BulkKind::clipboard, BulkStorage::memory());
    pair.a.out.filter = [](Packet& p) {
        // Corrupts every copy of chunk 1 (whose index is the 32-bit value at offset 4) by flipping
        // its first data byte, so the hash never matches however often the object is sent.
        if (p.type == PacketType::bulkChunk && readLE<std::uint32_t>(p.payload, 4) == 1) p.payload[8] ^= 0x55;
        return true;
    };
    Bytes object = randomBytes(5000, 5);
    pair.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, object, "t", pair.now);
    pair.runUntil([&] { return pair.resultsIn(pair.a, 1); }, 60);
    EXPECT_EQ(pair.b.noteList(), (std::vector<std::string>{
                                     "bulk: hash mismatch, asking for the object again (attempt 1)",
                                     "bulk: hash mismatch, asking for the object again (attempt 2)",
                                     "bulk: the object arrived corrupt three times, giving up",
                                 }));
    EXPECT_TRUE(pair.b.deliveries.empty());
    ASSERT_EQ(pair.a.results.size(), 1u);
    EXPECT_EQ(pair.a.results[0].outcome, BulkOutcome::stalled);
    // After the receiver gives up it stops acknowledging, so the sender ends stalled.
    EXPECT_EQ(pair.a.noteList(), std::vector<std::string>{"bulk: acknowledgements stopped"});
    EXPECT_TRUE(pair.b.channel->progress().empty());
}

TEST(BulkChannel, SilentReceiverStallsTheSenderWhileProbesGoOut) {
    Pair pair;
    pair.b.receive(BulkKind::clipboard, BulkStorage::memory());
    int acksLetThrough = 0;
    // Only the first ack from b, the answer to the offer, gets through; everything else b sends is
    // dropped.
    pair.b.out.filter = [&](Packet& p) { return p.type == PacketType::bulkAck && acksLetThrough++ == 0; };
    Bytes object = randomBytes(3000, 6);
    double start = pair.now;
    pair.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, object, "t", start);
    pair.runUntil([&] { return pair.resultsIn(pair.a, 1); }, 30);
    ASSERT_EQ(pair.a.results.size(), 1u);
    EXPECT_EQ(pair.a.results[0].outcome, BulkOutcome::stalled);
    EXPECT_NEAR(pair.now - start, 15, 0.25);  // the last acknowledgement came at the start
    // Three chunks once, then a probe of the last one about every half second.
    auto chunks = pair.a.out.sent(PacketType::bulkChunk);
    // 3000 bytes is three chunks. About 15 s of probes at roughly one per half second puts the
    // total between 29 and 33.
    ASSERT_GT(chunks.size(), 3u + 25);
    EXPECT_LT(chunks.size(), 3u + 31);
    // Every probe is chunk 2, the last one.
    for (std::size_t i = 3; i < chunks.size(); ++i) EXPECT_EQ(readLE<std::uint32_t>(chunks[i].payload, 4), 2u);
}

// A chunk reported missing counts as lost, and goes again, only once it has
// been out for a round trip and a margin; until then it may still be on its way.
TEST(BulkChannel, MissingChunksAreLostOnlyAfterARoundTrip) {
    Outbox out;
    auto a = BulkChannel::create([&](PacketType t, ByteView p) { out.push(t, p); });
    double t = 100;
    // 1000 KiB is 1000 chunks.
    std::uint32_t id = a->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes(1000 * 1024, 1), "", t);
    // Empties the outbox and returns the indexes of the chunks in it, in the order sent.
    auto chunksSent = [&] {
        std::vector<std::uint32_t> indexes;
        while (auto p = out.pop())
            if (p->type == PacketType::bulkChunk) indexes.push_back(readLE<std::uint32_t>(p->payload, 4));
        return indexes;
    };
    auto range = [](std::uint32_t from, std::uint32_t to) {  // [from, to)
        std::vector<std::uint32_t> v(to - from);
        std::iota(v.begin(), v.end(), from);
        return v;
    };
    // The receiver holds 10 to 19 and lacks 0 to 9: a full list of 256 after chunk 0.
    auto holdsTenToNineteen = [&] {
        // Chunk 0 as first missing, plus 1 to 9 and 20 to 266: 9 + 247 = 256 entries, the full
        // length of the list.
        std::vector<std::uint32_t> missing = range(1, 10);
        for (std::uint32_t i : range(20, 267)) missing.push_back(i);
        a->handle(PacketType::bulkAck, BulkCodec::encode(BulkAck{id, true, 0, missing}), t);
    };
    chunksSent();

    t += 0.3;  // the offer's answer: a round trip of 0.3 s
    a->handle(PacketType::bulkAck, BulkCodec::encode(BulkAck{id, true, 0, range(1, 257)}), t);
    a->tick(t += 0.02);  // 20.48 credits at the opening rate
    EXPECT_EQ(chunksSent(), range(0, 20));

    t += 0.2;  // 19 arrived 0.2 s after it went: the round trip is 0.2 s, 0 to 9 are in flight
    holdsTenToNineteen();
    EXPECT_EQ(a->sendRate(), 2048);
    a->tick(t += 0.02);  // the credit is capped at 102.4
    // 102 whole chunks of the 102.4 credit go out, continuing from 20.
    EXPECT_EQ(chunksSent(), range(20, 122));

    t += 0.06;  // 0 to 9 went 0.28 s ago, beyond 0.2 s and the margin: lost
    holdsTenToNineteen();
    // Counting 0 to 9 as lost cuts the rate by 30%: 2048 × 0.7 = 1433.6 chunks a second.
    EXPECT_DOUBLE_EQ(a->sendRate(), 2048 * 0.7);
    a->tick(t += 0.02);
    auto sent = chunksSent();
    ASSERT_GE(sent.size(), 11u);
    EXPECT_EQ(std::vector<std::uint32_t>(sent.begin(), sent.begin() + 11),
              (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 122}));
    const std::uint32_t next = sent.back() + 1;

    t += 0.06;  // 0 to 9 went again just now and 20 to 121 are in flight: nothing lost, nothing repeated
    holdsTenToNineteen();
    // With no loss this round, the rate grows by 1024 to 2457.6.
    EXPECT_DOUBLE_EQ(a->sendRate(), 2048 * 0.7 + 1024);
    a->tick(t += 0.02);
    sent = chunksSent();
    ASSERT_FALSE(sent.empty());
    // 0 to 9 are not repeated; sending continues after the last new chunk.
    EXPECT_EQ(sent.front(), next);
}

// A receiver whose hash did not match asks for everything again: the sender
// sweeps again from the start without counting that as loss. A single late
// acknowledgement from before the object was whole must not do the same.
TEST(BulkChannel, OnlyAReceiverThatStartedOverRestartsTheSweep) {
    Outbox out;
    auto a = BulkChannel::create([&](PacketType t, ByteView p) { out.push(t, p); });
    double t = 100;
    const std::uint32_t count = 1000;
    std::uint32_t id = a->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes(count * 1024, 1), "", t);
    auto chunksSent = [&] {
        std::vector<std::uint32_t> indexes;
        while (auto p = out.pop())
            if (p->type == PacketType::bulkChunk) indexes.push_back(readLE<std::uint32_t>(p->payload, 4));
        return indexes;
    };
    std::vector<std::uint32_t> after0(256), after100(256);
    std::iota(after0.begin(), after0.end(), 1u);
    std::iota(after100.begin(), after100.end(), 101u);
    auto ack = [&](std::uint32_t first, std::vector<std::uint32_t> missing) {
        a->handle(PacketType::bulkAck, BulkCodec::encode(BulkAck{id, true, first, std::move(missing)}), t);
    };
    ack(0, after0);
    // 60 ticks of 0.02 s send all 1000 chunks once.
    for (int i = 0; i < 60; ++i) a->tick(t += 0.02);
    ASSERT_EQ(chunksSent().size(), count);
    ack(count, {});  // all there, being verified
    const double rate = a->sendRate();

    // Twice, a stale ack from before the object was whole arrives between current whole acks. It
    // must neither restart the sweep nor lower the rate.
    for (int late = 0; late < 2; ++late) {
        t += 0.2;
        ack(100, after100);  // from before the object was whole, overtaken on the way
        a->tick(t += 0.02);
        t += 0.2;
        ack(count, {});
        a->tick(t += 0.02);
    }
    for (std::uint32_t index : chunksSent()) EXPECT_EQ(index, count - 1) << "only probes of the last chunk";

    t += 0.2;
    ack(0, after0);  // the receiver's hash did not match: it starts over...
    a->tick(t += 0.02);
    for (std::uint32_t index : chunksSent()) EXPECT_EQ(index, count - 1) << "only probes of the last chunk";
    t += 0.2;
    ack(0, after0);  // ...and says so again a round later
    a->tick(t += 0.02);
    auto again = chunksSent();
    ASSERT_FALSE(again.empty());
    // Only after two acks in a row from chunk 0 does the sweep restart, at chunk 0 and in order.
    EXPECT_EQ(again.front(), 0u);
    for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i], i);
    // Starting over is not counted as loss, so the rate is unchanged.
    EXPECT_EQ(a->sendRate(), rate);
}

TEST(BulkChannel, CeilingFollowsRelayAndConfiguredRate) {
    struct Case {
        bool relay;
        std::optional<double> sendRate;
        std::optional<double> ceiling;
    };
    // With a relay in the path, the ceiling is the lower of the configured rate and 19000, or
    // 19000 with no rate. Without a relay, it is the configured rate, and both no rate and 0.5
    // give no ceiling.
    for (Case c : {Case{true, 50000, 19000}, Case{true, 5000, 5000}, Case{true, std::nullopt, 19000},
                   Case{false, 50000, 50000}, Case{false, std::nullopt, std::nullopt}, Case{false, 0.5, std::nullopt}}) {
        auto channel = BulkChannel::create();
        channel->setRelayInPath([&] { return c.relay; });
        channel->setStoredCeiling(BulkChannel::ceilingFromSendRate(c.sendRate));
        // The tick applies the relay state and the stored ceiling before pacerCeiling is read.
        channel->tick(1);
        EXPECT_EQ(channel->pacerCeiling(), c.ceiling) << c.relay << " " << c.sendRate.value_or(-1);
    }
}

TEST(BulkChannel, RebindOffersAcceptedTransfersAgainAndForgetsIncoming) {
    Pair pair;
    pair.b.receive(BulkKind::clipboard, BulkStorage::memory());
    pair.a.receive(BulkKind::clipboard, BulkStorage::memory());
    Bytes object = randomBytes(2'000'000, 7);
    pair.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, object, "a", pair.now);
    pair.b.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, object, "b", pair.now);
    // Runs until each side has over 50 chunks of both transfers, seen from a's side as one
    // outgoing and one incoming.
    pair.runUntil([&] {
        auto p = pair.a.channel->progress();
        return p.size() == 2 && p[0].chunksDone > 50 && p[1].chunksDone > 50;
    }, 10);
    int offers = pair.a.out.count(PacketType::bulkOffer);
    // Rebinding gives a a new sender.
    pair.a.channel->rebind([&](PacketType t, ByteView p) { pair.a.out.push(t, p); });
    pair.b.channel->peerRestarted();  // as the other end does when it sees the new link
    auto progress = pair.a.channel->progress();
    ASSERT_EQ(progress.size(), 1u);  // the incoming one is gone
    EXPECT_EQ(progress[0].direction, BulkDirection::outgoing);
    // The outgoing transfer starts again from chunk 0.
    EXPECT_EQ(progress[0].chunksDone, 0u);
    pair.step();
    // Its offer goes out again on the next step.
    EXPECT_EQ(pair.a.out.count(PacketType::bulkOffer), offers + 1);
    pair.runUntil([&] { return pair.resultsIn(pair.a, 1) && pair.resultsIn(pair.b, 1); }, 120);
    ASSERT_EQ(pair.b.deliveries.size(), 1u);
    EXPECT_EQ(pair.b.deliveries[0].payload.data(), object);
    ASSERT_EQ(pair.a.deliveries.size(), 1u);
    EXPECT_EQ(pair.a.deliveries[0].payload.data(), object);
}

TEST(BulkChannel, ResetDropsTransfersWithoutResults) {
    Pair pair;
    pair.b.receive(BulkKind::clipboard, BulkStorage::memory());
    pair.b.receive(BulkKind::file, BulkStorage::memory());
    pair.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes(500'000, 1), "c", pair.now);
    std::uint32_t fileID = pair.a.channel->offer(BulkKind::file, BulkFormat::opaque, Bytes(500'000, 2), "f", pair.now);
    pair.step();
    // Resetting the clipboard kind on both ends leaves each with only its file transfer.
    pair.a.channel->reset(BulkKind::clipboard);
    pair.b.channel->reset(BulkKind::clipboard);
    auto left = pair.a.channel->progress();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].transferID, fileID);
    ASSERT_EQ(pair.b.channel->progress().size(), 1u);
    EXPECT_EQ(pair.b.channel->progress()[0].kind, BulkKind::file);

    pair.a.channel->reset();
    pair.b.channel->reset();
    // 100 steps later nothing has come back: reset transfers report no result and deliver nothing.
    for (int i = 0; i < 100; ++i) pair.step();
    EXPECT_TRUE(pair.a.channel->progress().empty());
    EXPECT_TRUE(pair.b.channel->progress().empty());
    EXPECT_TRUE(pair.a.results.empty());
    EXPECT_TRUE(pair.b.deliveries.empty());
}

TEST(BulkChannel, HandlersMayCallBackAndRemovedObserversHearNothing) {
    Pair pair;
    int deliveries = 0, removedCalls = 0;
    // This observer is removed before any delivery, so it must never be called.
    auto removed = pair.b.channel->observeDeliveries(BulkKind::clipboard, BulkStorage::memory(),
                                                     [&](const BulkDelivery&) { ++removedCalls; });
    pair.b.channel->observeDeliveries(BulkKind::clipboard, BulkStorage::memory(), [&](const BulkDelivery& d) {
        ++deliveries;
        pair.b.channel->progress();  // would deadlock if the lock were held
        // Only the first delivery is echoed back to a, and the echo's result at b ends the run.
        if (deliveries == 1) pair.b.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, d.payload.data(), "echo", pair.now);
    });
    pair.b.channel->removeDeliveryObserver(removed);
    pair.a.receive(BulkKind::clipboard, BulkStorage::memory());
    pair.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes(2000, 'e'), "ping", pair.now);
    pair.runUntil([&] { return pair.resultsIn(pair.b, 1); }, 30);
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(removedCalls, 0);
    ASSERT_EQ(pair.a.deliveries.size(), 1u);
    // a receives the echo under its own description.
    EXPECT_EQ(pair.a.deliveries[0].description, "echo");
}

TEST(BulkChannel, DoneAndAcksForUnknownTransfersChangeNothing) {
    Pair pair;
    std::uint32_t id = pair.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes(10, 1), "x", pair.now);
    // A done or an ack for another ID, and a done too short to decode, leave the transfer in
    // place.
    pair.a.channel->handle(PacketType::bulkDone, BulkCodec::encodeDone(id + 1), pair.now);
    pair.a.channel->handle(PacketType::bulkAck, BulkCodec::encode(BulkAck{id + 1, false, 0, {}}), pair.now);
    pair.a.channel->handle(PacketType::bulkDone, Bytes{1, 2, 3}, pair.now);
    EXPECT_EQ(pair.a.channel->progress().size(), 1u);
    pair.a.channel->handle(PacketType::bulkDone, BulkCodec::encodeDone(id), pair.now);
    // A second done for the same ID adds no second result.
    pair.a.channel->handle(PacketType::bulkDone, BulkCodec::encodeDone(id), pair.now);
    ASSERT_EQ(pair.a.results.size(), 1u);
    EXPECT_EQ(pair.a.results[0].outcome, BulkOutcome::delivered);
}

}  // namespace
}  // namespace tessavane
