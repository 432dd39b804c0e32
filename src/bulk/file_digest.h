#pragma once

#include <cstddef>
#include <cstdint>

#include "bulk/bulk_types.h"

namespace tessavane {

// SHA-256 of the first `size` bytes of an open file, read in blocks of
// `block` bytes so a large file never sits in memory. A file shorter than
// `size` is hashed as far as it goes. Throws std::system_error when a read fails.
BulkHash fileDigest(int fd, std::uint64_t size, std::size_t block);

}  // namespace tessavane
