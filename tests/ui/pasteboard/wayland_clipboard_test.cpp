// The Wayland clipboard against a real compositor with data-control: a
// headless sway, run as an unprivileged user when the tests run as root
// (sway refuses root); other clients copy and paste with wl-copy/wl-paste.

#include "ui/pasteboard/wayland_clipboard.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "features/clipboard/clipboard_sync.h"
#include "ui/pasteboard/headless_sway.h"
#include "ui/pasteboard/system_clipboard.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;

template <class F>
bool waitFor(F done, std::chrono::milliseconds limit = 3s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
    }
    return done();
}

// Runs a wl-clipboard tool as another client of the compositor.
QByteArray tool(const QString& program, const QStringList& arguments, const QByteArray& input = {}, int* exit = nullptr) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted(3000)) return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(5000)) p.kill();
    if (exit) *exit = p.exitCode();
    return p.readAllStandardOutput();
}

QByteArray png() {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

Bytes bytesOf(const QByteArray& a) { return Bytes(a.begin(), a.end()); }

class Sway : public ::testing::Environment {
public:
    void SetUp() override {
        sway_ = std::make_unique<testing::HeadlessSway>();
        ::setenv("XDG_RUNTIME_DIR", sway_->runtimeDir().c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", testing::HeadlessSway::display().c_str(), 1);
        // This process needs no window: only the helpers talk to the compositor.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "wayland_clipboard_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override {
        app_.reset();
        sway_.reset();
    }

private:
    std::unique_ptr<testing::HeadlessSway> sway_;
    std::unique_ptr<QGuiApplication> app_;
};

TEST(WaylandClipboard, CopiesByOtherProgramsAreAnnouncedAndRead) {
    auto clipboard = WaylandClipboard::create();
    ASSERT_TRUE(clipboard) << "sway offers data-control";
    int announced = 0;
    clipboard->onChange([&] { ++announced; });
    waitFor([] { return false; }, 300ms);  // the watcher's report of the selection it found at start
    const int before = announced;
    const auto count = clipboard->changeCount();

    tool("wl-copy", {}, "hello from another app");
    ASSERT_TRUE(waitFor([&] { return announced > before; }, 1s)) << "the copy was announced within a second";
    EXPECT_NE(clipboard->changeCount(), count);
    EXPECT_EQ(clipboard->read(), ClipboardItem::make(BulkFormat::utf8Text, bytesOf("hello from another app")));

    tool("wl-copy", {"--type", "image/png"}, png());
    ASSERT_TRUE(waitFor([&] { return announced > before + 1; }, 1s));
    EXPECT_EQ(clipboard->read(), ClipboardItem::make(BulkFormat::png, bytesOf(png())));
}

TEST(WaylandClipboard, WritesReachOtherProgramsAndOpaqueClears) {
    auto clipboard = WaylandClipboard::create();
    ASSERT_TRUE(clipboard);
    clipboard->write(ClipboardItem::make(BulkFormat::utf8Text, bytesOf("from the PC \xff")));
    EXPECT_EQ(tool("wl-paste", {"--no-newline"}), QByteArray("from the PC \xef\xbf\xbd"))
        << "an ill-formed sequence becomes U+FFFD";
    clipboard->write(ClipboardItem::make(BulkFormat::png, bytesOf(png())));
    EXPECT_EQ(tool("wl-paste", {"--type", "image/png"}), png());
    clipboard->write(ClipboardItem::make(BulkFormat::opaque, bytesOf("x")));
    int exit = 0;
    tool("wl-paste", {"--list-types"}, {}, &exit);
    EXPECT_NE(exit, 0) << "nothing is on the clipboard";
}

TEST(WaylandClipboard, WhatCameFromThePcIsNotSentBack) {
    std::shared_ptr<WaylandClipboard> clipboard = WaylandClipboard::create();
    ASSERT_TRUE(clipboard);
    int announced = 0;
    clipboard->onChange([&] { ++announced; });
    ClipboardSync sync(clipboard);
    waitFor([] { return false; }, 300ms);
    sync.poll();
    const int before = announced;
    sync.apply(ClipboardItem::make(BulkFormat::utf8Text, bytesOf("x")));
    ASSERT_TRUE(waitFor([&] { return announced > before; }, 1s)) << "our own write is reported too";
    EXPECT_FALSE(sync.poll());
}

TEST(WaylandClipboard, ACompositorWithoutDataControlGetsNone) {
    // A watcher that gives up at once, as wl-paste --watch does on GNOME.
    EXPECT_FALSE(WaylandClipboard::create({"false", "false"}));
    EXPECT_FALSE(WaylandClipboard::create({"/nonexistent/wl-paste", "wl-copy"}));
    // On this desktop the interface gets the data-control one.
    auto surface = makeSystemClipboard();
    EXPECT_NE(dynamic_cast<WaylandClipboard*>(surface.get()), nullptr);
    EXPECT_TRUE(surface->seesChangesInBackground());
}

}  // namespace
}  // namespace tessavane

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new tessavane::Sway);
    return RUN_ALL_TESTS();
}
