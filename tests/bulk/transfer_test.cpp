#include <gtest/gtest.h>

#include <fstream>
#include <cstring>
#include <tuple>

#include "bulk/bulk_codec.h"
#include "crypto/crypto.h"
#include "lossy_link.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using testing::LossyLink;
using Wire::PacketType;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "bulk-transfer-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    std::size_t entries() const { return std::size_t(std::distance(fs::directory_iterator(path_), {})); }

private:
    fs::path path_;
};

Bytes randomBytes(std::size_t n, unsigned seed) {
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

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

BulkHash fileHash(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    crypto::Sha256 hash;
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), std::streamsize(block.size()));
        hash.update(ByteView(reinterpret_cast<const std::uint8_t*>(block.data()), std::size_t(in.gcount())));
    }
    return hash.finish();
}

bool finished(testing::Endpoint& e) {
    std::lock_guard guard(e.lock);
    return !e.results.empty();
}

// A file goes from A to B while an object of the same size goes from B to A
// (a clipboard item while it fits in one, else another file).
void transferBothWays(std::size_t size, double loss, unsigned seed, double linkSeconds, double realSeconds) {
    SCOPED_TRACE("size " + std::to_string(size) + ", loss " + std::to_string(loss) + ", seed " + std::to_string(seed));
    TempDir source, inboxA, inboxB;
    LossyLink link(seed);
    link.proxy.towardB = {loss, 0.02, 0.05};
    link.proxy.towardA = {loss, 0.02, 0.05};

    Bytes forward = randomBytes(size, seed);
    writeFile(source.path() / "forward.bin", forward);
    BulkHash forwardHash = crypto::sha256(forward);
    forward = {};
    const BulkKind backKind = size <= kBulkClipboardLimit ? BulkKind::clipboard : BulkKind::file;
    Bytes back = randomBytes(size, seed + 1);
    BulkHash backHash = crypto::sha256(back);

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
        back = {};
        backID = link.b.channel->offer(backKind, BulkFormat::opaque, source.path() / "back.bin", "back.bin", link.now);
    }

    const double start = link.now;
    bool done = link.runUntil([&] { return finished(link.a) && finished(link.b); }, linkSeconds, realSeconds);
    ASSERT_TRUE(done) << "not finished after " << linkSeconds << " s of link time";
    ::testing::Test::RecordProperty("linkSeconds", std::to_string(link.now - start));

    ASSERT_EQ(link.a.results.size(), 1u);
    EXPECT_EQ(link.a.results[0].transferID, forwardID);
    EXPECT_EQ(link.a.results[0].outcome, BulkOutcome::delivered);
    ASSERT_EQ(link.b.results.size(), 1u);
    EXPECT_EQ(link.b.results[0].transferID, backID);
    EXPECT_EQ(link.b.results[0].outcome, BulkOutcome::delivered);

    ASSERT_EQ(link.b.deliveries.size(), 1u);
    const BulkDelivery& atB = link.b.deliveries[0];
    ASSERT_TRUE(atB.payload.isFile());
    EXPECT_EQ(fs::file_size(atB.payload.url()), size);
    EXPECT_EQ(fileHash(atB.payload.url()), forwardHash);
    EXPECT_EQ(atB.hash, forwardHash);
    EXPECT_EQ(atB.description, "forward.bin");

    ASSERT_EQ(link.a.deliveries.size(), 1u);
    const BulkDelivery& atA = link.a.deliveries[0];
    EXPECT_EQ(atA.hash, backHash);
    if (backKind == BulkKind::clipboard) EXPECT_EQ(crypto::sha256(atA.payload.data()), backHash);
    else EXPECT_EQ(fileHash(atA.payload.url()), backHash);

    EXPECT_TRUE(link.a.notes.empty()) << link.a.notes.front();
    EXPECT_TRUE(link.b.notes.empty()) << link.b.notes.front();
    if (loss > 0 && link.proxy.forwarded > 200) EXPECT_GT(link.proxy.dropped, 0u);
}

class BulkTransfer : public ::testing::TestWithParam<std::tuple<std::size_t, double>> {};

