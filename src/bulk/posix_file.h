#pragma once

// Positional reads and writes on a descriptor. Both retry a call interrupted
// by a signal; other failures throw std::system_error with errno in the
// generic (POSIX) category, and what() is just the system's text.

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace tessavane::PosixFile {

// Reads into the start of `buffer` until `count` bytes are read or the file
// ends; returns the number read.
std::size_t read(int fd, std::uint8_t* buffer, std::size_t count, std::uint64_t offset);
// Writes all of `bytes`; a write that returns 0 throws ENOSPC (28).
void write(int fd, ByteView bytes, std::uint64_t offset);

}  // namespace tessavane::PosixFile
