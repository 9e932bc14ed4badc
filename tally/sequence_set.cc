// The chunks, the full ranges and the unknown ranges of the numbers that arrived.
#include "tally/sequence_set.h"

#include <algorithm>

namespace vesp {
namespace {

constexpr uint64_t kWordsPerChunk = SequenceSet::kChunkNumbers / 64;
constexpr uint64_t kOffsetMask = SequenceSet::kChunkNumbers - 1;
// The smallest array a chunk starts with.
constexpr size_t kFirstArray = 4;

}  // namespace

SequenceSet::~SequenceSet() {
    give(charged_);
}

bool SequenceSet::take(size_t bytes) {
    if (budget_->bytes_left < bytes) {
        return false;
    }
    budget_->bytes_left -= bytes;
    charged_ += bytes;
    return true;
}

void SequenceSet::give(size_t bytes) {
    budget_->bytes_left += bytes;
    charged_ -= bytes;
}

SequenceSet::Ranges::const_iterator SequenceSet::holding(const Ranges& ranges, uint64_t index) {
    auto after = ranges.upper_bound(index);
    if (after == ranges.begin()) {
        return ranges.end();
    }
    --after;
    return after->second >= index ? after : ranges.end();
}

int SequenceSet::add_chunk(Ranges* ranges, uint64_t index) {
    auto after = ranges->upper_bound(index);
    const bool joins_before = after != ranges->begin() && std::prev(after)->second + 1 >= index;
    const bool joins_after = after != ranges->end() && after->first == index + 1;
    if (joins_before && joins_after) {
        std::prev(after)->second = after->second;
        ranges->erase(after);
        return -1;
    }
    if (joins_before) {
        auto before = std::prev(after);
        before->second = std::max(before->second, index);
        return 0;
    }
    if (joins_after) {
        const uint64_t last = after->second;
        ranges->erase(after);
        ranges->emplace(index, last);
        return 0;
    }
    ranges->emplace(index, index);
    return 1;
}

Insert SequenceSet::insert(uint64_t sequence) {
    const uint64_t key = sequence - 1;
    const uint64_t index = key >> kChunkBits;
    if (index != cached_index_) {
        if (holding(full_, index) != full_.end()) {
            cached_index_ = index;
            cached_chunk_ = nullptr;
            return Insert::kDuplicate;
        }
        auto found = chunks_.find(index);
        if (found == chunks_.end()) {
            if (!take(kNodeBytes + kFirstArray * sizeof(uint16_t))) {
                mark_unknown(index);
                return Insert::kNoRoom;
            }
            found = chunks_.emplace(index, Chunk()).first;
            found->second.array.reserve(kFirstArray);
        }
        cached_index_ = index;
        cached_chunk_ = &found->second;
    }
    if (cached_chunk_ == nullptr) {
        return Insert::kDuplicate;
    }
    return insert_into(cached_chunk_, index, static_cast<uint32_t>(key & kOffsetMask));
}

Insert SequenceSet::insert_into(Chunk* chunk, uint64_t index, uint32_t offset) {
    if (chunk->bits) {
        uint64_t& word = chunk->bits[offset / 64];
        const uint64_t mask = uint64_t{1} << (offset % 64);
        if ((word & mask) != 0) {
            return Insert::kDuplicate;
        }
        word |= mask;
        if (++chunk->count == kChunkNumbers) {
            collapse(index);
        }
        return Insert::kNew;
    }
    std::vector<uint16_t>& array = chunk->array;
    // In order, the new offset goes at the end; the search is for the others.
    auto at = array.empty() || array.back() < offset
                  ? array.end()
                  : std::lower_bound(array.begin(), array.end(), offset);
    if (at != array.end() && *at == offset) {
        return Insert::kDuplicate;
    }
    if (array.size() == array.capacity()) {
        const size_t held = array.capacity() * sizeof(uint16_t);
        if (array.size() >= kMostArray) {
            // As many numbers as a bitmap holds in the same bytes: the bitmap from now on.
            if (!take(kBitmapBytes - std::min(held, kBitmapBytes))) {
                mark_unknown(index);
                return Insert::kNoRoom;
            }
            chunk->bits.reset(new uint64_t[kWordsPerChunk]());
            for (uint16_t held_offset : array) {
                chunk->bits[held_offset / 64] |= uint64_t{1} << (held_offset % 64);
            }
            chunk->count = static_cast<uint32_t>(array.size());
            std::vector<uint16_t>().swap(array);
            return insert_into(chunk, index, offset);
        }
        const size_t grown = std::min(array.capacity() * 2, kMostArray);
        if (!take((grown - array.capacity()) * sizeof(uint16_t))) {
            mark_unknown(index);
            return Insert::kNoRoom;
        }
        const size_t place = static_cast<size_t>(at - array.begin());
        array.reserve(grown);
        at = array.begin() + static_cast<std::ptrdiff_t>(place);
    }
    array.insert(at, static_cast<uint16_t>(offset));
    ++chunk->count;
    return Insert::kNew;
}

void SequenceSet::collapse(uint64_t index) {
    // The bitmap's bytes come back before the range's node is charged, so this never fails.
    chunks_.erase(index);
    give(kNodeBytes + kBitmapBytes);
    const int nodes = add_chunk(&full_, index);
    if (nodes > 0) {
        take(kNodeBytes);
    } else if (nodes < 0) {
        give(kNodeBytes);
    }
    cached_index_ = index;
    cached_chunk_ = nullptr;
}

void SequenceSet::mark_unknown(uint64_t index) {
    if (holding(unknown_, index) != unknown_.end()) {
        return;
    }
    auto after = unknown_.upper_bound(index);
    const bool touches = (after != unknown_.begin() && std::prev(after)->second + 1 == index) ||
                         (after != unknown_.end() && after->first == index + 1);
    // The first unknown range goes in even without room: what is not known must show.
    const bool own_node =
        !touches && !unknown_.empty() && unknown_.size() < kMostUnknownRanges && take(kNodeBytes);
    if (own_node) {
        ++unknown_nodes_charged_;
    }
    if (touches || own_node || unknown_.empty()) {
        if (add_chunk(&unknown_, index) < 0 && unknown_nodes_charged_ > 0) {
            --unknown_nodes_charged_;
            give(kNodeBytes);
        }
        return;
    }
    // No room for a range of its own: the nearest one widens to take the chunk in, and the
    // chunks between become unknown too.
    if (after == unknown_.end() ||
        (after != unknown_.begin() && index - std::prev(after)->second < after->first - index)) {
        std::prev(after)->second = index;
        return;
    }
    const uint64_t last = after->second;
    unknown_.erase(after);
    unknown_.emplace(index, last);
}

bool SequenceSet::contains(uint64_t sequence) const {
    const uint64_t key = sequence - 1;
    const uint64_t index = key >> kChunkBits;
    if (holding(full_, index) != full_.end()) {
        return true;
    }
    auto found = chunks_.find(index);
    if (found == chunks_.end()) {
        return false;
    }
    const uint32_t offset = static_cast<uint32_t>(key & kOffsetMask);
    return next_in(found->second, offset, true) == offset;
}

uint64_t SequenceSet::count_in(uint64_t first, uint64_t last) const {
    if (first == 0 || first > last) {
        return 0;
    }
    const uint64_t low = first - 1;
    const uint64_t high = last - 1;
    uint64_t count = 0;
    // Only the ranges and chunks there are: a range far wider than what arrived costs nothing.
    auto range = full_.upper_bound(low >> kChunkBits);
    if (range != full_.begin() && std::prev(range)->second >= low >> kChunkBits) {
        --range;
    }
    for (; range != full_.end() && range->first <= high >> kChunkBits; ++range) {
        const uint64_t from = std::max(range->first << kChunkBits, low);
        const uint64_t to = std::min((range->second << kChunkBits) | kOffsetMask, high);
        count += to - from + 1;
    }
    for (auto it = chunks_.lower_bound(low >> kChunkBits);
         it != chunks_.end() && it->first <= high >> kChunkBits; ++it) {
        const uint64_t base = it->first << kChunkBits;
        const uint32_t from = low > base ? static_cast<uint32_t>(low - base) : 0;
        const uint32_t to = high - base < kOffsetMask ? static_cast<uint32_t>(high - base)
                                                      : static_cast<uint32_t>(kOffsetMask);
        const Chunk& chunk = it->second;
        if (!chunk.bits) {
            auto begin = std::lower_bound(chunk.array.begin(), chunk.array.end(), from);
            auto end = std::upper_bound(begin, chunk.array.end(), to);
            count += static_cast<uint64_t>(end - begin);
            continue;
        }
        for (uint32_t bit = from; bit <= to;) {
            const uint64_t word = chunk.bits[bit / 64];
            if (bit % 64 == 0 && bit + 63 <= to) {
                count += static_cast<uint64_t>(__builtin_popcountll(word));
                bit += 64;
            } else {
                count += word >> (bit % 64) & 1;
                ++bit;
            }
        }
    }
    return count;
}

uint32_t SequenceSet::next_in(const Chunk& chunk, uint32_t from, bool present) {
    if (!chunk.bits) {
        auto at = std::lower_bound(chunk.array.begin(), chunk.array.end(), from);
        if (present) {
            return at == chunk.array.end() ? static_cast<uint32_t>(kChunkNumbers) : *at;
        }
        // The first offset from `from` that the sorted run of offsets skips.
        uint32_t expected = from;
        for (; at != chunk.array.end() && *at == expected; ++at) {
            ++expected;
        }
        return expected;
    }
    for (uint32_t bit = from; bit < kChunkNumbers;) {
        // Whole words that cannot hold the bit sought are skipped at once.
        const uint64_t word = present ? chunk.bits[bit / 64] : ~chunk.bits[bit / 64];
        const uint64_t rest = word >> (bit % 64);
        if (rest == 0) {
            bit = (bit / 64 + 1) * 64;
            continue;
        }
        return bit + static_cast<uint32_t>(__builtin_ctzll(rest));
    }
    return static_cast<uint32_t>(kChunkNumbers);
}

uint64_t SequenceSet::next_present(uint64_t key, uint64_t last) const {
    while (key <= last) {
        const uint64_t index = key >> kChunkBits;
        if (holding(full_, index) != full_.end()) {
            return key;
        }
        auto found = chunks_.find(index);
        if (found != chunks_.end()) {
            const uint32_t offset =
                next_in(found->second, static_cast<uint32_t>(key & kOffsetMask), true);
            if (offset < kChunkNumbers) {
                const uint64_t at = (index << kChunkBits) | offset;
                return at <= last ? at : last + 1;
            }
        }
        // The next chunk that holds anything, however far: those between hold nothing.
        auto range = full_.upper_bound(index);
        auto chunk = chunks_.upper_bound(index);
        uint64_t next = UINT64_MAX;
        if (range != full_.end()) {
            next = range->first;
        }
        if (chunk != chunks_.end()) {
            next = std::min(next, chunk->first);
        }
        if (next == UINT64_MAX || next > last >> kChunkBits) {
            return last + 1;
        }
        key = next << kChunkBits;
    }
    return last + 1;
}

uint64_t SequenceSet::next_absent(uint64_t key, uint64_t last) const {
    while (key <= last) {
        const uint64_t index = key >> kChunkBits;
        auto range = holding(full_, index);
        uint64_t through = index;  // the last chunk known to hold no absent key from `key`
        if (range == full_.end()) {
            auto found = chunks_.find(index);
            if (found == chunks_.end()) {
                return key;
            }
            const uint32_t offset =
                next_in(found->second, static_cast<uint32_t>(key & kOffsetMask), false);
            if (offset < kChunkNumbers) {
                const uint64_t at = (index << kChunkBits) | offset;
                return at <= last ? at : last + 1;
            }
        } else {
            through = range->second;
        }
        if (through >= last >> kChunkBits) {
            return last + 1;
        }
        key = (through + 1) << kChunkBits;
    }
    return last + 1;
}

uint64_t SequenceSet::next_unknown(uint64_t key, uint64_t last) const {
    const uint64_t index = key >> kChunkBits;
    if (holding(unknown_, index) != unknown_.end()) {
        return key;
    }
    auto next = unknown_.upper_bound(index);
    if (next == unknown_.end() || next->first > last >> kChunkBits) {
        return last + 1;
    }
    return next->first << kChunkBits;
}

uint64_t SequenceSet::next_missing(uint64_t key, uint64_t last) const {
    while (key <= last) {
        key = next_absent(key, last);
        if (key > last) {
            break;
        }
        auto unknown = holding(unknown_, key >> kChunkBits);
        if (unknown == unknown_.end()) {
            return key;
        }
        if (unknown->second >= last >> kChunkBits) {
            break;
        }
        key = (unknown->second + 1) << kChunkBits;
    }
    return last + 1;
}

}  // namespace vesp
