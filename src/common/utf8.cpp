/*
 * Validates UTF-8 by decoding each multi-byte sequence and rejecting overlong forms, surrogates,
 * values past U+10FFFF and truncated sequences.
 */
#include "common/utf8.h"

#include <cstdint>

namespace tessavane {

bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        auto b = static_cast<std::uint8_t>(bytes[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (b < 0x80) { ++i; continue; }
        // Leads C0 and C1 could only encode ASCII, which is always overlong, so they fall through
        // to the rejection; so do F5 to FF.
        if (b >= 0xC2 && b <= 0xDF) { extra = 1; cp = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) { extra = 2; cp = b & 0x0F; }
        else if (b >= 0xF0 && b <= 0xF4) { extra = 3; cp = b & 0x07; }
        else return false;
        // The lead byte and all its continuation bytes must fit: with extra 2, at least 3 bytes
        // must remain.
        if (n - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto c = static_cast<std::uint8_t>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // For example, E0 80 80 decodes to 0, which is below 0x800, so it is rejected as overlong.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace tessavane
