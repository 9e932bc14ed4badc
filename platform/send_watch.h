// What a send of many records that waits for its peer asks, and how such a send ends.
#pragma once

#include <cstdint>

namespace vesp {

// How often a wait that a watch may end asks it, at the most.
constexpr uint64_t kWatchSliceNs = 50000000;

// The end of the next slice of a wait from `now_ns` until `deadline_ns`: the deadline itself
// when it comes sooner.
inline uint64_t end_of_slice(uint64_t now_ns, uint64_t deadline_ns) {
    return now_ns + kWatchSliceNs < deadline_ns ? now_ns + kWatchSliceNs : deadline_ns;
}

// Asked about every kWatchSliceNs while a send of many records waits for the peer to take more;
// true ends the wait, and the send with it.
class SendWatch {
  public:
    virtual bool stop_waiting() = 0;

  protected:
    ~SendWatch() = default;
};

// How a send of many records ended: all went, it failed (last_error() says why), or the
// watch stopped it.
enum class SendEnd { kDone, kFailed, kStopped };

}  // namespace vesp
