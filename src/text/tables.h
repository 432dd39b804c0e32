#pragma once

#include <memory>
#include <string_view>

#include "text/table.h"

namespace tessavane::L {

// The merged table of a language code from the files embedded at build time,
// parsed once; null when the program has no table for the code.
std::shared_ptr<const Table> embeddedTable(std::string_view code);

}  // namespace tessavane::L
