// When each record of a run of many may go (--rate), and when the run is over (--duration).
#pragma once

#include <cstdint>

#include "core/send_settings.h"

namespace vesp {

class Pacing {
  public:
    Pacing(const SendSettings& settings, uint64_t start_ns);

    // True when records wait for their time.
    bool paced() const { return interval_ns_ > 0; }
    // When record `index` (from 0) falls due: steadily one interval after the one before it,
    // counted from the start, so a late record does not delay the ones after it. The start
    // itself for every record without --rate.
    uint64_t due_ns(uint64_t index) const;
    // The end of the run under --duration; UINT64_MAX without it.
    uint64_t end_ns() const { return end_ns_; }
    bool over(uint64_t now_ns) const { return now_ns >= end_ns_; }

  private:
    uint64_t start_ns_;
    double interval_ns_;
    uint64_t end_ns_;
};

}  // namespace vesp
