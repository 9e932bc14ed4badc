// The figures over time as JSON lines while a check runs: one line per run and interval,
// written once the interval has ended on the real-time clock, the rest at the end.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "intake/progress.h"

namespace vesp {

class Listener;
class Platform;

class IntervalLines : public CheckProgress {
  public:
    // Writes to the file `handle` of Listener::create_file(), or to standard error at -1.
    IntervalLines(Platform& platform, Listener& listener, int handle)
        : platform_(platform), listener_(listener), handle_(handle) {}

    void tick(const Tally& tally) override;
    // Writes every interval not written yet; false when a write to the file failed.
    bool finish(const Tally& tally);

  private:
    void write_ended(const Tally& tally, uint64_t now_ns, bool at_end);
    void write(const std::string& text);

    Platform& platform_;
    Listener& listener_;
    int handle_;
    bool failed_ = false;
    uint64_t next_look_ns_ = 0;
    // Per run, the time up to which its lines are written.
    std::map<std::string, uint64_t> written_until_;
};

}  // namespace vesp
