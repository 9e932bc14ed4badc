// SplitMix64 (Steele, Lea and Flood, 2014): small, fast and fully determined by its seed,
// which is all a load test needs; the draw maps 64 bits onto the range by multiplication.
#include "record/record_size.h"

namespace vesp {

size_t RecordSizes::next() {
    if (min_ == max_) {
        return min_;
    }
    state_ += 0x9e3779b97f4a7c15u;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    const uint64_t span = static_cast<uint64_t>(max_ - min_) + 1;
    return min_ + static_cast<size_t>((static_cast<unsigned __int128>(z) * span) >> 64);
}

}  // namespace vesp
