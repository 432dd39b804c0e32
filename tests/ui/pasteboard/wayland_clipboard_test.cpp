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
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "features/clipboard/clipboard_sync.h"
#include "features/clipboard/secret_hint.h"
#include "support/temp_folder.h"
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

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether a child of this process runs with this word among its arguments.
bool childRunsWith(const std::string& word) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string stat = fileText(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent != ::getpid()) continue;
        std::string arguments = fileText(entry.path() / "cmdline");
        for (char& c : arguments)
            if (c == '\0') c = ' ';
        if ((" " + arguments).find(" " + word + " ") != std::string::npos) return true;
    }
    return false;
}

// Another program holding the clipboard: wl-copy in the foreground, which can be stopped.
class Owner {
public:
    explicit Owner(const QByteArray& text) {
        process_.start("wl-copy", {"--foreground"});
        process_.waitForStarted(3000);
        process_.write(text);
        process_.closeWriteChannel();
    }
    ~Owner() {
        ::kill(pid(), SIGCONT);
        process_.kill();
        process_.waitForFinished(3000);
    }
    pid_t pid() const { return pid_t(process_.processId()); }

private:
    QProcess process_;
};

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
    // A write returns at once; the helper puts it there a moment later.
    clipboard->write(ClipboardItem::make(BulkFormat::utf8Text, bytesOf("from the PC \xff")));
    EXPECT_TRUE(waitFor([] { return tool("wl-paste", {"--no-newline"}) == QByteArray("from the PC \xef\xbf\xbd"); }))
        << "an ill-formed sequence becomes U+FFFD";
    clipboard->write(ClipboardItem::make(BulkFormat::png, bytesOf(png())));
    EXPECT_TRUE(waitFor([] { return tool("wl-paste", {"--type", "image/png"}) == png(); }));
    clipboard->write(ClipboardItem::make(BulkFormat::opaque, bytesOf("x")));
    EXPECT_TRUE(waitFor([] {
        int exit = 0;
        tool("wl-paste", {"--list-types"}, {}, &exit);
        return exit != 0;
    })) << "nothing is on the clipboard";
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

TEST(WaylandClipboard, AStoppedOwnerNeverHoldsUpTheEventLoop) {
    Owner owner("held by a stopped program");
    ASSERT_TRUE(waitFor([] { return tool("wl-paste", {"--no-newline"}) == "held by a stopped program"; }));
    ASSERT_EQ(::kill(owner.pid(), SIGSTOP), 0);

    // Started now, the watcher reports the stopped program's selection, and its
    // contents are asked for; the feature polls as it refreshes.
    std::shared_ptr<WaylandClipboard> clipboard = WaylandClipboard::create();
    ASSERT_TRUE(clipboard);
    ClipboardSync sync(clipboard);
    clipboard->onChange([&] { sync.poll(); });
    EXPECT_FALSE(sync.poll());
    ASSERT_TRUE(waitFor([] { return childRunsWith("--type"); })) << "a helper waits for the stopped program";

    bool answered = false;
    bool helperStillWaiting = false;
    QTimer::singleShot(0, [&] {
        answered = true;
        helperStillWaiting = childRunsWith("--type");
    });
    ASSERT_TRUE(waitFor([&] { return answered; })) << "a queued event was not handled";
    EXPECT_TRUE(helperStillWaiting) << "it was handled only after the helper had given up";
    EXPECT_TRUE(clipboard->reading());

    // Nor does the stopped program hold up the next copy by another one.
    tool("wl-copy", {}, "copied meanwhile");
    EXPECT_TRUE(waitFor([&] { return clipboard->read() == ClipboardItem::make(BulkFormat::utf8Text, bytesOf("copied meanwhile")); }));
    EXPECT_EQ(sync.owned(), std::vector{ClipboardItem::make(BulkFormat::utf8Text, bytesOf("copied meanwhile")).hash});
}

