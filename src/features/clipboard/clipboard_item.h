#pragma once

#include <string>

#include "bulk/bulk_types.h"
#include "common/bytes.h"

namespace tessavane {

// What the clipboard holds: text as UTF-8 or a picture as PNG, with the
// SHA-256 that identifies it on both machines.
struct ClipboardItem {
    BulkFormat format = BulkFormat::utf8Text;
    Bytes bytes;
    BulkHash hash{};

    // An item of these bytes with its hash worked out.
    static ClipboardItem make(BulkFormat format, Bytes bytes);

    // A short label such as "Text, 12 bytes"; the offer's description.
    std::string describe() const;

    bool operator==(const ClipboardItem&) const = default;
};

}  // namespace tessavane
