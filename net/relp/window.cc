// A ring of flags, one per record in flight; answers in order cost one step each.
#include "net/relp/window.h"

#include "net/relp/command.h"

namespace vesp {

bool TransactionWindow::start(uint32_t size, uint32_t first) {
    oldest_ = newest_ = acknowledged_ = acknowledged_ahead_ = 0;
    first_ = first;
    return slots_.reset(size);
}

uint32_t TransactionWindow::transaction_of(uint64_t record) const {
    return static_cast<uint32_t>((first_ - 1 + (record - 1)) % kMaxTransaction) + 1;
}

uint32_t TransactionWindow::add() {
    ++newest_;
    set(newest_, 0);
    return transaction_of(newest_);
}

uint64_t TransactionWindow::record_of(uint32_t transaction) const {
    if (transaction == 0 || transaction > kMaxTransaction || newest_ == oldest_) {
        return 0;
    }
    const uint32_t oldest = transaction_of(oldest_ + 1);
    const uint64_t offset =
        (static_cast<uint64_t>(transaction) + kMaxTransaction - oldest) % kMaxTransaction;
    if (offset >= newest_ - oldest_) {
        return 0;
    }
    const uint64_t record = oldest_ + 1 + offset;
    return acked(record) ? 0 : record;
}

TransactionWindow::Match TransactionWindow::acknowledge(uint32_t transaction) {
    const uint64_t record = record_of(transaction);
    if (record == 0) {
        return Match::kNotOutstanding;
    }
    set(record, 1);
    ++acknowledged_;
    ++acknowledged_ahead_;
    // The oldest record moves on over every acknowledged one.
    while (oldest_ < newest_ && acked(oldest_ + 1)) {
        ++oldest_;
        --acknowledged_ahead_;
    }
    return Match::kAcknowledged;
}

}  // namespace vesp
