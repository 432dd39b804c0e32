#pragma once

#include <string>
#include <string_view>

namespace tessavane {

// Text from outside (a PC's name, a service name) made safe to show on one line
// and to write into a log or a report line: control characters, line and
// paragraph separators and bidirectional controls become spaces, so the text
// can neither start a line of its own nor reorder the rest of a line; bytes
// that are not UTF-8 become U+FFFD.
std::string oneLineText(std::string_view text);

}  // namespace tessavane
