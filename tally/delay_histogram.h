// The delays from send time to arrival as a log-scale histogram: 32 buckets for each power
// of two, so a percentile is off by at most 1/32 of its value, in fixed memory.
#pragma once

#include <cstdint>

namespace vesp {

class DelayHistogram {
  public:
    static constexpr unsigned kSubBits = 5;
    static constexpr unsigned kSub = 1u << kSubBits;
    static constexpr unsigned kBuckets = (64 - kSubBits + 1) * kSub;

    // A delay in nanoseconds; an arrival before its send time (clocks apart) counts as 0
    // and in early().
    void add(int64_t delay_ns);

    uint64_t count() const { return count_; }
    uint64_t early() const { return early_; }
    uint64_t min() const { return min_; }
    uint64_t max() const { return max_; }
    // The delay below which `fraction` (0 to 1) of the delays lie, as the middle of its
    // bucket kept within min and max; 0 when there are none.
    uint64_t percentile(double fraction) const;
    // The sum of the delays counted, in nanoseconds (an early one counts 0).
    double sum_ns() const { return sum_ns_; }
    // The delays of the buckets that lie wholly at or below `bound_ns`: those up to the
    // bound, less the ones within the bucket the bound falls into (1/32 of its power of two).
    uint64_t count_up_to(uint64_t bound_ns) const;
    // The delays counted in `bucket`, below kBuckets.
    uint64_t in_bucket(unsigned bucket) const { return buckets_[bucket]; }

    // The bucket of a delay, and the lowest delay of a bucket.
    static unsigned bucket_of(uint64_t value);
    static uint64_t bucket_low(unsigned bucket);

  private:
    uint64_t buckets_[kBuckets] = {};
    uint64_t count_ = 0;
    uint64_t early_ = 0;
    uint64_t min_ = UINT64_MAX;
    uint64_t max_ = 0;
    double sum_ns_ = 0;
};

}  // namespace vesp
