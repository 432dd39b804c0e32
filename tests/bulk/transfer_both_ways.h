/*
 * Checks a transfer both ways over one LossyLink. A seeded random file goes from A to B while a
 * random object of the same size goes from B to A. The link runs until each endpoint has recorded
 * a result. The results, deliveries, hashes and notes are then compared with what was sent. The
 * helpers above it make repeatable content, write files, hash files in 1 MiB blocks and read an
 * endpoint's results under its lock. The returned figures let callers record or compare link time
 * and chunk counts.
 */
#pragma once

// One file goes from A to B while an object of the same size goes from B to A,
// through the lossy link, and both must arrive whole.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "crypto/crypto.h"
#include "lossy_link.h"
#include "support/temp_folder.h"

namespace tessavane::testing {

namespace fs = std::filesystem;

// Eight bytes come from each 64-bit draw, then one low byte per draw for the tail. The same n and
// seed always give the same bytes: for example, n = 11 takes one full word and then three single
// draws.
inline Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    Bytes out(n);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v = gen();
        std::memcpy(out.data() + i, &v, 8);
    }
    for (; i < n; ++i) out[i] = std::uint8_t(gen());
    return out;
}

inline void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The read that hits end of file still hashes its gcount bytes, so a file whose size is not a
// multiple of 1 MiB is hashed whole, and an empty file hashes zero bytes.
inline BulkHash fileHash(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    crypto::Sha256 hash;
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), std::streamsize(block.size()));
        hash.update(ByteView(reinterpret_cast<const std::uint8_t*>(block.data()), std::size_t(in.gcount())));
    }
    return hash.finish();
}

// True once the endpoint has recorded any result; it is read under the endpoint's own lock.
inline bool finished(Endpoint& e) {
    std::lock_guard guard(e.lock);
    return !e.results.empty();
}

// What a transfer both ways took: the link's seconds until both ended, and
// the chunks each side put on the wire (first sends, repeats and probes).
struct BothWaysFigures {
    double seconds = 0;
    std::size_t chunksFromA = 0, chunksFromB = 0;
};

// The object going back is a clipboard item while it fits in one, else another file.
inline BothWaysFigures transferBothWays(std::size_t size, Fates fates, unsigned seed, double linkSeconds,
                                        double realSeconds) {
    const double loss = fates.loss;
    SCOPED_TRACE("size " + std::to_string(size) + ", loss " + std::to_string(loss) + ", delay " +
                 std::to_string(fates.delay) + ", seed " + std::to_string(seed));
    BothWaysFigures figures;
    TempFolder source, inboxA, inboxB;
    LossyLink link(seed);
    link.proxy.towardB = fates;
    link.proxy.towardA = fates;

    Bytes forward = randomBytes(size, seed);
    writeFile(source.path() / "forward.bin", forward);
    BulkHash forwardHash = crypto::sha256(forward);
    // Dropping the in-memory copy once it is written and hashed leaves the file on disk as the
    // only copy.
    forward = {};
    const BulkKind backKind = size <= kBulkClipboardLimit ? BulkKind::clipboard : BulkKind::file;
    Bytes back = randomBytes(size, seed + 1);
    BulkHash backHash = crypto::sha256(back);

    // Each side is set to take what the other offers. B stores files in its inbox. A takes the
    // back object in memory or in its own inbox, matching backKind.
    link.b.receive(BulkKind::file, BulkStorage::file(inboxB.path()));
    if (backKind == BulkKind::clipboard) link.a.receive(BulkKind::clipboard, BulkStorage::memory());
    else link.a.receive(BulkKind::file, BulkStorage::file(inboxA.path()));

    std::uint32_t forwardID =
        link.a.channel->offer(BulkKind::file, BulkFormat::opaque, source.path() / "forward.bin", "forward.bin", link.now);
    std::uint32_t backID;
    if (backKind == BulkKind::clipboard) {
        backID = link.b.channel->offer(backKind, BulkFormat::utf8Text, std::move(back), "back", link.now);
    } else {
        writeFile(source.path() / "back.bin", back);
        // As with the forward file, only the file on disk stays once it is written.
        back = {};
        backID = link.b.channel->offer(backKind, BulkFormat::opaque, source.path() / "back.bin", "back.bin", link.now);
    }

    const double start = link.now;
    // runUntil returns false when either the link-time or the wall-time budget runs out first.
    bool done = link.runUntil([&] { return finished(link.a) && finished(link.b); }, linkSeconds, realSeconds);
    // The figures are filled before done is checked, so a run that did not finish still reports
    // its time and chunk counts.
    figures.seconds = link.now - start;
    figures.chunksFromA = link.a.chunksSent();
    figures.chunksFromB = link.b.chunksSent();
    EXPECT_TRUE(done) << "not finished after " << linkSeconds << " s of link time";
    if (!done) return figures;
    ::testing::Test::RecordProperty("linkSeconds", std::to_string(figures.seconds));

    EXPECT_EQ(link.a.results.size(), 1u);
    // Each early return stops the checks before results[0] or deliveries[0] is read from a vector
    // that does not have exactly one entry.
    if (link.a.results.size() != 1) return figures;
    EXPECT_EQ(link.a.results[0].transferID, forwardID);
    EXPECT_EQ(link.a.results[0].outcome, BulkOutcome::delivered);
    EXPECT_EQ(link.b.results.size(), 1u);
    if (link.b.results.size() != 1) return figures;
    EXPECT_EQ(link.b.results[0].transferID, backID);
    EXPECT_EQ(link.b.results[0].outcome, BulkOutcome::delivered);

    EXPECT_EQ(link.b.deliveries.size(), 1u);
    if (link.b.deliveries.size() != 1) return figures;
    const BulkDelivery& atB = link.b.deliveries[0];
    EXPECT_TRUE(atB.payload.isFile());
    if (!atB.payload.isFile()) return figures;
    EXPECT_EQ(fs::file_size(atB.payload.url()), size);
    EXPECT_EQ(fileHash(atB.payload.url()), forwardHash);
    EXPECT_EQ(atB.hash, forwardHash);
    EXPECT_EQ(atB.description, "forward.bin");

    EXPECT_EQ(link.a.deliveries.size(), 1u);
    if (link.a.deliveries.size() != 1) return figures;
    const BulkDelivery& atA = link.a.deliveries[0];
    EXPECT_EQ(atA.hash, backHash);
    if (backKind == BulkKind::clipboard) EXPECT_EQ(crypto::sha256(atA.payload.data()), backHash);
    else EXPECT_EQ(fileHash(atA.payload.url()), backHash);

    // Google Test builds the streamed message only when the check fails, so front() is reached
    // only when a note exists.
    EXPECT_TRUE(link.a.notes.empty()) << link.a.notes.front();
    EXPECT_TRUE(link.b.notes.empty()) << link.b.notes.front();
    // With few datagrams a loss rate can draw no drop at all, so at least one drop is required
    // only after more than 200 forwarded.
    if (loss > 0 && link.proxy.forwarded > 200) EXPECT_GT(link.proxy.dropped, 0u);
    return figures;
}

// This overload fills duplicate with 0.02 and reorder with 0.05 and leaves delay at 0, so
// datagrams are forwarded in the same step they arrive.
inline BothWaysFigures transferBothWays(std::size_t size, double loss, unsigned seed, double linkSeconds,
                                        double realSeconds) {
    return transferBothWays(size, Fates{loss, 0.02, 0.05}, seed, linkSeconds, realSeconds);
}

}  // namespace tessavane::testing
