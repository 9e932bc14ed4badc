// The size of each record under --size: one length for all, or each drawn from a range by a
// generator that --seed starts, so two runs with the same seed send the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/send_settings.h"

namespace vesp {

// The longest record --size allows: the most a UDP datagram over IPv4 can carry (65,535
// bytes less the IP and UDP headers), the same limit for every transport.
constexpr size_t kMaxSizedRecord = 65507;

class RecordSizes {
  public:
    explicit RecordSizes(const SendSettings& settings)
        : min_(settings.size_min), max_(settings.size_max), state_(settings.seed) {}

    // The length of the next record, 0 when --size was not given. A range is drawn
    // uniformly with SplitMix64, one 64-bit draw per record.
    size_t next();

  private:
    size_t min_;
    size_t max_;
    uint64_t state_;
};

}  // namespace vesp
