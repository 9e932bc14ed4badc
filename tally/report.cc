// The verdict, and the report model computed once from the tally.
#include "tally/report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/check_status.h"

namespace vesp {
namespace {

bool within_allowance(const RunTally& run, const LossAllowance& allowance) {
    if (allowance.percent) {
        return static_cast<double>(run.lost()) * 100.0 <=
               allowance.percentage * static_cast<double>(run.expected());
    }
    return run.lost() <= allowance.count;
}

void fill_delays(const Interval& interval, IntervalReport* out) {
    out->has_delays = interval.delay_count != 0;
    if (!out->has_delays) {
        return;
    }
    out->delays.count = interval.delay_count;
    out->delays.min = interval.delay_min;
    for (size_t i = 0; i < kPercentileCount; ++i) {
        out->delays.percentiles[i] = RunSeries::percentile(interval, kPercentiles[i].fraction);
    }
    out->delays.max = interval.delay_max;
}

// The run's delays in the coarse buckets of its intervals, the empty ones left out.
std::vector<HistogramBar> histogram_bars(const DelayHistogram& delays) {
    std::vector<HistogramBar> bars;
    for (unsigned fine = 0; fine < DelayHistogram::kBuckets; ++fine) {
        const uint64_t count = delays.in_bucket(fine);
        if (count == 0) {
            continue;
        }
        const uint32_t bucket = RunSeries::coarse_bucket(DelayHistogram::bucket_low(fine));
        if (bars.empty() || bars.back().low_ns != RunSeries::coarse_low(bucket)) {
            bars.push_back(
                HistogramBar{RunSeries::coarse_low(bucket), RunSeries::coarse_high(bucket), 0});
        }
        bars.back().count += count;
    }
    return bars;
}

// The intervals, with each missing number placed between the send times of the numbers
// around its gap, spread evenly over the intervals from the one to the other.
void fill_series(const RunTally& run, const ReportOptions& options, RunReport* out) {
    const RunSeries* series = run.series();
    if (series == nullptr || series->intervals().empty()) {
        return;
    }
    out->interval_ns = series->width_ns();
    const std::vector<Interval>& intervals = series->intervals();
    // The highest number sent up to each interval, which finds where a number was sent.
    std::vector<uint64_t> sent_by(intervals.size());
    uint64_t highest = 0;
    for (size_t i = 0; i < intervals.size(); ++i) {
        highest = std::max(highest, intervals[i].highest_sent);
        sent_by[i] = highest;
        out->intervals.push_back(
            interval_report(intervals[i], series->origin_ns() + i * out->interval_ns));
    }
    auto interval_of = [&](uint64_t sequence) {
        const size_t i = static_cast<size_t>(
            std::lower_bound(sent_by.begin(), sent_by.end(), sequence) - sent_by.begin());
        return std::min(i, intervals.size() - 1);
    };
    uint64_t total = 0;
    const std::vector<SequenceRange> gaps = run.missing(SIZE_MAX, &total);
    for (size_t g = 0; g < gaps.size(); ++g) {
        const size_t from = interval_of(gaps[g].first - 1);
        const size_t to =
            gaps[g].last == UINT64_MAX ? intervals.size() - 1 : interval_of(gaps[g].last + 1);
        const uint64_t count = gaps[g].last - gaps[g].first + 1;
        const uint64_t over = to - from + 1;
        for (size_t i = from; i <= to; ++i) {
            out->intervals[i].lost += count / over + (i - from < count % over ? 1 : 0);
        }
        if (g < options.ranges_shown) {
            out->missing_spans.push_back(TimeSpan{out->intervals[from].start_ns,
                                                  out->intervals[to].start_ns + out->interval_ns});
        }
    }
}

DelaySummary summary(const DelayHistogram& delays) {
    DelaySummary out;
    out.count = delays.count();
    out.min = delays.min();
    for (size_t i = 0; i < kPercentileCount; ++i) {
        out.percentiles[i] = delays.percentile(kPercentiles[i].fraction);
    }
    out.max = delays.max();
    out.early = delays.early();
    return out;
}

RunReport run_report(const std::string& id, const RunTally& run, const ReportOptions& options) {
    RunReport out;
    out.id = id;
    out.expected = run.expected();
    out.expectation_given = run.expectation_given();
    out.received = run.received();
    out.lost = run.lost();
    out.missing_ranges = run.missing(options.ranges_shown, &out.missing_range_count);
    out.duplicated = run.duplicated();
    out.reordered = run.reordered();
    out.unexpected = run.unexpected();
    out.untracked = run.untracked();
    if (out.untracked != 0) {
        out.unknown = run.unknown();
        out.unknown_ranges = run.unknown_ranges(options.ranges_shown, &out.unknown_range_count);
    }
    if (const DelayHistogram* delays = run.delays()) {
        out.has_delays = true;
        out.delays = summary(*delays);
        if (options.series) {
            out.histogram = histogram_bars(*delays);
        }
    }
    if (const DelayHistogram* delays = run.stamp_delays()) {
        out.has_stamp_delays = true;
        out.stamp_delays = summary(*delays);
    }
    if (options.series) {
        fill_series(run, options, &out);
    }
    return out;
}

}  // namespace

int judge(const Tally& tally, const LossAllowance& allowance) {
    bool lost = false;
    bool duplicated = false;
    uint64_t arrived = 0;
    for (const auto& entry : tally.runs()) {
        const RunTally& run = entry.second;
        arrived += run.received() + run.duplicated();
        lost = lost || !within_allowance(run, allowance);
        duplicated = duplicated || run.duplicated() != 0;
    }
    if (arrived == 0 && tally.dropped_records() == 0) {
        return kCheckNothingReceived;
    }
    if (tally.untracked()) {
        return kCheckUntracked;
    }
    if (lost && duplicated) {
        return kCheckLostAndDuplicated;
    }
    return lost ? kCheckLost : duplicated ? kCheckDuplicated : kCheckPassed;
}

Report make_report(const Tally& tally, const ReportOptions& options) {
    Report report;
    report.runs.reserve(tally.runs().size());
    for (const auto& entry : tally.runs()) {
        report.runs.push_back(run_report(entry.first, entry.second, options));
    }
    report.lines = tally.lines();
    report.marked = tally.marked();
    report.unmarked = tally.unmarked();
    report.malformed = tally.malformed();
    report.other_runs = tally.other_runs();
    report.dropped_runs = tally.dropped_runs().size();
    report.dropped_unnamed = tally.dropped_unnamed();
    report.dropped_records = tally.dropped_records();
    for (const auto& entry : tally.dropped_runs()) {
        if (report.dropped_shown.size() == options.ranges_shown) {
            break;
        }
        report.dropped_shown.emplace_back(entry.first, entry.second);
    }
    report.listened = options.listened;
    report.kernel_dropped = options.kernel_dropped;
    report.tls_failures = options.tls_failures;
    report.last_tls_failure = options.last_tls_failure;
    report.several_marks = tally.several_marks();
    report.lines_cut = options.lines_cut;
    report.partial_dropped = options.partial_dropped;
    report.never_appeared = options.never_appeared;
    report.cut_back = options.cut_back;
    report.sent_passed_over = options.sent_passed_over;
    report.status = judge(tally, options.allowance);
    report.series = options.series;
    return report;
}

IntervalReport interval_report(const Interval& interval, uint64_t start_ns) {
    IntervalReport out;
    out.start_ns = start_ns;
    out.arrived = interval.arrived;
    out.sent = interval.sent;
    out.duplicated = interval.duplicated;
    out.reordered = interval.reordered;
    fill_delays(interval, &out);
    return out;
}

std::string duration_text(uint64_t ns) {
    char text[32];
    if (ns < 1000) {
        std::snprintf(text, sizeof text, "%" PRIu64 " ns", ns);
    } else if (ns < 1000000) {
        std::snprintf(text, sizeof text, "%.1f us", static_cast<double>(ns) / 1e3);
    } else if (ns < 1000000000) {
        std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(ns) / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(ns) / 1e9);
    }
    return text;
}

std::string percent_text(uint64_t part, uint64_t whole) {
    char text[48];
    const double share =
        whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    std::snprintf(text, sizeof text, "%.3g%%", share);
    if (part != 0 && part < whole && (std::strchr(text, 'e') != nullptr || share >= 99.95)) {
        // As many decimals as it takes to show a digit that is not 0, or a value below 100.
        for (int decimals = 1; decimals <= 20; ++decimals) {
            std::snprintf(text, sizeof text, "%.*f%%", decimals, share);
            const double shown = std::strtod(text, nullptr);
            if (shown > 0 && shown < 100) {
                break;
            }
        }
    }
    return text;
}

std::string decimal_text(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

}  // namespace vesp
