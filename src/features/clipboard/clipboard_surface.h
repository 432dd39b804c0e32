#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "features/clipboard/clipboard_item.h"

namespace tessavane {

// The system clipboard as the sync sees it; used from the main thread only.
class ClipboardSurface {
public:
    virtual ~ClipboardSurface() = default;

    // Changes whenever the clipboard's contents change.
    virtual std::int64_t changeCount() const = 0;
    // The current contents, or nothing when they are neither a picture nor text.
    virtual std::optional<ClipboardItem> read() = 0;
    // Replaces the contents; an opaque item leaves the clipboard empty.
    virtual void write(const ClipboardItem& item) = 0;

    // Called on the main thread soon after the contents change, where the
    // system announces changes; a surface that cannot tell never calls it.
    virtual void onChange(std::function<void()> changed) {}
    // False where the desktop hides the clipboard from a program in the
    // background: changes are then seen only while its window has the focus.
    virtual bool seesChangesInBackground() const { return true; }
};

}  // namespace tessavane
