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

// How the end of a stream that carried records went, or goes so far: well (the peer took
// every byte, and did not reset the connection); the peer ended its side before it took every
// byte; it reset the connection, throwing away what its kernel held unread; it did not take
// the rest within the send timeout.
enum class StreamClose { kWell, kClosedEarly, kReset, kNotTaken };

// What the peer of a stream did, seen without waiting: nothing, ended its side, or reset it.
enum class PeerState { kOpen, kEnded, kReset };

}  // namespace vesp