TEST(WaylandClipboard, OutputIsCutAtTheLimitWhileItIsRead) {
    WaylandClipboard::Limits limits;
    limits.bytes = 1 << 20;
    auto clipboard = WaylandClipboard::create({}, limits);
    ASSERT_TRUE(clipboard);
    tool("wl-copy", {}, QByteArray(3 << 20, 'w'));
    ASSERT_TRUE(waitFor([&] { return clipboard->read() && clipboard->read()->bytes.size() > 1000; }));
    // One byte more than the limit, so that offering it says it is too large; the rest was never read.
    EXPECT_EQ(clipboard->read()->bytes.size(), std::size_t(limits.bytes) + 1);
    EXPECT_EQ(clipboard->read()->format, BulkFormat::utf8Text);
}

TEST(WaylandClipboard, AWatcherThatEndsIsStartedAgainAndGivenUpAfterAFew) {
    testing::TempFolder folder;
    const auto log = folder / "runs";
    const auto pidFile = folder / "watcher";
    const auto paste = folder / "wl-paste";
    std::ofstream(paste) << "#!/bin/sh\n"
                         << "echo \"$1\" >> '" << log.string() << "'\n"
                         << "[ \"$1\" = --watch ] && echo $$ > '" << pidFile.string() << "'\n"
                         << "exec wl-paste \"$@\"\n";
    std::filesystem::permissions(paste, std::filesystem::perms::owner_all);
    auto runs = [&](const std::string& first) {
        std::istringstream lines(fileText(log));
        int n = 0;
        for (std::string line; std::getline(lines, line);) n += (line == "--watch") == (first == "--watch");
        return n;
    };
    auto watcher = [&] { return std::atoi(fileText(pidFile).c_str()); };

    WaylandClipboard::Limits limits;
    limits.restartFirst = std::chrono::milliseconds(50);
    limits.restarts = 2;
    auto clipboard = WaylandClipboard::create({paste.string(), "wl-copy"}, limits);
    ASSERT_TRUE(clipboard);
    for (int end = 1; end <= 2; ++end) {
        SCOPED_TRACE(end);
        const int old = watcher();
        ASSERT_EQ(::kill(old, SIGKILL), 0);
        ASSERT_TRUE(waitFor([&] { return runs("--watch") == end + 1 && watcher() != old; })) << "started again";
        const QByteArray text = "copied after the watcher ended " + QByteArray::number(end);
        tool("wl-copy", {}, text);
        EXPECT_TRUE(waitFor([&] { return clipboard->read() == ClipboardItem::make(BulkFormat::utf8Text, bytesOf(text)); }));
        EXPECT_TRUE(clipboard->seesChangesInBackground());
    }

    ::kill(watcher(), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !clipboard->seesChangesInBackground(); })) << "given up after the third end";
    // Without a watcher, looking at the clipboard starts no helper.
    const int helpers = runs("other");
    for (int i = 0; i < 50; ++i) {
        clipboard->changeCount();
        clipboard->read();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_EQ(runs("other"), helpers);
    EXPECT_EQ(runs("--watch"), 3);
}

TEST(WaylandClipboard, ACopyMarkedSecretIsNeitherReadNorSent) {
    std::shared_ptr<WaylandClipboard> clipboard = WaylandClipboard::create();
    ASSERT_TRUE(clipboard);
    ClipboardSync sync(clipboard);
    for (std::string_view hint : kSecretClipboardTypes) {
        SCOPED_TRACE(std::string(hint));
        tool("wl-copy", {"--type", QString::fromUtf8(hint.data(), qsizetype(hint.size()))}, "secret");
        ASSERT_TRUE(waitFor([&] { return clipboard->read() && clipboard->read()->secret; }));
        auto item = sync.poll();
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->secret);
        EXPECT_TRUE(item->bytes.empty());
        tool("wl-copy", {}, "ordinary");
        ASSERT_TRUE(waitFor([&] { return clipboard->read() == ClipboardItem::make(BulkFormat::utf8Text, bytesOf("ordinary")); }));
    }
}

}  // namespace
}  // namespace tessavane

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new tessavane::Sway);
    return RUN_ALL_TESTS();
}
