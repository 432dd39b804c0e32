#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "features/clipboard/clipboard_surface.h"

class QProcess;

namespace tessavane {

// The clipboard of a Wayland desktop whose compositor offers data-control
// (KDE Plasma, sway and other wlroots compositors), through Debian's
// wl-clipboard tools run as helpers: "wl-paste --watch" announces every new
// selection, wl-paste reads it and wl-copy sets it (and keeps serving it after
// we return, as a selection must be). Create and use on the Qt main thread.
class WaylandClipboard final : public ClipboardSurface {
public:
    struct Tools {
        std::string paste = "wl-paste";
        std::string copy = "wl-copy";
    };

    // Nothing when the tools are missing or the compositor offers no data-control.
    static std::unique_ptr<WaylandClipboard> create();
    static std::unique_ptr<WaylandClipboard> create(Tools tools);
    ~WaylandClipboard() override;
    WaylandClipboard(const WaylandClipboard&) = delete;
    WaylandClipboard& operator=(const WaylandClipboard&) = delete;

    // Advances on every selection the watcher reports; should the watcher end,
    // on every look, so the contents are still read (and their hash compared).
    std::int64_t changeCount() const override;
    // A PNG; else any other picture, converted to PNG; else non-empty text.
    std::optional<ClipboardItem> read() override;
    // Text or PNG; an opaque item clears the clipboard.
    void write(const ClipboardItem& item) override;
    void onChange(std::function<void()> changed) override { changed_ = std::move(changed); }

private:
    explicit WaylandClipboard(Tools tools);

    Tools tools_;
    std::unique_ptr<QProcess> watcher_;
    mutable std::int64_t changes_ = 0;
    std::function<void()> changed_;
};

}  // namespace tessavane
