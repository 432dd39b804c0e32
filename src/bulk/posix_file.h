#pragma once

// Positional reads and writes on a descriptor. Both retry a call interrupted
// by a signal; other failures throw std::system_error with errno in the
// generic (POSIX) category, and what() is just the system's text.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace tessavane::PosixFile {

// open(2), close-on-exec (no program the process starts inherits it) and retried
// when a signal interrupts it; -1 with errno on failure.
int open(const char* path, int flags, mode_t mode = 0);

// Reads into the start of `buffer` until `count` bytes are read or the file
// ends; returns the number read.
std::size_t read(int fd, std::uint8_t* buffer, std::size_t count, std::uint64_t offset);
// Writes all of `bytes`; a write that returns 0 throws ENOSPC (28).
void write(int fd, ByteView bytes, std::uint64_t offset);

}  // namespace tessavane::PosixFile
