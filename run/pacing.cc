// The steady schedule of --rate and the end of --duration.
#include "run/pacing.h"

namespace vesp {

Pacing::Pacing(const SendSettings& settings, uint64_t start_ns)
    : start_ns_(start_ns),
      interval_ns_(settings.rate > 0 ? 1e9 / settings.rate : 0),
      end_ns_(settings.duration_ns > 0 ? start_ns + settings.duration_ns : UINT64_MAX) {}

uint64_t Pacing::due_ns(uint64_t index) const {
    const double offset = static_cast<double>(index) * interval_ns_;
    // A time beyond the clock's range is never due; converting it would be undefined.
    if (offset >= static_cast<double>(UINT64_MAX - start_ns_)) {
        return UINT64_MAX;
    }
    return start_ns_ + static_cast<uint64_t>(offset);
}

}  // namespace vesp
