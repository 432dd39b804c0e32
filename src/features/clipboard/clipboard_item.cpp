#include "features/clipboard/clipboard_item.h"

#include "crypto/crypto.h"
#include "text/l.h"

namespace tessavane {

ClipboardItem ClipboardItem::make(BulkFormat format, Bytes bytes) {
    ClipboardItem item{format, std::move(bytes), {}};
    item.hash = crypto::sha256(item.bytes);
    return item;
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
