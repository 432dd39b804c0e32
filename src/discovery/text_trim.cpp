/*
 * Text helpers built on ICU: trimming Unicode white space from both ends of UTF-8 text, cutting
 * UTF-8 to a byte limit at boundaries between user-perceived characters, and comparing texts with
 * case folding.
 */
#include "discovery/text_trim.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace tessavane::text_trim {

std::string whitespace(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // A malformed sequence gives c < 0 and stops the trim, so that byte and everything after
        // it are kept as they are.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        // U8_PREV does not step back past begin, so the backward scan never reaches the part
        // already trimmed. Text that is all white space ends with end equal to begin and gives an
        // empty string.
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string toByteLimit(std::string_view text, std::size_t maxBytes) {
    // Text already within the limit comes back unchanged, invalid UTF-8 included; only longer text
    // is converted.
    if (text.size() <= maxBytes) return std::string(text);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::string utf8;
    // The cut is taken from this re-encoded form, so byte counts below refer to it rather than to
    // the input bytes.
    unicode.toUTF8String(utf8);
    if (U_FAILURE(status) || !characters) {
        // Without break data, cut at a code point boundary at least.
        std::size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
        return utf8.substr(0, cut);
    }
    characters->setText(unicode);
    // Forward over character boundaries, keeping the last one whose prefix fits.
    std::size_t kept = 0;
    std::size_t bytes = 0;
    int32_t from = characters->first();
    for (int32_t to = characters->next(); to != icu::BreakIterator::DONE; from = to, to = characters->next()) {
        std::string piece;
        unicode.tempSubString(from, to - from).toUTF8String(piece);
        // Stops at the first character that would pass the limit, so no character is split. For
        // example, limit 5 with pieces of 2, 2 and 4 bytes keeps 4.
        if (bytes + piece.size() > maxBytes) break;
        bytes += piece.size();
        kept = bytes;
    }
    // A first character longer than the limit leaves kept at 0 and gives an empty result.
    return utf8.substr(0, kept);
}

// Both texts are converted from UTF-8 and compared after default case folding, so letters that
// differ only in case compare equal.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    icu::UnicodeString ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    icu::UnicodeString ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace tessavane::text_trim
