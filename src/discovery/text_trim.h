#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessavane::text_trim {

// Removes white space and line breaks (Unicode White_Space) at both ends.
std::string whitespace(std::string_view text);
// Removes whole user-perceived characters from the end until the UTF-8 form
// has at most maxBytes bytes.
std::string toByteLimit(std::string_view text, std::size_t maxBytes);
// Compares two texts without regard to letter case.
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tessavane::text_trim
