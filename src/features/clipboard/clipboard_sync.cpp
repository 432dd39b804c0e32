#include "features/clipboard/clipboard_sync.h"

#include <algorithm>

namespace tessavane {

ClipboardSync::ClipboardSync(std::shared_ptr<ClipboardSurface> surface) : surface_(std::move(surface)) {}

std::optional<ClipboardItem> ClipboardSync::poll() {
    const std::int64_t count = surface_->changeCount();
    if (count == lastChangeCount_) return std::nullopt;
    lastChangeCount_ = count;
    std::optional<ClipboardItem> item = surface_->read();
    if (!item) return std::nullopt;
    if (item->secret) return item;  // the caller keeps it here and says so

    std::lock_guard guard(lock_);
    // Content that came from the other machine, or that was already sent.
    if (ownsLocked(item->hash)) return std::nullopt;
    owned_ = {item->hash};
    if (peerHash_ == item->hash) return std::nullopt;  // the other machine has it already
    return item;
}

void ClipboardSync::apply(const ClipboardItem& item) {
    {
        std::lock_guard guard(lock_);
        owned_ = {item.hash};
        peerHash_ = item.hash;
    }
    surface_->write(item);
    lastChangeCount_ = surface_->changeCount();  // our own write is no local change
    // The clipboard may hand the content back in another form (a picture
    // re-encoded, text normalised); that form must not be sent back either.
    if (std::optional<ClipboardItem> stored = surface_->read(); stored && !stored->secret) {
        std::lock_guard guard(lock_);
        if (!ownsLocked(stored->hash)) owned_.push_back(stored->hash);
    }
}

bool ClipboardSync::ownsLocked(const BulkHash& hash) const {
    return std::find(owned_.begin(), owned_.end(), hash) != owned_.end();
}

bool ClipboardSync::owns(const BulkHash& hash) const {
    std::lock_guard guard(lock_);
    return ownsLocked(hash);
}

std::vector<BulkHash> ClipboardSync::owned() const {
    std::lock_guard guard(lock_);
    return owned_;
}

std::optional<BulkHash> ClipboardSync::peerHash() const {
    std::lock_guard guard(lock_);
    return peerHash_;
}

void ClipboardSync::setPeerHash(std::optional<BulkHash> hash) {
    std::lock_guard guard(lock_);
    peerHash_ = hash;
}

}  // namespace tessavane
