/*
 * Supplies the bytes of an outgoing object one chunk at a time. MemoryBody slices a buffer it
 * holds. FileBody reads an open file through a reused window and reloads it only when a chunk
 * falls outside the loaded bytes. Both answer nothing for a chunk past the end.
 */
#include "bulk/bulk_body.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "bulk/file_digest.h"
#include "bulk/posix_file.h"

namespace tessavane {

std::optional<ByteView> MemoryBody::chunk(std::uint32_t index) {
    // Chunk n starts at n × kBulkChunkSize. The product is computed in 64 bits so that large
    // indices do not wrap.
    std::uint64_t offset = std::uint64_t(index) * kBulkChunkSize;
    if (offset >= bytes_.size()) return std::nullopt;
    // Every chunk is full except the last, which holds whatever remains.
    std::size_t length = std::size_t(std::min<std::uint64_t>(kBulkChunkSize, bytes_.size() - offset));
    return ByteView(bytes_).subspan(std::size_t(offset), length);
}

FileBody::FileBody(const std::filesystem::path& url) {
    // Retries the open when a signal interrupts it.
    do {
        fd_ = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category());
    // Seeking to the end gives the size, which stays fixed from here on even if the file changes.
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) {
        int code = errno;
        ::close(fd_);
        throw std::system_error(code, std::generic_category());
    }
    size_ = std::uint64_t(end);
}

FileBody::~FileBody() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<ByteView> FileBody::chunk(std::uint32_t index) {
    std::uint64_t offset = std::uint64_t(index) * kBulkChunkSize;
    if (offset >= size_) return std::nullopt;
    std::size_t length = std::size_t(std::min<std::uint64_t>(kBulkChunkSize, size_ - offset));
    // A chunk that is not wholly inside the loaded bytes reloads the window to start at this
    // chunk, so the chunks after it come from the same read.
    if (offset < windowStart_ || offset + length > windowStart_ + windowCount_) {
        if (window_.size() != windowSize) window_.resize(windowSize);
        windowStart_ = offset;
        // Near the end of the file, the read asks only for the bytes the file still has.
        std::size_t want = std::size_t(std::min<std::uint64_t>(size_ - offset, windowSize));
        try {
            windowCount_ = PosixFile::read(fd_, window_.data(), want, offset);
        } catch (const std::system_error&) {
            // A failed read leaves the window empty, so the check below answers nothing.
            windowCount_ = 0;
        }
    }
    // A short read, for instance from a file that shrank, also answers nothing when the chunk is
    // not all there.
    if (offset < windowStart_ || offset + length > windowStart_ + windowCount_) return std::nullopt;
    return ByteView(window_).subspan(std::size_t(offset - windowStart_), length);
}

BulkHash FileBody::digest() {
    BulkHash hash = fileDigest(fd_, size_, digestBlock);
    // Empties the window so that the next chunk call reads from the file again.
    windowCount_ = 0;
    windowStart_ = 0;
    return hash;
}

}  // namespace tessavane
