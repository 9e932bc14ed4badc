// The figures of one run per interval.
#include "tally/run_series.h"

#include <algorithm>
#include <cmath>

#include "tally/delay_histogram.h"

namespace vesp {
namespace {

// Fine buckets of the run's histogram that make one coarse bucket of an interval.
constexpr unsigned kFinePerCoarse = 4;
// The widest an interval grows, about 146 years: far beyond any run, and it still doubles.
constexpr uint64_t kWidestNs = uint64_t{1} << 62;

void combine(Interval* into, const Interval& from, SeriesBudget* budget) {
    into->arrived += from.arrived;
    into->sent += from.sent;
    into->duplicated += from.duplicated;
    into->reordered += from.reordered;
    into->lowest_sent = std::min(into->lowest_sent, from.lowest_sent);
    into->highest_sent = std::max(into->highest_sent, from.highest_sent);
    into->delay_count += from.delay_count;
    into->delay_min = std::min(into->delay_min, from.delay_min);
    into->delay_max = std::max(into->delay_max, from.delay_max);
    std::vector<DelayCell> cells;
    cells.reserve(into->delays.size() + from.delays.size());
    auto a = into->delays.begin();
    auto b = from.delays.begin();
    while (a != into->delays.end() || b != from.delays.end()) {
        if (b == from.delays.end() || (a != into->delays.end() && a->bucket < b->bucket)) {
            cells.push_back(*a++);
        } else if (a == into->delays.end() || b->bucket < a->bucket) {
            cells.push_back(*b++);
        } else {
            cells.push_back(DelayCell{a->bucket, a->count + b->count});
            ++a;
            ++b;
            --budget->used;  // two cells became one
        }
    }
    into->delays.swap(cells);
}

}  // namespace

RunSeries::~RunSeries() {
    for (const Interval& interval : intervals_) {
        budget_->used -= interval.delays.size();
    }
}

uint32_t RunSeries::coarse_bucket(uint64_t delay_ns) {
    return DelayHistogram::bucket_of(delay_ns) / kFinePerCoarse;
}

uint64_t RunSeries::coarse_low(uint32_t bucket) {
    return DelayHistogram::bucket_low(bucket * kFinePerCoarse);
}

uint64_t RunSeries::coarse_high(uint32_t bucket) {
    const unsigned next = (bucket + 1) * kFinePerCoarse;
    return next < DelayHistogram::kBuckets ? DelayHistogram::bucket_low(next) - 1 : UINT64_MAX;
}

void RunSeries::merge() {
    std::vector<Interval> merged((intervals_.size() + 1) / 2);
    for (size_t i = 0; i < intervals_.size(); ++i) {
        if (i % 2 == 0) {
            merged[i / 2] = std::move(intervals_[i]);
        } else {
            combine(&merged[i / 2], intervals_[i], budget_);
        }
    }
    intervals_.swap(merged);
    width_ *= 2;
}

Interval& RunSeries::at(uint64_t time_ns) {
    const uint64_t offset = time_ns > origin_ ? time_ns - origin_ : 0;
    while (offset / width_ >= kMostIntervals && width_ < kWidestNs) {
        merge();
    }
    const size_t index = std::min<uint64_t>(offset / width_, kMostIntervals - 1);
    if (index >= intervals_.size()) {
        intervals_.resize(index + 1);
    }
    return intervals_[index];
}

void RunSeries::add_delay(Interval* interval, uint64_t delay_ns) {
    ++interval->delay_count;
    interval->delay_min = std::min(interval->delay_min, delay_ns);
    interval->delay_max = std::max(interval->delay_max, delay_ns);
    const uint32_t bucket = coarse_bucket(delay_ns);
    auto cell = std::lower_bound(interval->delays.begin(), interval->delays.end(), bucket,
                                 [](const DelayCell& a, uint32_t b) { return a.bucket < b; });
    if (cell != interval->delays.end() && cell->bucket == bucket) {
        ++cell->count;
        return;
    }
    // Past the budget the run still takes the cell it needs; its neighbours merged first.
    ++budget_->used;
    interval->delays.insert(cell, DelayCell{bucket, 1});
}

void RunSeries::add(Arrival arrival, uint64_t sequence, uint64_t sent_ns, uint64_t arrival_ns) {
    if (!started_) {
        started_ = true;
        origin_ = sent_ns - sent_ns % width_;
    }
    if (arrival != Arrival::kDuplicate) {
        Interval& sent = at(sent_ns);
        ++sent.sent;
        sent.lowest_sent = std::min(sent.lowest_sent, sequence);
        sent.highest_sent = std::max(sent.highest_sent, sequence);
    }
    const bool arrival_known = arrival_ns != 0;
    arrivals_known_ = arrivals_known_ || arrival_known;
    while (arrival_known && budget_->used >= budget_->limit && intervals_.size() > 1) {
        merge();
    }
    Interval& now = at(arrival_known ? arrival_ns : sent_ns);
    if (arrival_known) {
        ++now.arrived;
        if (arrival != Arrival::kDuplicate) {
            add_delay(&now, arrival_ns > sent_ns ? arrival_ns - sent_ns : 0);
        }
    }
    if (arrival == Arrival::kDuplicate) {
        ++now.duplicated;
    } else if (arrival == Arrival::kReordered) {
        ++now.reordered;
    }
}

uint64_t RunSeries::percentile(const Interval& interval, double fraction) {
    if (interval.delay_count == 0) {
        return 0;
    }
    const double wanted = std::ceil(fraction * static_cast<double>(interval.delay_count));
    uint64_t rank = wanted < 1 ? 1 : static_cast<uint64_t>(wanted);
    rank = std::min(rank, interval.delay_count);
    uint64_t seen = 0;
    for (const DelayCell& cell : interval.delays) {
        seen += cell.count;
        if (seen >= rank) {
            const uint64_t low = coarse_low(cell.bucket);
            const uint64_t middle = low + (coarse_high(cell.bucket) - low) / 2;
            return std::max(interval.delay_min, std::min(interval.delay_max, middle));
        }
    }
    return interval.delay_max;
}

}  // namespace vesp
