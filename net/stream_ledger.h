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
    // Records not yet known to be taken, oldest first, as runs of records of one length, so
    // that a send buffer of any size holding records of a few lengths is followed record by
    // record. When every run is in use, the newest run takes the records of other lengths
    // too and is then taken only with all of its bytes.
    struct Run {
        uint64_t records;
        uint64_t bytes;
        size_t length;  // of each of its records; 0 when they differ
    };
    static constexpr size_t kRuns = 4096;

    uint64_t first_number_ = 1;
    uint64_t records_ = 0;
    uint64_t bytes_ = 0;
    uint64_t taken_ = 0;
    uint64_t taken_bytes_ = 0;
    Run runs_[kRuns];
    size_t head_ = 0;  // the oldest run
    size_t kept_ = 0;
};

}  // namespace vesp
