// The records of a stream connection against the bytes its peer acknowledged.
#include "net/stream_ledger.h"

namespace vesp {

void StreamLedger::start(uint64_t first_number) {
    first_number_ = first_number;
    records_ = bytes_ = taken_ = taken_bytes_ = 0;
    head_ = kept_ = 0;
}

void StreamLedger::wrote(size_t framed_length) {
    Run* last = kept_ > 0 ? &runs_[(head_ + kept_ - 1) % kRuns] : nullptr;
    if (last != nullptr && (last->length == framed_length || kept_ == kRuns)) {
        // With no run left for a new length the newest one takes it, and its records are
        // taken together from then on.
        if (last->length != framed_length) {
            last->length = 0;
        }
        ++last->records;
        last->bytes += framed_length;
    } else {
        runs_[(head_ + kept_) % kRuns] = {1, framed_length, framed_length};
        ++kept_;
    }
    ++records_;
    bytes_ += framed_length;
}

void StreamLedger::unacknowledged(uint64_t held) {
    const uint64_t acknowledged = held < bytes_ ? bytes_ - held : 0;
    while (kept_ > 0 && taken_bytes_ < acknowledged) {
        Run& run = runs_[head_];
        const uint64_t beyond = acknowledged - taken_bytes_;
        if (beyond >= run.bytes) {
            taken_ += run.records;
            taken_bytes_ += run.bytes;
            head_ = (head_ + 1) % kRuns;
            --kept_;
            continue;
        }
        if (run.length != 0) {
            // Records of one length: those wholly acknowledged are taken.
            const uint64_t whole = beyond / run.length;
            run.records -= whole;
            run.bytes -= whole * run.length;
            taken_ += whole;
            taken_bytes_ += whole * run.length;
        }
        break;
    }
}

}  // namespace vesp
