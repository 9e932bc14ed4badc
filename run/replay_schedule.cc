// RFC 3164 stamps have no year: a stamp far before the one before it (more than half a year)
// is taken for the next year, as a log that runs past New Year's Eve has it.
#include "run/replay_schedule.h"

#include <cstdint>

namespace vesp {
namespace {

// The year of a yearless stamp, which always has a February 29th.
constexpr int64_t kYearNs = 366LL * 86400 * 1000000000;

}  // namespace

uint64_t ReplaySchedule::due_ns(const char* line) {
    StoredTime time;
    if (!read_stored_time(line, &time) || (started_ && time.yearless != first_.yearless)) {
        ++untimed_;
        return started_ ? last_due_ns_ : start_ns_;
    }
    int64_t stamp = time.ns;
    if (time.yearless) {
        stamp += year_ns_;
        if (started_ && stamp < last_ns_ - kYearNs / 2) {
            year_ns_ += kYearNs;
            stamp += kYearNs;
        }
    }
    if (!started_) {
        started_ = true;
        first_ = time;
        first_.ns = stamp;
        last_ns_ = stamp;
        last_due_ns_ = start_ns_;
        return start_ns_;
    }
    last_ns_ = stamp;
    if (speed_ == 0 || stamp <= first_.ns) {
        return last_due_ns_;
    }
    // A gap that a tiny speed stretches beyond the clock's range never falls due.
    const double gap_ns = static_cast<double>(stamp - first_.ns) / speed_;
    const uint64_t gap = gap_ns >= 0x1p64 ? UINT64_MAX : static_cast<uint64_t>(gap_ns);
    const uint64_t due = gap > UINT64_MAX - start_ns_ ? UINT64_MAX : start_ns_ + gap;
    if (due > last_due_ns_) {
        last_due_ns_ = due;
    }
    return last_due_ns_;
}

}  // namespace vesp
