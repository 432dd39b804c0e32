#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QStringList>

#include "features/clipboard/clipboard_surface.h"

class QObject;
class QProcess;

namespace tessavane {

// The clipboard of a Wayland desktop whose compositor offers data-control
// (KDE Plasma, sway and other wlroots compositors), through Debian's
// wl-clipboard tools run as helpers: "wl-paste --watch" announces every new
// selection, wl-paste reads it and wl-copy sets it (and keeps serving it after
// we return, as a selection must be). Create and use on the Qt main thread.
//
// Nothing here waits for a helper: the program that owns the selection may be
// stopped or slow, and the interface must not stop with it. A new selection is
// read in the background; only once it has been read in full does the change
// count move and the change get announced, and read() gives that copy.
class WaylandClipboard final : public ClipboardSurface {
public:
    struct Tools {
        std::string paste = "wl-paste";
        std::string copy = "wl-copy";
    };
    struct Limits {
        // One helper's whole run; a 64 MiB picture from a slow program still fits.
        std::chrono::milliseconds helper{5000};
        // Output beyond this is not read: the helper is stopped and the item
        // keeps one byte more than this, so that offering it says it is too large.
        std::int64_t bytes = 64 * 1024 * 1024;
        // A watcher that ends is started again after this, doubling up to the
        // most, and given up after so many ends in a row.
        std::chrono::milliseconds restartFirst{1000};
        std::chrono::milliseconds restartMost{60000};
        int restarts = 10;
    };

    // Nothing when the tools are missing or the compositor offers no data-control.
    static std::unique_ptr<WaylandClipboard> create();
    static std::unique_ptr<WaylandClipboard> create(Tools tools);
    static std::unique_ptr<WaylandClipboard> create(Tools tools, Limits limits);
    ~WaylandClipboard() override;
    WaylandClipboard(const WaylandClipboard&) = delete;
    WaylandClipboard& operator=(const WaylandClipboard&) = delete;

    // Advances each time a new selection has been read.
    std::int64_t changeCount() const override { return changes_; }
    // The selection last read: a PNG; else any other picture, converted to
    // PNG; else non-empty text; a secret item when a password manager marked it.
    std::optional<ClipboardItem> read() override { return current_; }
    // Text or PNG; an opaque item clears the clipboard. Returns at once.
    void write(const ClipboardItem& item) override;
    void onChange(std::function<void()> changed) override { changed_ = std::move(changed); }
    // False once the watcher has ended too often to be started again.
    bool seesChangesInBackground() const override { return watching_; }

    // A selection is being read.
    bool reading() const { return readingHelper_ != nullptr; }

private:
    WaylandClipboard(Tools tools, Limits limits);
    bool startWatcher();
    void watcherEnded();
    void startReading();
    void readType(std::uint64_t generation, QStringList candidates);
    void finishReading(std::uint64_t generation, std::optional<ClipboardItem> item);
    void startWriting();

    Tools tools_;
    Limits limits_;
    std::unique_ptr<QObject> helpers_;  // parent of every helper: they end with this object
    QProcess* watcher_ = nullptr;
    std::chrono::steady_clock::time_point watcherStarted_;
    int watcherEnds_ = 0;
    bool watching_ = true;
    QProcess* readingHelper_ = nullptr;
    std::uint64_t generation_ = 0;  // of the reading under way; older results are dropped
    QProcess* writingHelper_ = nullptr;
    std::optional<ClipboardItem> pendingWrite_;
    std::int64_t changes_ = 0;
    std::optional<ClipboardItem> current_;
    std::function<void()> changed_;
};

}  // namespace tessavane
