// The tally of one run.
#include "tally/run_tally.h"

#include <algorithm>

namespace vesp {

void add_range(std::vector<SequenceRange>* ranges, SequenceRange range) {
    auto at = std::lower_bound(
        ranges->begin(), ranges->end(), range,
        [](const SequenceRange& a, const SequenceRange& b) { return a.first < b.first; });
    at = ranges->insert(at, range);
    // Merge with the one before, then swallow those after that touch it.
    if (at != ranges->begin() && (at - 1)->last + 1 >= at->first) {
        (at - 1)->last = std::max((at - 1)->last, at->last);
        at = ranges->erase(at) - 1;
    }
    while (at + 1 != ranges->end() && at->last + 1 >= (at + 1)->first) {
        at->last = std::max(at->last, (at + 1)->last);
        ranges->erase(at + 1);
    }
}

void RunTally::expect(const std::vector<SequenceRange>& ranges) {
    expected_ = ranges;
    expectation_given_ = true;
    expected_count_ = 0;
    for (const SequenceRange& range : expected_) {
        expected_count_ += range.last - range.first + 1;
    }
}

bool RunTally::is_expected(uint64_t sequence) const {
    if (!expectation_given_) {
        return true;
    }
    // The last range that begins at or before the number, the ranges being sorted.
    auto after = std::upper_bound(
        expected_.begin(), expected_.end(), sequence,
        [](uint64_t number, const SequenceRange& range) { return number < range.first; });
    return after != expected_.begin() && sequence <= (after - 1)->last;
}

bool RunTally::add(uint64_t sequence, bool has_delay, int64_t delay_ns) {
    if (sequence == 0 || sequence > kLastTrackedSequence || !is_expected(sequence)) {
        ++unexpected_;
        return false;
    }
    switch (seen_.insert(sequence)) {
        case Insert::kNoRoom:
            // It arrived, so the run held it, though where it falls cannot be kept.
            ++untracked_;
            highest_ = std::max(highest_, sequence);
            return false;
        case Insert::kDuplicate:
            ++duplicated_;
            return false;
        case Insert::kNew:
            break;
    }
    ++received_;
    if (sequence < highest_) {
        ++reordered_;
    } else {
        highest_ = sequence;
    }
    if (has_delay) {
        if (!delays_) {
            delays_.reset(new DelayHistogram());
        }
        delays_->add(delay_ns);
    }
    return true;
}

void RunTally::add_stamp_delay(int64_t delay_ns) {
    if (!stamp_delays_) {
        stamp_delays_.reset(new DelayHistogram());
    }
    stamp_delays_->add(delay_ns);
}

std::vector<SequenceRange> RunTally::expected_ranges() const {
    if (expectation_given_) {
        return expected_;
    }
    if (highest_ == 0) {
        return {};
    }
    return {SequenceRange{1, highest_}};
}

uint64_t RunTally::expected() const {
    return expectation_given_ ? expected_count_ : highest_;
}

template <typename Each>
void RunTally::for_each_unknown(Each each) const {
    if (!seen_.has_unknown()) {
        return;
    }
    for (const SequenceRange& range : expected_ranges()) {
        seen_.for_each_unknown(range.first, range.last, [&](SequenceRange unknown) {
            each(unknown);
            return true;
        });
    }
}

uint64_t RunTally::unknown() const {
    uint64_t count = 0;
    for_each_unknown([&](SequenceRange range) {
        count += range.last - range.first + 1 - seen_.count_in(range.first, range.last);
    });
    return count;
}

std::vector<SequenceRange> RunTally::unknown_ranges(size_t most, uint64_t* total) const {
    std::vector<SequenceRange> shown;
    uint64_t count = 0;
    for_each_unknown([&](SequenceRange range) {
        if (shown.size() < most) {
            shown.push_back(range);
        }
        ++count;
    });
    *total = count;
    return shown;
}

std::vector<SequenceRange> RunTally::missing(size_t most, uint64_t* total) const {
    std::vector<SequenceRange> shown;
    uint64_t count = 0;
    for (const SequenceRange& range : expected_ranges()) {
        seen_.for_each_gap(range.first, range.last, [&](SequenceRange gap) {
            if (shown.size() < most) {
                shown.push_back(gap);
            }
            ++count;
            return true;
        });
    }
    *total = count;
    return shown;
}

}  // namespace vesp
