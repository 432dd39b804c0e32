/*
 * Checks ClipboardSync between a local clipboard and the PC. poll reads the surface on its first
 * call or when the change count moves. It returns an item to send unless the item's hash is owned
 * or equals the hash the PC holds. apply writes a PC item, records its hash as the peer's and owns
 * both the written and the read-back form. Owned hashes follow what this side last sent or
 * received, so an item goes back to the PC only once the PC holds something else.
 */
#include "features/clipboard/clipboard_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "crypto/crypto.h"
#include "text/l.h"

namespace tessavane {
namespace {

// Text items carry their UTF-8 bytes; png items are 64 copies of one fill byte, so two fills stand
// for two different pictures.
ClipboardItem text(std::string_view s) { return ClipboardItem::make(BulkFormat::utf8Text, Bytes(s.begin(), s.end())); }
ClipboardItem png(std::uint8_t fill) { return ClipboardItem::make(BulkFormat::png, Bytes(64, fill)); }

// A clipboard in memory. storeAs stands for a system clipboard that keeps
// what it is given in a form of its own.
class FakeSurface : public ClipboardSurface {
public:
    // The count moves only on write or copy, or when a test bumps it directly.
    std::int64_t changeCount() const override { return count; }
    std::optional<ClipboardItem> read() override {
        ++reads;
        if (onUse) onUse();
        return content;
    }
    void write(const ClipboardItem& item) override {
        if (onUse) onUse();
        // Opaque items are never stored: the clipboard is emptied, yet the count still moves.
        content = item.format == BulkFormat::opaque ? std::nullopt : std::optional(storeAs ? storeAs(item) : item);
        ++count;
    }
    // Someone copies something on this machine.
    void copy(const ClipboardItem& item) {
        content = item;
        ++count;
    }

    std::int64_t count = 0;
    int reads = 0;
    std::optional<ClipboardItem> content;
    std::function<ClipboardItem(const ClipboardItem&)> storeAs;
    std::function<void()> onUse;
};

class ClipboardSyncTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();
    // Each test gets a fresh surface and a sync over it.
    ClipboardSync sync{surface};
};

TEST_F(ClipboardSyncTest, FirstPollReadsWhatIsAlreadyThere) {
    // The count is still 0 here, so the first poll reads because it is the first, not because of a
    // change.
    surface->content = text("hello");  // copied before the program started; no change since
    auto item = sync.poll();
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, text("hello"));
    EXPECT_EQ(sync.owned(), std::vector<BulkHash>{text("hello").hash});

    EXPECT_FALSE(sync.poll());
    EXPECT_EQ(surface->reads, 1) << "an unchanged clipboard must not be read again";
}

TEST_F(ClipboardSyncTest, NothingOnTheClipboardSendsNothing) {
    EXPECT_FALSE(sync.poll());
    // A change whose content is gone by the time of the read sends nothing.
    surface->copy(text("a"));
    surface->content.reset();
    EXPECT_FALSE(sync.poll());
}

TEST_F(ClipboardSyncTest, TheSameTextCopiedTwiceIsSentOnce) {
    surface->copy(text("gg"));
    EXPECT_TRUE(sync.poll());
    // The same bytes give the same hash, still owned from the first poll.
    surface->copy(text("gg"));
    EXPECT_FALSE(sync.poll());
    surface->copy(text("wp"));
    EXPECT_TRUE(sync.poll());
}

TEST_F(ClipboardSyncTest, AnItemFromThePcIsNotSentBack) {
    sync.apply(text("abc"));
    EXPECT_EQ(surface->content, text("abc"));
    EXPECT_EQ(sync.peerHash(), text("abc").hash);
    EXPECT_TRUE(sync.owns(text("abc").hash));
    EXPECT_FALSE(sync.poll()) << "our own write is no local change";

    // The hash is still owned and still the PC's, so the count change alone does not send it.
    surface->copy(text("abc"));  // copied again locally
    EXPECT_FALSE(sync.poll());
}

