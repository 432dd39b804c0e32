#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "features/clipboard/clipboard_surface.h"

class QClipboard;
class QObject;

namespace tessavane {

// The system clipboard through Qt. Create and use it on the Qt main thread,
// after the QGuiApplication exists.
class SystemPasteboard : public ClipboardSurface {
public:
    SystemPasteboard();
    ~SystemPasteboard() override;
    SystemPasteboard(const SystemPasteboard&) = delete;
    SystemPasteboard& operator=(const SystemPasteboard&) = delete;

    // Advances on every change the system reports, ours included.
    std::int64_t changeCount() const override { return changes_; }
    // A PNG; else any other picture, converted to PNG; else non-empty text;
    // a secret item when a password manager marked it.
    std::optional<ClipboardItem> read() override;
    // Text or PNG; an opaque item empties the clipboard.
    void write(const ClipboardItem& item) override;
    // On X11 every change is announced (XFixes); on a Wayland desktop Qt hears
    // of changes only while one of this program's windows has the focus.
    void onChange(std::function<void()> changed) override { changed_ = std::move(changed); }
    bool seesChangesInBackground() const override;

private:
    QClipboard* clipboard_;
    std::unique_ptr<QObject> listener_;  // owns the change connection
    std::int64_t changes_ = 0;
    std::function<void()> changed_;
};

}  // namespace tessavane
