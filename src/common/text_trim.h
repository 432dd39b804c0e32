#pragma once

#include <string>
#include <string_view>

namespace tessavane {

// The text without white space and line breaks (Unicode White_Space) at either end.
std::string trimWhiteSpace(std::string_view text);

}  // namespace tessavane
