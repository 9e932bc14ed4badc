// The records of a RELP session that were sent and not yet answered, each under its own
// transaction number, so that an answer is matched to its record and counted once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_block.h"

namespace vesp {

class TransactionWindow {
  public:
    enum class Match { kAcknowledged, kNotOutstanding };

    // `size` transactions at most in flight, at least 1. The session's first record
    // goes under transaction `first`: the open took the one before it. False without the
    // memory for it.
    bool start(uint32_t size, uint32_t first);
    bool full() const { return newest_ - oldest_ >= slots_.size(); }
    // The records from the oldest unanswered one to the newest: what the window holds.
    uint64_t in_flight() const { return newest_ - oldest_; }
    uint64_t size() const { return slots_.size(); }
    bool empty() const { return outstanding() == 0; }
    // Records sent and not yet acknowledged.
    uint64_t outstanding() const { return newest_ - oldest_ - acknowledged_ahead_; }
    // Takes the next record into the window; returns its transaction number. Not when full().
    uint32_t add();
    // The transaction number that the next record, or the close, goes under.
    uint32_t next_transaction() const { return transaction_of(newest_ + 1); }
    // Marks the record of `transaction` acknowledged; kNotOutstanding for a transaction that
    // was never sent or was answered before.
    Match acknowledge(uint32_t transaction);
    // The record (counted from 1) that `transaction` belongs to, or 0 when none outstanding.
    uint64_t record_of(uint32_t transaction) const;
    uint64_t acknowledged() const { return acknowledged_; }
    uint64_t records() const { return newest_; }
    // Records 1 to this one are all acknowledged.
    uint64_t answered_through() const { return oldest_; }
    // True when `record`, at most records(), is acknowledged.
    bool answered(uint64_t record) const { return record <= oldest_ || acked(record); }
    // Calls `visit(first, last)` for each run of consecutive records still unacknowledged,
    // oldest first, up to `limit` runs; returns the runs there are.
    template <typename Visit>
    size_t unacknowledged_runs(size_t limit, Visit visit) const;

  private:
    uint32_t transaction_of(uint64_t record) const;
    bool acked(uint64_t record) const { return slots_.data()[record % slots_.size()] != 0; }
    void set(uint64_t record, unsigned char value) {
        slots_.data()[record % slots_.size()] = value;
    }

    ByteBlock slots_;      // per record in flight: answered with 200
    uint64_t oldest_ = 0;  // records before it, and it, are all acknowledged
    uint64_t newest_ = 0;  // the last record taken; 0 before the first
    uint64_t acknowledged_ = 0;
    uint64_t acknowledged_ahead_ = 0;  // acknowledged records after the oldest unanswered one
    uint32_t first_ = 1;               // the transaction of record 1
};

template <typename Visit>
size_t TransactionWindow::unacknowledged_runs(size_t limit, Visit visit) const {
    size_t runs = 0;
    uint64_t record = oldest_ + 1;
    while (record <= newest_) {
        if (acked(record)) {
            ++record;
            continue;
        }
        uint64_t last = record;
        while (last + 1 <= newest_ && !acked(last + 1)) {
            ++last;
        }
        if (runs < limit) {
            visit(record, last);
        }
        ++runs;
        record = last + 1;
    }
    return runs;
}

}  // namespace vesp
