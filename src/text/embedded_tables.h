#pragma once

#include <cstddef>

namespace tessavane::text {

// One text table file embedded at build time (resources/text/LANG/NAME.json).
struct EmbeddedTable {
    const char* language;  // "en", "ru"; nullptr ends the list
    const char* name;      // path below resources/text, for error messages
    const unsigned char* data;
    std::size_t size;
};

extern const EmbeddedTable kEmbeddedTables[];

}  // namespace tessavane::text
