// What arrived of one run: the numbers seen, duplicates, records out of order and the
// delays, against the numbers the run was expected to hold.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tally/delay_histogram.h"
#include "tally/run_series.h"
#include "tally/sequence_set.h"

namespace vesp {

// The highest sequence number kept in a set; numbers above count as unexpected, so that
// every range end plus one still fits 64 bits.
constexpr uint64_t kLastTrackedSequence = UINT64_MAX - 1;

// Adds [first, last] to `ranges`, keeping them sorted and merged (touching ranges join).
void add_range(std::vector<SequenceRange>* ranges, SequenceRange range);

class RunTally {
  public:
    explicit RunTally(SetBudget* budget) : seen_(budget) {}

    // The numbers the run should hold, sorted and merged; never called means "1 to the
    // highest number seen".
    void expect(const std::vector<SequenceRange>& ranges);
    // One record with this number; `delay_ns` is counted when `has_delay` is set. True when
    // the number is new to the run (not a duplicate, nor unexpected or untracked).
    bool add(uint64_t sequence, bool has_delay, int64_t delay_ns);
    // The delay from the send time of the record just added (new) to the receiver's own
    // stamp in the stored line.
    void add_stamp_delay(int64_t delay_ns);

    // Records of every kind that came: received, duplicated, unexpected and untracked.
    uint64_t records() const { return received_ + duplicated_ + unexpected_ + untracked_; }
    // When the owner last switched to this run, on a clock of its own.
    void seen_at(uint64_t tick) { last_seen_ = tick; }
    uint64_t last_seen() const { return last_seen_; }

    bool expectation_given() const { return expectation_given_; }
    // The expected ranges, or [1, highest] when none were given (empty when nothing came).
    std::vector<SequenceRange> expected_ranges() const;
    uint64_t expected() const;
    // Distinct expected numbers that arrived.
    uint64_t received() const { return received_; }
    // Expected numbers known to be missing: not those whose arrival is unknown().
    uint64_t lost() const { return expected() - received_ - unknown(); }
    uint64_t duplicated() const { return duplicated_; }
    uint64_t reordered() const { return reordered_; }
    // Records with a number outside the expected ranges.
    uint64_t unexpected() const { return unexpected_; }
    // Records whose number could not be held for want of memory (the budget of all runs).
    uint64_t untracked() const { return untracked_; }
    // Expected numbers not known to have arrived in the chunks of the untracked ones:
    // whether they arrived cannot be known, so they are neither lost nor received.
    uint64_t unknown() const;
    // Those numbers' ranges in order (they may enclose numbers that did arrive), at most
    // `most` of them, and how many there are in all.
    std::vector<SequenceRange> unknown_ranges(size_t most, uint64_t* total) const;
    bool complete() const { return expectation_given_ && received_ == expected_count_; }
    // The ranges known to be missing in order, at most `most` of them, and how many there are in
    // all.
    std::vector<SequenceRange> missing(size_t most, uint64_t* total) const;
    // Null when no delay was counted.
    const DelayHistogram* delays() const { return delays_.get(); }
    // The delays to the receivers' stamps; null when no stored line had one.
    const DelayHistogram* stamp_delays() const { return stamp_delays_.get(); }
    // The figures over time, kept only once keep_series() was called; null before.
    void keep_series(uint64_t width_ns, SeriesBudget* budget) {
        series_.reset(new RunSeries(width_ns, budget));
    }
    RunSeries* series() { return series_.get(); }
    const RunSeries* series() const { return series_.get(); }

  private:
    bool is_expected(uint64_t sequence) const;
    // Calls `each(range)` for the unknown numbers' ranges within the expected ones.
    template <typename Each>
    void for_each_unknown(Each each) const;

    SequenceSet seen_;
    std::vector<SequenceRange> expected_;
    bool expectation_given_ = false;
    uint64_t expected_count_ = 0;
    uint64_t received_ = 0;
    uint64_t duplicated_ = 0;
    uint64_t reordered_ = 0;
    uint64_t unexpected_ = 0;
    uint64_t untracked_ = 0;
    uint64_t highest_ = 0;
    uint64_t last_seen_ = 0;
    std::unique_ptr<DelayHistogram> delays_;
    std::unique_ptr<DelayHistogram> stamp_delays_;
    std::unique_ptr<RunSeries> series_;
};

}  // namespace vesp
