/*
 * Implements the two sinks for incoming objects. MemoryStore copies chunks into a buffer bounded
 * by the declared size. FileStore creates a new part file exclusively and gathers contiguous
 * writes in a pending buffer, flushing it at 256 KiB or on a gap. FileStore syncs and closes the
 * file before handing out its path; a FileStore never taken unlinks the file.
 */
#include "bulk/bulk_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "bulk/file_digest.h"
#include "bulk/posix_file.h"
#include "crypto/crypto.h"

namespace tessavane {

void MemoryStore::write(ByteView bytes, std::uint64_t offset) {
    // The check uses subtraction, so offset plus length cannot overflow.
    if (offset > size_ || bytes.size() > size_ - offset) throw std::system_error(EINVAL, std::generic_category());
    // Reserving the whole object maps it without touching it; pages are taken as the buffer grows.
    if (buffer_.capacity() < size_) buffer_.reserve(std::size_t(size_));
    if (buffer_.size() < offset + bytes.size()) buffer_.resize(std::size_t(offset + bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer_.begin() + std::ptrdiff_t(offset));
}

BulkHash MemoryStore::digest() {
    // Padding with zeros makes the hash cover exactly size_ bytes, even if the tail was never
    // written.
    buffer_.resize(std::size_t(size_));
    return crypto::sha256(buffer_);
}

BulkPayload MemoryStore::take() {
    buffer_.resize(std::size_t(size_));
    return BulkPayload::bytes(std::move(buffer_));
}

FileStore::FileStore(const std::filesystem::path& directory, std::uint32_t transferID, std::uint64_t size)
    : url_(directory / bulkPartFileName(transferID)), size_(size) {
    std::filesystem::create_directories(directory);
    int created = PosixFile::open(url_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    // O_EXCL fails when a part file of that name already exists, and this is reported as no room.
    if (created < 0) throw BulkError::noRoom();
    ::close(created);
    // From here a failure must not leave the part file behind.
    try {
        fd_ = PosixFile::open(url_.c_str(), O_RDWR);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category());
        pending_.reserve(reserved);
    } catch (...) {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(url_.c_str());
        throw;
    }
}

FileStore::~FileStore() { discard(); }

void FileStore::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!givenAway_) ::unlink(url_.c_str());
    givenAway_ = true;  // nothing of it is left to delete
    pending_ = {};
}

void FileStore::write(ByteView bytes, std::uint64_t offset) {
    // pendingAt_ plus the pending length is the next contiguous offset; a write that jumps
    // elsewhere flushes first.
    if (!pending_.empty() && offset != pendingAt_ + pending_.size()) flush();
    if (pending_.empty()) pendingAt_ = offset;
    append(pending_, bytes);
    if (pending_.size() >= flushAt) flush();
}

void FileStore::flush() {
    if (pending_.empty()) return;
    ++fileWrites_;
    PosixFile::write(fd_, pending_, pendingAt_);
    pending_.clear();
}

BulkHash FileStore::digest() {
    flush();
    return fileDigest(fd_, size_, digestBlock);
}

void FileStore::restart() {
    // Unflushed bytes are dropped; bytes already on disk are overwritten by the next pass.
    pending_.clear();
    pendingAt_ = 0;
}

BulkPayload FileStore::take() {
    flush();
    int synced;
    do {
        synced = ::fsync(fd_);
    } while (synced != 0 && errno == EINTR);
    if (synced != 0) throw std::system_error(errno, std::generic_category());
    int fd = fd_;
    // fd_ is cleared before close, so discard never closes it twice. givenAway_ is set only after
    // success, so a throw here still lets discard delete the file.
    fd_ = -1;
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category());
    givenAway_ = true;
    return BulkPayload::file(url_);
}

}  // namespace tessavane
