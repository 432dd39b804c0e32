/*
 * Builds clipboard items. `make` hashes the bytes with SHA-256 so the sync can recognise content
 * by its hash alone. `secretItem` yields an item flagged secret with no bytes. `marksSecret`
 * checks offered types against the secret-hint table. `describe` turns format and size into a
 * localised label.
 */
#include "features/clipboard/clipboard_item.h"

#include <algorithm>

#include "crypto/crypto.h"
#include "features/clipboard/secret_hint.h"
#include "text/l.h"

namespace tessavane {

ClipboardItem ClipboardItem::make(BulkFormat format, Bytes bytes) {
    // The hash is taken from item.bytes, not from the parameter, because the parameter has already
    // been moved from by this point.
    ClipboardItem item{format, std::move(bytes), {}};
    item.hash = crypto::sha256(item.bytes);
    return item;
}

ClipboardItem ClipboardItem::secretItem() {
    ClipboardItem item;
    item.secret = true;
    return item;
}

// True as soon as any one offered type matches a table entry exactly; an empty list gives false.
bool marksSecret(const std::vector<std::string>& types) {
    return std::any_of(types.begin(), types.end(), [](const std::string& type) {
        return std::find(kSecretClipboardTypes.begin(), kSecretClipboardTypes.end(), type) != kSecretClipboardTypes.end();
    });
}

std::string ClipboardItem::describe() const {
    const std::string size = L::bytes(bytes.size());
    switch (format) {
        case BulkFormat::utf8Text: return L::t("clip.item.text", size);
        case BulkFormat::png: return L::t("clip.item.image", size);
        case BulkFormat::opaque: break;
    }
    return L::t("clip.item.data", size);
}

}  // namespace tessavane
