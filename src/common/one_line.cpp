/*
 * Walks UTF-8 one code point at a time with ICU and replaces line-breaking or reordering
 * characters with a space.
 */
#include "common/one_line.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tessavane {

namespace {

bool breaksTheLine(UChar32 c) {
    const auto type = u_charType(c);
    return type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
           u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
}

}  // namespace

std::string oneLineText(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::string out;
    out.reserve(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        // Advances i past one code point, or past an ill-formed sequence, and sets c negative in
        // that case.
        U8_NEXT(s, i, length, c);
        if (c < 0)
            out += "\uFFFD";
        else if (breaksTheLine(c))
            out += ' ';
        else
            out.append(text.substr(std::size_t(start), std::size_t(i - start)));
    }
    return out;
}

}  // namespace tessavane
