// The sequence numbers of one run that have arrived, held so that memory follows the
// disorder rather than the count. The numbers fall into chunks of 65,536: a chunk that is all
// there collapses into a range of whole chunks, one with few numbers is a sorted array, one
// with many a bitmap. 10^10 numbers in order cost one chunk and one range; numbers reordered
// within a window cost the chunks the window spans. A number the budget cannot hold marks its
// chunk unknown: its numbers are then neither lost nor received, only not known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace vesp {

// An inclusive range of sequence numbers.
struct SequenceRange {
    uint64_t first = 0;
    uint64_t last = 0;
};

// Bytes that all the sets of one check may hold between them; the owner of the check keeps
// it, so that forged marks with numbers spread far apart cannot take unbounded memory.
struct SetBudget {
    size_t bytes_left = 0;
};

enum class Insert { kNew, kDuplicate, kNoRoom };

class SequenceSet {
  public:
    // Numbers per chunk.
    static constexpr unsigned kChunkBits = 16;
    static constexpr uint64_t kChunkNumbers = uint64_t{1} << kChunkBits;
    // What the budget is charged: the bookkeeping of a chunk or a range (a tree node, about
    // what the allocator takes for one), a chunk's bitmap, and the most numbers an array
    // holds before the bitmap takes as little.
    static constexpr size_t kNodeBytes = 64;
    static constexpr size_t kBitmapBytes = kChunkNumbers / 8;
    static constexpr size_t kMostArray = kBitmapBytes / sizeof(uint16_t);
    // Unknown ranges kept apart; past this many a new one widens its nearest neighbour.
    static constexpr size_t kMostUnknownRanges = 4096;

    explicit SequenceSet(SetBudget* budget) : budget_(budget) {}
    // Gives what the set held back to the budget.
    ~SequenceSet();
    SequenceSet(const SequenceSet&) = delete;
    SequenceSet& operator=(const SequenceSet&) = delete;

    // `sequence` from 1 to UINT64_MAX - 1. kNoRoom when holding it would pass the budget:
    // its chunk is then unknown.
    Insert insert(uint64_t sequence);
    bool contains(uint64_t sequence) const;
    // The numbers of [first, last] that are in the set.
    uint64_t count_in(uint64_t first, uint64_t last) const;
    // True when some number could not be held.
    bool has_unknown() const { return !unknown_.empty(); }
    // Calls `gap(range)` for each maximal run of numbers of [first, last] that are neither in
    // the set nor unknown, in order, until it returns false.
    template <typename Gap>
    void for_each_gap(uint64_t first, uint64_t last, Gap gap) const;
    // Calls `unknown(range)` for each maximal run of unknown numbers of [first, last], in
    // order (numbers that did arrive may lie within).
    template <typename Unknown>
    void for_each_unknown(uint64_t first, uint64_t last, Unknown unknown) const;
    // The bytes charged to the budget now.
    size_t bytes() const { return charged_; }

  private:
    // Internally a number n is the key n - 1, so that chunk c holds the numbers
    // c * 65,536 + 1 to (c + 1) * 65,536 and numbers from 1 fill chunk 0 whole.
    struct Chunk {
        std::vector<uint16_t> array;       // sorted offsets, while `bits` is null
        std::unique_ptr<uint64_t[]> bits;  // kChunkNumbers bits
        uint32_t count = 0;
    };
    using Ranges = std::map<uint64_t, uint64_t>;  // first chunk to last chunk, disjoint

    bool take(size_t bytes);
    void give(size_t bytes);
    Insert insert_into(Chunk* chunk, uint64_t index, uint32_t offset);
    void collapse(uint64_t index);
    void mark_unknown(uint64_t index);
    // The range of `ranges` that holds chunk `index`, or end().
    static Ranges::const_iterator holding(const Ranges& ranges, uint64_t index);
    // Adds chunk `index` to `ranges`, joining touching ranges; returns the change in nodes.
    static int add_chunk(Ranges* ranges, uint64_t index);
    // The first offset from `from` whose presence is `present`, or kChunkNumbers.
    static uint32_t next_in(const Chunk& chunk, uint32_t from, bool present);
    // The first key of [key, last] that is present (absent; absent and not unknown), or
    // last + 1 when none is.
    uint64_t next_present(uint64_t key, uint64_t last) const;
    uint64_t next_absent(uint64_t key, uint64_t last) const;
    uint64_t next_missing(uint64_t key, uint64_t last) const;
    // The first key of [key, last] in an unknown chunk, or last + 1.
    uint64_t next_unknown(uint64_t key, uint64_t last) const;

    SetBudget* budget_;
    size_t charged_ = 0;
    std::map<uint64_t, Chunk> chunks_;
    Ranges full_;
    Ranges unknown_;
    size_t unknown_nodes_charged_ = 0;  // the nodes of unknown_ that the budget was charged
    // The chunk of the number before, since records come mostly in order: a chunk of
    // chunks_ (`cached_chunk_`), or a full one (null).
    uint64_t cached_index_ = UINT64_MAX;
    Chunk* cached_chunk_ = nullptr;
};

template <typename Gap>
void SequenceSet::for_each_gap(uint64_t first, uint64_t last, Gap gap) const {
    if (first == 0 || first > last) {
        return;
    }
    const uint64_t end = last - 1;
    uint64_t at = first - 1;
    while (at <= end) {
        const uint64_t missing = next_missing(at, end);
        if (missing > end) {
            return;
        }
        const uint64_t present = next_present(missing, end);
        const uint64_t unknown = next_unknown(missing, end);
        const uint64_t after = present < unknown ? present : unknown;
        // Keys to numbers: the gap is keys [missing, after - 1].
        if (!gap(SequenceRange{missing + 1, after}) || after > end) {
            return;
        }
        at = after;
    }
}

template <typename Unknown>
void SequenceSet::for_each_unknown(uint64_t first, uint64_t last, Unknown unknown) const {
    if (first == 0 || first > last) {
        return;
    }
    const uint64_t low = (first - 1) >> kChunkBits;
    auto it = unknown_.upper_bound(low);
    if (it != unknown_.begin() && std::prev(it)->second >= low) {
        --it;
    }
    for (; it != unknown_.end() && it->first <= (last - 1) >> kChunkBits; ++it) {
        // The keys of the chunks within [first - 1, last - 1], then as numbers.
        const uint64_t from = it->first << kChunkBits;
        const uint64_t to = (it->second << kChunkBits) | (kChunkNumbers - 1);
        const uint64_t low_key = from > first - 1 ? from : first - 1;
        const uint64_t high_key = to < last - 1 ? to : last - 1;
        if (!unknown(SequenceRange{low_key + 1, high_key + 1})) {
            return;
        }
    }
}

}  // namespace vesp