TEST_P(BulkTransfer, ArrivesWholeBothWaysAtOnce) {
    auto [size, loss] = GetParam();
    transferBothWays(size, loss, unsigned(size % 1000 + loss * 100), 600, 120);
}

INSTANTIATE_TEST_SUITE_P(SizesAndLoss, BulkTransfer,
                         ::testing::Combine(::testing::Values(std::size_t(1), std::size_t(1024), std::size_t(1025),
                                                              std::size_t(3 << 20)),
                                            ::testing::Values(0.0, 0.05, 0.20)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "B_" +
                                    std::to_string(int(std::get<1>(info.param) * 100)) + "pct";
                         });

TEST(BulkTransferFaults, CorruptChunkIsAskedForAgainThenGivenUp) {
    LossyLink link(11);
    link.b.receive(BulkKind::clipboard, BulkStorage::memory());
    link.proxy.tamperTowardB = [](PacketType type, Bytes& payload) {
        if (type == PacketType::bulkChunk && readLE<std::uint32_t>(payload, 4) == 2) payload.back() ^= 0x01;
        return true;
    };
    link.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, randomBytes(10'000, 3), "t", link.now);
    ASSERT_TRUE(link.runUntil([&] { return finished(link.a); }, 120));
    EXPECT_EQ(link.b.notes, (std::vector<std::string>{
                                "bulk: hash mismatch, asking for the object again (attempt 1)",
                                "bulk: hash mismatch, asking for the object again (attempt 2)",
                                "bulk: the object arrived corrupt three times, giving up",
                            }));
    EXPECT_TRUE(link.b.deliveries.empty());
    EXPECT_EQ(link.a.results[0].outcome, BulkOutcome::stalled);
}

TEST(BulkTransferFaults, PeerThatNeverAnswersGetsExactlyTenOffers) {
    LossyLink link(12);
    link.proxy.towardB.loss = 1;
    double start = link.now;
    link.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes(100, 'x'), "t", link.now);
    ASSERT_TRUE(link.runUntil([&] { return finished(link.a); }, 60));
    EXPECT_EQ(link.a.results[0].outcome, BulkOutcome::noAnswer);
    EXPECT_EQ(link.a.offersSent(), 10u);
    EXPECT_NEAR(link.now - start, 10, 2 * LossyLink::tick);
    EXPECT_EQ(link.a.notes, std::vector<std::string>{"bulk: ten offers went unanswered"});
}

TEST(BulkTransferFaults, ReceiverThatFallsSilentStallsTheSender) {
    LossyLink link(13);
    link.b.receive(BulkKind::clipboard, BulkStorage::memory());
    int acks = 0;
    link.proxy.tamperTowardA = [&](PacketType type, Bytes&) { return type == PacketType::bulkAck && acks++ < 3; };
    link.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, randomBytes(500'000, 4), "t", link.now);
    ASSERT_TRUE(link.runUntil([&] { return finished(link.a); }, 60));
    EXPECT_EQ(link.a.results[0].outcome, BulkOutcome::stalled);
    EXPECT_EQ(link.a.notes, std::vector<std::string>{"bulk: acknowledgements stopped"});
}

TEST(BulkTransferFaults, OfferForAnOwnedObjectEndsAlreadyThere) {
    LossyLink link(14);
    Bytes object = randomBytes(5000, 5);
    BulkHash hash = crypto::sha256(object);
    link.b.receive(BulkKind::clipboard, BulkStorage::memory());
    link.b.channel->setOwns([&](BulkKind kind, const BulkHash& h) { return kind == BulkKind::clipboard && h == hash; });
    link.a.channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, object, "t", link.now);
    ASSERT_TRUE(link.runUntil([&] { return finished(link.a); }, 30));
    EXPECT_EQ(link.a.results[0].outcome, BulkOutcome::alreadyThere);
    EXPECT_EQ(link.b.notes, std::vector<std::string>{"bulk: the object is already here, not pulling it"});
    EXPECT_TRUE(link.b.deliveries.empty());
}

}  // namespace
}  // namespace tessavane
