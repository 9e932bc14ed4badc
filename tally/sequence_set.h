// The sequence numbers of one run that have arrived, as a bitmap in pages allocated on
// demand: 10^8 numbers in order take 12.5 MB, a number far away from the others one page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace vesp {

// An inclusive range of sequence numbers.
struct SequenceRange {
    uint64_t first = 0;
    uint64_t last = 0;
};

// Pages that all the sets of one check may hold between them; the owner of the check keeps
// it, so that forged marks with numbers spread far apart cannot take unbounded memory.
struct PageBudget {
    size_t pages_left = 0;
};

enum class Insert { kNew, kDuplicate, kNoRoom };

class SequenceSet {
  public:
    // Numbers per page, and the bytes of one page.
    static constexpr uint64_t kPageBits = uint64_t{1} << 16;
    static constexpr size_t kPageBytes = kPageBits / 8;

    explicit SequenceSet(PageBudget* budget) : budget_(budget) {}

    // kNoRoom when the number's page would be new and the budget has none left.
    Insert insert(uint64_t sequence);
    bool contains(uint64_t sequence) const;
    // The numbers of [first, last] that are in the set.
    uint64_t count_in(uint64_t first, uint64_t last) const;
    // Calls `gap(range)` for each maximal run of numbers of [first, last] not in the set, in
    // order, until it returns false.
    template <typename Gap>
    void for_each_gap(uint64_t first, uint64_t last, Gap gap) const;

  private:
    using Page = std::unique_ptr<uint64_t[]>;
    const uint64_t* page(uint64_t index) const;
    // The first number of [from, last] whose bit is `present`, or last + 1 when none is.
    uint64_t next_with(uint64_t from, uint64_t last, bool present) const;

    PageBudget* budget_;
    std::map<uint64_t, Page> pages_;
    // The page of the number before, since records come mostly in order.
    uint64_t cached_index_ = UINT64_MAX;
    uint64_t* cached_page_ = nullptr;
};

template <typename Gap>
void SequenceSet::for_each_gap(uint64_t first, uint64_t last, Gap gap) const {
    uint64_t at = first;
    while (at <= last) {
        const uint64_t missing = next_with(at, last, false);
        if (missing > last) {
            return;
        }
        const uint64_t present = next_with(missing, last, true);
        if (!gap(SequenceRange{missing, present - 1}) || present > last) {
            return;
        }
        at = present;
    }
}

}  // namespace vesp
