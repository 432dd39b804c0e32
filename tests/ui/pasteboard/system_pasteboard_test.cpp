/*
 * Tests SystemPasteboard against a real X server, which one global gtest environment starts for
 * the whole suite. Some tests write and read within this process. Others take the clipboard from
 * another program: Owner launches the clipboard_owner helper and gives it one TYPE FILE pair for
 * each offer. Ownership changes reach Qt only as X events, so the tests pump the event loop
 * through waitFor before they read. The cases cover text and PNG round trips, other picture types
 * read as PNG, which format wins, secret marks, empty and opaque items, and ClipboardSync not
 * echoing its own writes.
 */
#include "ui/pasteboard/system_pasteboard.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>

#include <filesystem>
#include <functional>
#include <fstream>

#include "features/clipboard/clipboard_sync.h"
#include "features/clipboard/secret_hint.h"
#include "x_server.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;

class XEnvironment : public ::testing::Environment {
public:
    void SetUp() override { testing::startXServerAndApplication(); }
    void TearDown() override { testing::stopXServerAndApplication(); }
};
// Registered during static initialisation; gtest takes ownership of the environment, runs SetUp
// before the first test and runs TearDown after the last.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// Lets Qt handle the X server's events until the condition holds (5 s at most).
bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before any pumping, so one that already holds returns at once;
    // otherwise each turn handles events for up to 20 ms until more than 5000 ms have passed.
    while (!condition()) {
        if (timer.elapsed() > 5000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Copies the bytes of s unchecked, which is what lets a test hand over ill-formed UTF-8 such as
// "ok\xFF".
ClipboardItem text(std::string_view s) { return ClipboardItem::make(BulkFormat::utf8Text, Bytes(s.begin(), s.end())); }

QImage picture() {
    QImage image(5, 3, QImage::Format_RGB32);
    // Every pixel gets its own colour, so a lossless comparison catches any moved or altered
    // pixel; for example, pixel (2,1) is qRgb(80, 80, 140).
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(40 * x, 80 * y, 200 - 30 * x));
    return image;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // An encoding failure is recorded as a test failure, but the function still returns, possibly
    // with empty bytes.
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

QImage decodedPng(const ClipboardItem& item) {
    QImage image;
    // Loaded strictly as PNG, so a payload in any other format fails here; the conversion brings
    // it to the same format picture() uses.
    EXPECT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(item.bytes.data()),
                                   static_cast<int>(item.bytes.size()), "PNG"));
    return image.convertToFormat(QImage::Format_RGB32);
}

struct Offer {
    std::string type;
    QByteArray bytes;
};

// Another program that owns the clipboard while it runs.
class Owner {
public:
    Owner(std::initializer_list<Offer> offers) {
        char pattern[] = "/tmp/tessavane-clip-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        QStringList arguments;
        int n = 0;
        for (const auto& [type, bytes] : offers) {
            // Each offer's bytes go to a file named by its index (0, 1, …), written in binary so
            // nothing is translated.
            fs::path file = folder_ / std::to_string(n++);
            std::ofstream(file, std::ios::binary).write(bytes.constData(), bytes.size());
            arguments << QString::fromStdString(type) << QString::fromStdString(file.string());
        }
        process_.start(QStringLiteral(CLIPBOARD_OWNER), arguments);
        // Ready only if the helper's first line, read within 5 s, starts with "ready"; a helper
        // that cannot read a file exits with no such line.
        ready_ = process_.waitForReadyRead(5000) && process_.readLine().startsWith("ready");
    }
    ~Owner() {
        // A polite terminate first, then a kill if the helper has not ended within 3 s, so no
        // helper outlives the test holding the clipboard.
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
        fs::remove_all(folder_);
    }
    bool ready() const { return ready_; }

private:
    fs::path folder_;
    QProcess process_;
    bool ready_ = false;
};

// Waits until this process hears that the owner's offer is on the clipboard
// (the end of an earlier owner is reported too, possibly later), then reads.
std::optional<ClipboardItem> readFromOwner(SystemPasteboard& board, Owner& owner, const char* type) {
    EXPECT_TRUE(owner.ready());
    EXPECT_TRUE(waitFor([&] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data != nullptr && data->hasFormat(QString::fromLatin1(type));
    })) << "the change was never reported";
    return board.read();
}

TEST(SystemPasteboard, TextRoundTrip) {
    SystemPasteboard board;
    const auto before = board.changeCount();
    // Cyrillic letters, an emoji and a newline check that multi-byte sequences and line breaks
    // survive unchanged.
    const ClipboardItem item = text("Привет, GG 🎮\nline two");
    board.write(item);
    // Shows that a write by this process also moves the change count.
    EXPECT_TRUE(waitFor([&] { return board.changeCount() != before; }));
    auto back = board.read();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, item);

    // Ill-formed UTF-8 from the other machine is mended, not refused.
    board.write(text("ok\xFF"));
    back = board.read();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, text("ok\uFFFD").bytes);
}

TEST(SystemPasteboard, PngRoundTrip) {
    SystemPasteboard board;
    const QByteArray png = encoded(picture(), "PNG");
    const ClipboardItem item = ClipboardItem::make(BulkFormat::png, Bytes(png.begin(), png.end()));
    board.write(item);
    auto back = board.read();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->format, BulkFormat::png);
    EXPECT_EQ(back->bytes, item.bytes);
    EXPECT_EQ(back->hash, item.hash);
}

