/*
 * Finds grapheme-cluster boundaries in UTF-8 text with an ICU character break iterator kept per
 * thread. The text is attached through a UText, and boundaryAtOrBefore drives the iterator to find
 * a cut point. When ICU is unavailable, it falls back to code-point boundaries.
 */
#include "common/whole_characters.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>

#include <memory>

namespace tessavane {

namespace {

// Making a character iterator loads its rules: one per thread, made once.
icu::BreakIterator* threadIterator() {
    // The lambda runs once per thread. If creation fails, the result is null, and each
    // WholeCharacters on that thread uses the fallback.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return iterator.get();
}

}  // namespace

WholeCharacters::WholeCharacters(std::string_view text) : iterator_(threadIterator()), bytes_(text) {
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the caller's bytes in place, so the text must outlive this object.
    text_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_SUCCESS(status) && iterator_ != nullptr) iterator_->setText(text_, status);
    ok_ = U_SUCCESS(status) && iterator_ != nullptr;
}

WholeCharacters::~WholeCharacters() { utext_close(text_); }

std::size_t WholeCharacters::boundaryAtOrBefore(std::size_t offset) {
    // Any offset at or past the end maps to the end of the text.
    if (offset >= bytes_.size()) return bytes_.size();
    if (!ok_) {
        // Without character data, a whole code point at least.
        while (offset > 0 && (static_cast<unsigned char>(bytes_[offset]) & 0xC0) == 0x80) --offset;
        return offset;
    }
    // preceding() would first move an offset inside a code point back to its start.
    auto at = static_cast<int32_t>(offset);
    // following() moves to the first boundary after at; with none there, last() puts the iterator
    // at the end.
    if (iterator_->following(at) == icu::BreakIterator::DONE) iterator_->last();
    // If that boundary lies past at, the one before it is taken. For "e" + U+0301 + "x" (bytes 0,
    // 1–2, 3), offset 2 reaches 3 and steps back to 0.
    int32_t boundary = iterator_->current() <= at ? iterator_->current() : iterator_->previous();
    return boundary == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(boundary);
}

bool WholeCharacters::isBoundary(std::size_t offset) {
    // Both ends count as boundaries even without ICU; an inner offset then counts as a boundary
    // only if ICU says so.
    if (offset == 0 || offset == bytes_.size()) return true;
    return ok_ && offset < bytes_.size() && iterator_->isBoundary(static_cast<int32_t>(offset));
}

std::string clipToWholeCharacters(std::string_view text, std::size_t maxBytes) {
    // Short enough text is returned whole without creating an iterator.
    if (text.size() <= maxBytes) return std::string(text);
    WholeCharacters characters(text);
    return std::string(text.substr(0, characters.boundaryAtOrBefore(maxBytes)));
}

}  // namespace tessavane
