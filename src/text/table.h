#pragma once

#include <functional>
#include <map>
#include <string>

namespace tessavane::L {

// Key -> text, all files of one language merged.
using Table = std::map<std::string, std::string, std::less<>>;

}  // namespace tessavane::L