TEST_F(ClipboardSyncTest, CopyingBackWhatThePcHoldsIsNotSent) {
    sync.apply(text("abc"));
    surface->copy(text("xyz"));
    auto xyz = sync.poll();
    ASSERT_TRUE(xyz);
    EXPECT_EQ(*xyz, text("xyz"));
    // Sending xyz replaces the owned list, so abc is no longer owned.
    EXPECT_EQ(sync.owned(), std::vector<BulkHash>{text("xyz").hash});

    // abc is no longer owned, but the PC still has it.
    surface->copy(text("abc"));
    EXPECT_FALSE(sync.poll());
    // abc matches the PC's hash, so it is not sent, yet it becomes the owned item.
    EXPECT_EQ(sync.owned(), std::vector<BulkHash>{text("abc").hash});
}

TEST_F(ClipboardSyncTest, OnceThePcHasSomethingElseItIsSentAgain) {
    sync.apply(text("abc"));
    surface->copy(text("xyz"));
    ASSERT_TRUE(sync.poll());
    sync.setPeerHash(text("xyz").hash);  // xyz was delivered

    surface->copy(text("abc"));
    // With the PC holding xyz, abc differs from both the owned and the peer hash and is sent
    // again.
    auto abc = sync.poll();
    ASSERT_TRUE(abc);
    EXPECT_EQ(*abc, text("abc"));

    sync.setPeerHash(std::nullopt);  // the pipeline came up again
    surface->copy(text("xyz"));
    // With no peer hash known, xyz is sent although the PC had it before.
    EXPECT_TRUE(sync.poll());
}

TEST_F(ClipboardSyncTest, APictureStoredInAnotherFormIsNotSentBack) {
    surface->storeAs = [](const ClipboardItem& item) { return png(0xEE); };  // re-encoded
    sync.apply(png(0x11));
    EXPECT_TRUE(sync.owns(png(0x11).hash));
    // apply read the clipboard back after writing and owns the converted form as well.
    EXPECT_TRUE(sync.owns(png(0xEE).hash));

    // The system reports its change late.
    surface->count += 1;
    // The late change shows the converted picture, which is owned, so nothing goes back to the PC.
    EXPECT_FALSE(sync.poll());
    EXPECT_EQ(surface->content, png(0xEE));
}

TEST_F(ClipboardSyncTest, AnOpaqueItemEmptiesTheClipboard) {
    surface->copy(text("old"));
    ASSERT_TRUE(sync.poll());
    sync.apply(ClipboardItem::make(BulkFormat::opaque, Bytes{1, 2, 3}));
    // The poll after it sees an empty clipboard and sends nothing.
    EXPECT_FALSE(surface->content);
    EXPECT_FALSE(sync.poll());
}

TEST_F(ClipboardSyncTest, TheLockIsNotHeldWhileTheClipboardIsUsed) {
    // Another thread asks owns() while the sync reads and writes the clipboard.
    int answered = 0, stuck = 0;
    surface->onUse = [&] {
        // Each use asks owns() from another thread; a lock held across the use would leave that
        // call waiting past 2 seconds.
        auto asked = std::async(std::launch::async, [&] { return sync.owns(text("x").hash); });
        if (asked.wait_for(std::chrono::seconds(2)) == std::future_status::ready) ++answered;
        else ++stuck;
    };
    surface->copy(text("x"));
    sync.poll();
    sync.apply(text("y"));
    EXPECT_EQ(stuck, 0);
    EXPECT_EQ(answered, 3);  // poll's read, apply's write and read-back
}

TEST(ClipboardItem, HashAndDescription) {
    auto item = text("hello");
    // The hash is pinned to a fixed 32-byte value for these five bytes, so any change in how items
    // are hashed shows here.
    EXPECT_EQ(crypto::hex(item.hash), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    // Each description key must exist in the string table before the texts are compared.
    for (auto key : {L::key("clip.item.text"), L::key("clip.item.image"), L::key("clip.item.data")})
        EXPECT_TRUE(L::has(key)) << key;
    EXPECT_EQ(item.describe(), L::t("clip.item.text", L::bytes(5)));
    EXPECT_EQ(png(1).describe(), L::t("clip.item.image", L::bytes(64)));
    EXPECT_EQ(ClipboardItem::make(BulkFormat::opaque, Bytes(3)).describe(), L::t("clip.item.data", L::bytes(3)));
    EXPECT_NE(item.describe(), png(1).describe());
    // The description carries the formatted byte count.
    EXPECT_NE(item.describe().find(L::bytes(5)), std::string::npos);
}

}  // namespace
}  // namespace tessavane
