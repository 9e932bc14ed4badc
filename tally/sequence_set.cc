// The paged bitmap of the sequence numbers that arrived.
#include "tally/sequence_set.h"

namespace vesp {
namespace {

constexpr uint64_t kWordsPerPage = SequenceSet::kPageBits / 64;

}  // namespace

Insert SequenceSet::insert(uint64_t sequence) {
    const uint64_t index = sequence / kPageBits;
    if (index != cached_index_) {
        auto found = pages_.find(index);
        if (found == pages_.end()) {
            if (budget_->pages_left == 0) {
                return Insert::kNoRoom;
            }
            --budget_->pages_left;
            found = pages_.emplace(index, Page(new uint64_t[kWordsPerPage]())).first;
        }
        cached_index_ = index;
        cached_page_ = found->second.get();
    }
    const uint64_t bit = sequence % kPageBits;
    uint64_t& word = cached_page_[bit / 64];
    const uint64_t mask = uint64_t{1} << (bit % 64);
    if ((word & mask) != 0) {
        return Insert::kDuplicate;
    }
    word |= mask;
    return Insert::kNew;
}

const uint64_t* SequenceSet::page(uint64_t index) const {
    auto found = pages_.find(index);
    return found == pages_.end() ? nullptr : found->second.get();
}

bool SequenceSet::contains(uint64_t sequence) const {
    const uint64_t* words = page(sequence / kPageBits);
    const uint64_t bit = sequence % kPageBits;
    return words != nullptr && (words[bit / 64] >> (bit % 64) & 1) != 0;
}

uint64_t SequenceSet::count_in(uint64_t first, uint64_t last) const {
    uint64_t count = 0;
    // Only the pages there are: a range far wider than what arrived costs nothing.
    for (auto it = pages_.lower_bound(first / kPageBits);
         it != pages_.end() && it->first <= last / kPageBits; ++it) {
        const uint64_t page_first = it->first * kPageBits;
        const uint64_t from = first > page_first ? first - page_first : 0;
        const uint64_t to = last - page_first < kPageBits ? last - page_first : kPageBits - 1;
        for (uint64_t bit = from; bit <= to;) {
            const uint64_t word = it->second[bit / 64];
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

uint64_t SequenceSet::next_with(uint64_t from, uint64_t last, bool present) const {
    uint64_t at = from;
    while (at <= last) {
        const uint64_t index = at / kPageBits;
        const uint64_t page_last = index * kPageBits + (kPageBits - 1);
        const uint64_t* words = page(index);
        if (words == nullptr) {
            if (!present) {
                return at;
            }
            // The next page there is, however far: the pages between hold nothing.
            auto next = pages_.upper_bound(index);
            if (next == pages_.end() || next->first > last / kPageBits) {
                return last + 1;
            }
            at = next->first * kPageBits;
            continue;
        }
        for (uint64_t bit = at % kPageBits; bit < kPageBits;) {
            // Whole words that cannot hold the bit sought are skipped at once.
            const uint64_t word = present ? words[bit / 64] : ~words[bit / 64];
            const uint64_t rest = word >> (bit % 64);
            if (rest == 0) {
                bit = (bit / 64 + 1) * 64;
                continue;
            }
            const uint64_t found =
                index * kPageBits + bit + static_cast<uint64_t>(__builtin_ctzll(rest));
            return found <= last ? found : last + 1;
        }
        if (page_last >= last) {
            break;
        }
        at = page_last + 1;
    }
    return last + 1;
}

}  // namespace vesp
