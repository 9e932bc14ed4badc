// Which records written on one stream connection the peer surely has. The kernel tells how
// many of the bytes written it still holds unacknowledged; given the framed length of each
// record in the order written, that splits the records into those the peer took in full and
// those in doubt, which it may have in part, in full or not at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/heap_object.h"

namespace vesp {

class StreamLedger : public HeapObject {
  public:
    // A new connection, whose first record gets the number `first_number`.
    void start(uint64_t first_number);
    // A record of `framed_length` bytes (below 65536) was written in full, after the ones
    // before it.
    void wrote(size_t framed_length);
    // The kernel still holds `held` of the bytes written unacknowledged; the records before
    // them are taken. Later calls may only take more.
    void unacknowledged(uint64_t held);

    uint64_t written() const { return records_; }
    uint64_t written_bytes() const { return bytes_; }
    // Records the peer took in full, and their framed bytes.
    uint64_t taken() const { return taken_; }
    uint64_t taken_bytes() const { return taken_bytes_; }
    // Records written but not known to be taken: numbers first_in_doubt() to
    // last_in_doubt() when in_doubt() is not 0.
    uint64_t in_doubt() const { return records_ - taken_; }
    uint64_t first_in_doubt() const { return first_number_ + taken_; }
    uint64_t last_in_doubt() const { return first_number_ + records_ - 1; }

  private:
    // Records not yet known to be taken, oldest first; beyond this many the oldest are
    // only counted, and are taken together once all of their bytes are.
    static constexpr size_t kKept = 65536;

    uint64_t first_number_ = 1;
    uint64_t records_ = 0;
    uint64_t bytes_ = 0;
    uint64_t taken_ = 0;
    uint64_t taken_bytes_ = 0;
    // Records pushed out of the ring before they were taken: [taken_, taken_ + forced_)
    // end at forced_end_.
    uint64_t forced_ = 0;
    uint64_t forced_end_ = 0;
    uint16_t lengths_[kKept];
    size_t head_ = 0;  // the oldest record of the ring
    size_t kept_ = 0;
};

}  // namespace vesp
