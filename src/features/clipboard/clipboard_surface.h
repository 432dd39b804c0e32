#pragma once

#include <cstdint>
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
};

}  // namespace tessavane