TEST(SystemPasteboard, PicturesFromAnotherProgramAreReadAsPng) {
    struct Case {
        const char* type;
        const char* format;
        bool lossless;
    };
    // JPEG is lossy, so for it only the decoded size is checked, not the pixels.
    const Case cases[] = {
        {"image/bmp", "BMP", true},
        {"image/tiff", "TIFF", true},
        {"image/jpeg", "JPG", false},
    };
    SystemPasteboard board;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The owner lives for one iteration, so each case's helper is ended before the next one
        // takes the clipboard.
        Owner owner{Offer{c.type, encoded(picture(), c.format)}};
        auto item = readFromOwner(board, owner, c.type);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->format, BulkFormat::png);
        QImage image = decodedPng(*item);
        EXPECT_EQ(image.size(), picture().size());
        if (c.lossless) {
            EXPECT_EQ(image, picture());
        }
    }
}

// A copy made by another program is announced, so the clipboard feature offers
// it at once rather than on its next poll.
TEST(SystemPasteboard, ACopyByAnotherProgramIsAnnounced) {
    SystemPasteboard board;
    int announced = 0;
    board.onChange([&] { ++announced; });
    Owner owner{Offer{"text/plain", "copied elsewhere"}};
    ASSERT_TRUE(owner.ready());
    EXPECT_TRUE(waitFor([&] { return announced > 0; })) << "the copy was never announced";
    // Clears the callback before announced goes out of scope, so a later change cannot touch a
    // dead local.
    board.onChange({});
}

TEST(SystemPasteboard, PngComesBeforeTextAndTextLast) {
    SystemPasteboard board;
    const QByteArray png = encoded(picture(), "PNG");
    {
        // Text and PNG are offered together; the read must choose the PNG and keep its bytes
        // unaltered.
        Owner owner{Offer{"text/plain", "caption"}, Offer{"image/png", png}};
        auto item = readFromOwner(board, owner, "image/png");
        ASSERT_TRUE(item);
        EXPECT_EQ(item->format, BulkFormat::png);
        EXPECT_EQ(item->bytes, Bytes(png.begin(), png.end()));
    }
    {
        Owner owner{Offer{"text/plain", "only words"}};
        auto item = readFromOwner(board, owner, "text/plain");
        ASSERT_TRUE(item);
        EXPECT_EQ(*item, text("only words"));
    }
    {
        // Something that is neither a picture nor text.
        Owner owner{Offer{"application/x-game-save", "\x01\x02"}};
        // A type that is neither picture nor text reads as nothing at all.
        EXPECT_FALSE(readFromOwner(board, owner, "application/x-game-save"));
    }
}

TEST(SystemPasteboard, ACopyMarkedSecretByAPasswordManagerIsNotRead) {
    SystemPasteboard board;
    // The no-op deleter lets the sync share the stack-owned board without ever deleting it.
    ClipboardSync sync(std::shared_ptr<SystemPasteboard>(&board, [](SystemPasteboard*) {}));
    for (std::string_view hint : kSecretClipboardTypes) {
        SCOPED_TRACE(std::string(hint));
        // What KeePassXC offers for a password: the text, and the mark beside it.
        Owner owner{Offer{"text/plain", "hunter2"}, Offer{std::string(hint), "secret"}};
        auto item = readFromOwner(board, owner, std::string(hint).c_str());
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->secret);
        EXPECT_TRUE(item->bytes.empty()) << "the password itself was read";
        auto polled = sync.poll();
        ASSERT_TRUE(polled);
        EXPECT_TRUE(polled->secret);
        EXPECT_TRUE(sync.owned().empty()) << "nothing of it is remembered either";
    }
}

TEST(SystemPasteboard, BmpOnlyDataOfThisProcessIsReadAsPng) {
    SystemPasteboard board;
    // setMimeData takes ownership of data, so it is not deleted here.
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/bmp"), encoded(picture(), "BMP"));
    QGuiApplication::clipboard()->setMimeData(data);
    auto item = board.read();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->format, BulkFormat::png);
    EXPECT_EQ(decodedPng(*item), picture());
}

TEST(SystemPasteboard, EmptyTextAndOpaqueItemsLeaveNothing) {
    SystemPasteboard board;
    // Empty text counts as nothing on the clipboard.
    QGuiApplication::clipboard()->setText(QString());
    EXPECT_FALSE(board.read());

    board.write(text("something"));
    ASSERT_TRUE(board.read());
    // Writing an opaque item leaves nothing readable, so the earlier text does not survive it.
    board.write(ClipboardItem::make(BulkFormat::opaque, Bytes{1, 2, 3}));
    EXPECT_FALSE(board.read());
}

TEST(SystemPasteboard, SyncDoesNotEchoWhatItPutThere) {
    auto board = std::make_shared<SystemPasteboard>();
    ClipboardSync sync(board);
    sync.apply(text("from the PC"));
    // Lets the change that apply caused be delivered first, so that poll sees the sync's own write
    // and returns nothing.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_FALSE(sync.poll());

    const auto before = board->changeCount();
    Owner owner{Offer{"text/plain", "typed here"}};
    ASSERT_TRUE(owner.ready());
    // The count moves when Qt hears of the change, which may be after the new text can be read.
    ASSERT_TRUE(waitFor([&] { return board->changeCount() != before; }))
        << "a change by another program was not counted";
    auto item = sync.poll();
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, text("typed here"));
}

}  // namespace
}  // namespace tessavane
