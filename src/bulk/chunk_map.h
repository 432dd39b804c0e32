#pragma once

#include <cstdint>
#include <vector>

namespace tessavane {

// Which chunks of one transfer are present: the sender marks chunks sent at
// least once, the receiver chunks held. Holds no lock; its owner guards it.
class ChunkMap {
public:
    static constexpr std::int64_t chunksPerWord = 64;

    explicit ChunkMap(std::int64_t count = 0);

    std::int64_t count() const { return count_; }
    std::int64_t present() const { return present_; }
    // Every chunk below this is present; moves only in missing() and removeAll().
    std::int64_t settled() const { return settled_; }
    const std::vector<std::uint64_t>& words() const { return words_; }

    bool contains(std::int64_t index) const {
        if (index < 0 || index >= count_) return false;
        return (words_[std::size_t(index / chunksPerWord)] >> (index % chunksPerWord)) & 1u;
    }
    // False for an index out of range or already present: a repeat.
    bool insert(std::int64_t index) {
        if (index < 0 || index >= count_) return false;
        std::uint64_t& word = words_[std::size_t(index / chunksPerWord)];
        std::uint64_t bit = std::uint64_t(1) << (index % chunksPerWord);
        if (word & bit) return false;
        word |= bit;
        ++present_;
        return true;
    }
    void removeAll();
    bool isComplete() const { return present_ == count_; }
    std::int64_t storageBytes() const { return std::int64_t(words_.size()) * 8; }

    // Up to `limit` absent chunks in ascending order; advances settled() to the
    // first of them (to count() when none is absent).
    std::vector<std::int64_t> missing(std::int64_t limit);

private:
    std::int64_t count_;
    std::vector<std::uint64_t> words_;
    std::int64_t present_ = 0;
    std::int64_t settled_ = 0;
};

}  // namespace tessavane
