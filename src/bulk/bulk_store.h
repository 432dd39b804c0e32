#pragma once

// Sinks of incoming objects. Used in this order: write (any number of times,
// at any offset), digest, restart (when the object comes again from the
// start), take (hands the object out; the store owns it no more).

#include <cstdint>
#include <filesystem>

#include "bulk/bulk_types.h"
#include "common/bytes.h"

namespace tessavane {

class BulkStore {
public:
    virtual ~BulkStore() = default;
    virtual void write(ByteView bytes, std::uint64_t offset) = 0;
    virtual BulkHash digest() = 0;
    virtual void restart() = 0;
    virtual BulkPayload take() = 0;
    // Gives up the object at once (a part file is closed and deleted now, so
    // the room it took is free again). Nothing may be written afterwards.
    virtual void discard() = 0;
};

// Holds the object in memory, which is taken only as far as chunks have been
// written: an offer that is never followed up costs next to nothing.
class MemoryStore final : public BulkStore {
public:
    explicit MemoryStore(std::uint64_t size) : size_(size) {}
    void write(ByteView bytes, std::uint64_t offset) override;
    BulkHash digest() override;
    void restart() override {}  // the next pass overwrites every byte
    BulkPayload take() override;
    void discard() override { buffer_ = {}; }

private:
    std::uint64_t size_;
    Bytes buffer_;
};

// Writes into a hidden part file in `directory` through a 256 KiB pending
// buffer; the part file is deleted when the store goes away without take().
// The file is not sized up front: on file systems that cannot leave holes
// (vfat, exFAT) that would write zeros over the whole size before the first
// chunk, and a write past the end grows it just the same.
class FileStore final : public BulkStore {
public:
    static constexpr std::size_t flushAt = 262'144;
    static constexpr std::size_t reserved = 263'168;
    static constexpr std::size_t digestBlock = 262'144;

    // Throws std::system_error (or std::filesystem::filesystem_error), or
    // BulkError::noRoom when the part file cannot be created.
    FileStore(const std::filesystem::path& directory, std::uint32_t transferID, std::uint64_t size);
    ~FileStore() override;
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    void write(ByteView bytes, std::uint64_t offset) override;
    BulkHash digest() override;
    void restart() override;
    // Flushes, syncs the data to the disk and closes: the file is whole on disk once it is taken.
    BulkPayload take() override;
    void discard() override;

    const std::filesystem::path& url() const { return url_; }
    // Positional writes issued to the file so far.
    std::uint64_t fileWrites() const { return fileWrites_; }

private:
    void flush();

    std::filesystem::path url_;
    std::uint64_t size_;
    int fd_ = -1;
    Bytes pending_;
    std::uint64_t pendingAt_ = 0;
    bool givenAway_ = false;
    std::uint64_t fileWrites_ = 0;
};

}  // namespace tessavane
