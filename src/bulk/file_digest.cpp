/*
 * Hashes a file with SHA-256 in fixed blocks through positional reads, so memory use is bounded by
 * the block size.
 */
#include "bulk/file_digest.h"

#include <algorithm>

#include "bulk/posix_file.h"
#include "crypto/crypto.h"

namespace tessavane {

BulkHash fileDigest(int fd, std::uint64_t size, std::size_t block) {
    crypto::Sha256 hash;
    // The buffer holds at most one block. A size of 0 gives an empty buffer and the hash of
    // nothing.
    Bytes buffer(std::size_t(std::min<std::uint64_t>(size, block)));
    std::uint64_t offset = 0;
    while (offset < size) {
        std::size_t want = std::size_t(std::min<std::uint64_t>(size - offset, block));
        std::size_t got = PosixFile::read(fd, buffer.data(), want, offset);
        hash.update(ByteView(buffer).first(got));
        offset += got;
        // A short read means the file ended, so the hash covers only the bytes that exist.
        if (got < want) break;
    }
    return hash.finish();
}

}  // namespace tessavane
