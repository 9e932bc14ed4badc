// When each line of --replay goes: at its stored time's distance from the first line's,
// divided by --speed, counted from the start of the run.
#pragma once

#include <cstdint>

#include "record/stored_time.h"

namespace vesp {

class ReplaySchedule {
  public:
    // `speed` 0 is --speed max: every line at once.
    ReplaySchedule(double speed, uint64_t start_ns) : speed_(speed), start_ns_(start_ns) {}

    // When the record of the terminated `line` falls due. A line whose time cannot be read
    // (or is of another kind than the first line's), and one stamped earlier than the line
    // before it, go at once after the one before; the first kind are counted.
    uint64_t due_ns(const char* line);
    // The lines whose time could not be read.
    uint64_t untimed() const { return untimed_; }

  private:
    double speed_;
    uint64_t start_ns_;
    bool started_ = false;
    StoredTime first_;
    int64_t last_ns_ = 0;  // the stamp of the last dated line, years added
    int64_t year_ns_ = 0;  // years added to yearless stamps after a turn of the year
    uint64_t last_due_ns_ = 0;
    uint64_t untimed_ = 0;
};

}  // namespace vesp
