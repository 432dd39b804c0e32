#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <unicode/utext.h>
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class BreakIterator;
U_NAMESPACE_END

namespace tessavane {

// Where the user-perceived characters (extended grapheme clusters) of one UTF-8
// text begin and end; offsets are byte offsets. Borrows the calling thread's
// character iterator, so it lives only as long as the text it was given and no
// other WholeCharacters may be in use on the same thread meanwhile.
class WholeCharacters {
public:
    explicit WholeCharacters(std::string_view text);
    ~WholeCharacters();
    WholeCharacters(const WholeCharacters&) = delete;
    WholeCharacters& operator=(const WholeCharacters&) = delete;

    // The last character boundary at or before offset (0 when there is none).
    std::size_t boundaryAtOrBefore(std::size_t offset);
    bool isBoundary(std::size_t offset);

private:
    icu::BreakIterator* iterator_;
    std::string_view bytes_;
    UText* text_ = nullptr;
    bool ok_ = false;
};

// text with whole characters dropped from its end until it is at most maxBytes
// bytes long; possibly empty.
std::string clipToWholeCharacters(std::string_view text, std::size_t maxBytes);

}  // namespace tessavane
