#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "features/clipboard/clipboard_surface.h"

namespace tessavane {

// Decides what on the local clipboard should go to the other machine, and
// puts what comes from it on the clipboard, without echoing either back.
// poll() and apply() run on the main thread; owns() and the peer hash may be
// used from any thread.
class ClipboardSync {
public:
    explicit ClipboardSync(std::shared_ptr<ClipboardSurface> surface);

    // The local item to send, or nothing: unchanged, empty, or already known.
    // A secret item comes back as it is, never to be sent: the caller says so.
    std::optional<ClipboardItem> poll();
    // Puts an item from the other machine on the clipboard.
    void apply(const ClipboardItem& item);

    // Whether content with this hash is already here (the bulk channel's owns hook).
    bool owns(const BulkHash& hash) const;
    std::vector<BulkHash> owned() const;

    // The last item known to be on the other machine.
    std::optional<BulkHash> peerHash() const;
    void setPeerHash(std::optional<BulkHash> hash);

    ClipboardSurface& surface() { return *surface_; }

private:
    bool ownsLocked(const BulkHash& hash) const;

    std::shared_ptr<ClipboardSurface> surface_;
    mutable std::mutex lock_;  // guards owned_ and peerHash_; never held while the surface is used
    std::vector<BulkHash> owned_;
    std::optional<BulkHash> peerHash_;
    // The smallest value, so the first poll() always reads.
    std::int64_t lastChangeCount_ = std::numeric_limits<std::int64_t>::min();
};

}  // namespace tessavane
