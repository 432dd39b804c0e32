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
    // Marked secret by the program that copied it (a password manager): it
    // never leaves this computer, and its contents are not even read.
    bool secret = false;

    // An item of these bytes with its hash worked out.
    static ClipboardItem make(BulkFormat format, Bytes bytes);
    // What the clipboard holds when a password manager has marked it secret.
    static ClipboardItem secretItem();

    // A short label such as "Text, 12 bytes"; the offer's description.
    std::string describe() const;

    bool operator==(const ClipboardItem&) const = default;
};

}  // namespace tessavane
