// The verdict, and the report model computed once from the tally.
#include "tally/report.h"

#include <cinttypes>
#include <cstdio>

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
    }
    if (const DelayHistogram* delays = run.stamp_delays()) {
        out.has_stamp_delays = true;
        out.stamp_delays = summary(*delays);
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
    report.status = judge(tally, options.allowance);
    return report;
}

std::string decimal_text(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

}  // namespace vesp
