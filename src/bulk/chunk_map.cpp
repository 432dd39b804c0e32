/*
 * Keeps one presence bit per chunk, 64 chunks to a word, with a running count of present chunks
 * and a settled mark. missing() starts its scan at the word holding settled, masks off bits below
 * it and bits past count in the last word, and then moves settled up.
 */
#include "bulk/chunk_map.h"

#include <algorithm>
#include <bit>

namespace tessavane {

ChunkMap::ChunkMap(std::int64_t count)
    : count_(std::max<std::int64_t>(count, 0)), words_(std::size_t((count_ + chunksPerWord - 1) / chunksPerWord), 0) {}

void ChunkMap::removeAll() {
    std::fill(words_.begin(), words_.end(), 0);
    present_ = 0;
    settled_ = 0;
}

std::vector<std::int64_t> ChunkMap::missing(std::int64_t limit) {
    std::vector<std::int64_t> result;
    // Returning early when every chunk is present also covers count 0, where words_ is empty and
    // last would underflow.
    if (limit <= 0 || present_ >= count_) return result;
    result.reserve(std::size_t(std::min(limit, count_ - present_)));
    const std::size_t last = words_.size() - 1;
    const std::int64_t tailBits = count_ % chunksPerWord;
    for (std::size_t w = std::size_t(settled_ / chunksPerWord); w <= last; ++w) {
        std::uint64_t clear = ~words_[w];
        if (w == std::size_t(settled_ / chunksPerWord)) clear &= ~std::uint64_t(0) << (settled_ % chunksPerWord);
        // For 130 chunks, tailBits is 2, so only the low 2 bits of word 2 are real chunks.
        if (w == last && tailBits != 0) clear &= (std::uint64_t(1) << tailBits) - 1;
        while (clear != 0) {
            result.push_back(std::int64_t(w) * chunksPerWord + std::countr_zero(clear));
            if (std::int64_t(result.size()) >= limit) {
                // settled_ moves only to the first chunk found, because that chunk and the ones
                // after it are still absent.
                settled_ = result.front();
                return result;
            }
            // Clears the lowest set bit, so countr_zero finds the next absent chunk.
            clear &= clear - 1;
        }
    }
    settled_ = result.empty() ? count_ : result.front();
    return result;
}

}  // namespace tessavane
