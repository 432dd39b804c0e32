#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessavane::Wording {

// A friendly text for a raw, mechanical error message, or nothing when the
// message does not look mechanical.
std::optional<std::string> humanError(std::string_view text);
// A raw message made readable: the friendly text, else the message without
// device numbers and hexadecimal codes, tidied.
std::string plain(std::string_view text);
std::string tidy(std::string_view text);
std::string firstSentence(std::string_view text);

}  // namespace tessavane::Wording
