// The records of a stream connection against the bytes its peer acknowledged.
#include "net/stream_ledger.h"

namespace vesp {

void StreamLedger::start(uint64_t first_number) {
    first_number_ = first_number;
    records_ = bytes_ = taken_ = taken_bytes_ = forced_ = forced_end_ = 0;
    head_ = kept_ = 0;
}

void StreamLedger::wrote(size_t framed_length) {
    if (kept_ == kKept) {
        // The oldest record leaves the ring untaken: only where its bytes end is kept.
        if (forced_ == 0) {
            forced_end_ = taken_bytes_;
        }
        forced_end_ += lengths_[head_];
        ++forced_;
        --kept_;
        head_ = (head_ + 1) % kKept;
    }
    lengths_[(head_ + kept_) % kKept] = static_cast<uint16_t>(framed_length);
    ++kept_;
    ++records_;
    bytes_ += framed_length;
}

void StreamLedger::unacknowledged(uint64_t held) {
    const uint64_t acknowledged = held < bytes_ ? bytes_ - held : 0;
    if (forced_ > 0) {
        if (acknowledged < forced_end_) {
            return;
        }
        taken_ += forced_;
        taken_bytes_ = forced_end_;
        forced_ = 0;
    }
    while (kept_ > 0 && taken_bytes_ + lengths_[head_] <= acknowledged) {
        taken_bytes_ += lengths_[head_];
        ++taken_;
        head_ = (head_ + 1) % kKept;
        --kept_;
    }
}

}  // namespace vesp
