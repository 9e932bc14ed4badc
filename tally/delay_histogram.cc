// The log-scale histogram of delays.
#include "tally/delay_histogram.h"

#include <cmath>

namespace vesp {

unsigned DelayHistogram::bucket_of(uint64_t value) {
    if (value < kSub) {
        return static_cast<unsigned>(value);
    }
    // The highest bit picks the power of two, the kSubBits bits after it the bucket in it.
    const unsigned top = 63u - static_cast<unsigned>(__builtin_clzll(value));
    const unsigned shift = top - kSubBits;
    const unsigned sub = static_cast<unsigned>(value >> shift) - kSub;
    return (shift + 1) * kSub + sub;
}

uint64_t DelayHistogram::bucket_low(unsigned bucket) {
    if (bucket < kSub) {
        return bucket;
    }
    const unsigned shift = bucket / kSub - 1;
    return (uint64_t{kSub} + bucket % kSub) << shift;
}

void DelayHistogram::add(int64_t delay_ns) {
    uint64_t value = 0;
    if (delay_ns < 0) {
        ++early_;
    } else {
        value = static_cast<uint64_t>(delay_ns);
    }
    ++buckets_[bucket_of(value)];
    ++count_;
    sum_ns_ += static_cast<double>(value);
    if (value < min_) {
        min_ = value;
    }
    if (value > max_) {
        max_ = value;
    }
}

uint64_t DelayHistogram::count_up_to(uint64_t bound_ns) const {
    uint64_t count = 0;
    // Bucket b holds bucket_low(b) to bucket_low(b + 1) - 1.
    for (unsigned bucket = 0; bucket + 1 < kBuckets && bucket_low(bucket + 1) - 1 <= bound_ns;
         ++bucket) {
        count += buckets_[bucket];
    }
    return count;
}

uint64_t DelayHistogram::percentile(double fraction) const {
    if (count_ == 0) {
        return 0;
    }
    // The smallest bucket with at least ceil(fraction * count) delays at or below it.
    double wanted = std::ceil(fraction * static_cast<double>(count_));
    uint64_t rank = wanted < 1 ? 1 : static_cast<uint64_t>(wanted);
    if (rank > count_) {
        rank = count_;
    }
    uint64_t seen = 0;
    for (unsigned bucket = 0; bucket < kBuckets; ++bucket) {
        seen += buckets_[bucket];
        if (seen >= rank) {
            const uint64_t low = bucket_low(bucket);
            const uint64_t high = bucket + 1 < kBuckets ? bucket_low(bucket + 1) - 1 : UINT64_MAX;
            uint64_t middle = low + (high - low) / 2;
            if (middle < min_) {
                middle = min_;
            }
            if (middle > max_) {
                middle = max_;
            }
            return middle;
        }
    }
    return max_;
}

}  // namespace vesp
