// The figures of one run over time, per interval: what arrived, what was sent then (by the
// marks' send times), the delays, the duplicates and the records out of order. A run holds
// at most kMostIntervals intervals; when it outgrows them, each two neighbours merge into
// one of twice the width, so memory stays bounded however long the run lasts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesp {

// Intervals held per run; a run that needs more merges neighbours and doubles the width.
constexpr size_t kMostIntervals = 512;
// Delay cells of all runs' intervals together (16 bytes each): 16 MiB.
constexpr uint64_t kSeriesCells = uint64_t{1} << 20;

// The delay cells of the series of all runs, shared by them.
struct SeriesBudget {
    uint64_t limit = kSeriesCells;
    uint64_t used = 0;
};

// The delays of one interval that fall in one bucket of a coarse log scale: 8 buckets for
// each power of two, so a percentile of an interval is off by at most 1/16 of its value.
struct DelayCell {
    uint32_t bucket;
    uint64_t count;
};

struct Interval {
    uint64_t arrived = 0;     // records of the run that arrived in it, again or not
    uint64_t sent = 0;        // distinct records that arrived whose send time falls in it
    uint64_t duplicated = 0;  // by arrival, or by send time when the arrival is not known
    uint64_t reordered = 0;   // likewise
    // The numbers of the records sent in it, for placing the lost ones.
    uint64_t lowest_sent = UINT64_MAX;
    uint64_t highest_sent = 0;
    // The delays of the records that arrived in it.
    uint64_t delay_count = 0;
    uint64_t delay_min = UINT64_MAX;
    uint64_t delay_max = 0;
    std::vector<DelayCell> delays;  // sorted by bucket
};

// How a record counted in its run.
enum class Arrival { kNew, kReordered, kDuplicate };

class RunSeries {
  public:
    RunSeries(uint64_t width_ns, SeriesBudget* budget) : width_(width_ns), budget_(budget) {}
    // Gives its cells back to the budget, as a run dropped for the budget of runs goes.
    ~RunSeries();
    RunSeries(const RunSeries&) = delete;
    RunSeries& operator=(const RunSeries&) = delete;

    // One record: its number, its send time and its arrival (0 when not known). Times
    // before the first interval count in it.
    void add(Arrival arrival, uint64_t sequence, uint64_t sent_ns, uint64_t arrival_ns);

    // The start of the first interval (a multiple of the first width), 0 before any record.
    uint64_t origin_ns() const { return origin_; }
    uint64_t width_ns() const { return width_; }
    const std::vector<Interval>& intervals() const { return intervals_; }
    // True once a record came with its arrival time (listening, or following a file).
    bool arrivals_known() const { return arrivals_known_; }

    // The delay below which `fraction` of an interval's delays lie, as the middle of its
    // coarse bucket kept within the interval's min and max; 0 when it has none.
    static uint64_t percentile(const Interval& interval, double fraction);
    // The coarse bucket of a delay and the lowest and highest delay a bucket holds.
    static uint32_t coarse_bucket(uint64_t delay_ns);
    static uint64_t coarse_low(uint32_t bucket);
    static uint64_t coarse_high(uint32_t bucket);

  private:
    // The interval that `time_ns` falls in, made to exist (merging when needed).
    Interval& at(uint64_t time_ns);
    void merge();
    void add_delay(Interval* interval, uint64_t delay_ns);

    uint64_t width_;
    SeriesBudget* budget_;
    uint64_t origin_ = 0;
    bool started_ = false;
    bool arrivals_known_ = false;
    std::vector<Interval> intervals_;
};

}  // namespace vesp
