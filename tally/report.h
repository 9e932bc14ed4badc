// The verdict of a check and its report: one model computed once from the tally, which the
// text and JSON forms only write out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tally/tally.h"

namespace vesp {

// How much loss each run may have and still pass: a count, or a percentage of what it
// expected.
struct LossAllowance {
    bool percent = false;
    uint64_t count = 0;
    double percentage = 0;
};

// The exit status of the check (a CheckStatus from 0 to 5): 5 when something that arrived
// could not be tracked, whatever else was found.
int judge(const Tally& tally, const LossAllowance& allowance);

struct ReportOptions {
    size_t ranges_shown = 10;  // missing ranges written out per run
    LossAllowance allowance;
    // Listening: the datagrams the kernel dropped on the check's own sockets for want of
    // room, which explains loss the check itself caused.
    bool listened = false;
    uint64_t kernel_dropped = 0;
    // Listening: TLS connections that ended in their handshake, and the last one's reason.
    uint64_t tls_failures = 0;
    std::string last_tls_failure;
    // Lines of the --sent files passed over as no JSON object.
    uint64_t sent_passed_over = 0;
    // Lines longer than the longest record, each counted once; partial records dropped when
    // the memory for those of all connections was full.
    uint64_t lines_cut = 0;
    uint64_t partial_dropped = 0;
    // --follow: the files that never appeared, and how often one was found cut back.
    std::vector<std::string> never_appeared;
    uint64_t cut_back = 0;
    // The tally kept figures over time (TallyRules::interval_ns), which the report gives.
    bool series = false;
};

// The percentiles every report gives, with their names in text and as JSON keys.
struct PercentileRow {
    double fraction;
    const char* text;
    const char* key;
};
constexpr PercentileRow kPercentiles[] = {{0.5, "median", "median"},
                                          {0.9, "p90", "p90"},
                                          {0.99, "p99", "p99"},
                                          {0.999, "p99.9", "p99_9"}};
constexpr size_t kPercentileCount = sizeof kPercentiles / sizeof kPercentiles[0];

// The delays of a run, in nanoseconds.
struct DelaySummary {
    uint64_t count = 0;
    uint64_t min = 0;
    uint64_t percentiles[kPercentileCount] = {};  // in the order of kPercentiles
    uint64_t max = 0;
    uint64_t early = 0;  // arrived before their send time
};

// One interval of a run's figures over time; `early` stays 0 in its delays.
struct IntervalReport {
    uint64_t start_ns = 0;  // on the real-time clock
    uint64_t arrived = 0;
    uint64_t sent = 0;
    uint64_t lost = 0;  // placed between the send times of the numbers around each gap
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    bool has_delays = false;
    DelaySummary delays;
};

// One bar of a delay histogram: the delays from low_ns to high_ns.
struct HistogramBar {
    uint64_t low_ns;
    uint64_t high_ns;
    uint64_t count;
};

// When a missing range was sent: from the start of the interval its number below was sent
// in to the end of the one its number above was sent in.
struct TimeSpan {
    uint64_t start_ns;
    uint64_t end_ns;
};

// The figures of one run.
struct RunReport {
    std::string id;
    uint64_t expected = 0;
    bool expectation_given = false;
    uint64_t received = 0;
    uint64_t lost = 0;
    uint64_t missing_range_count = 0;
    std::vector<SequenceRange> missing_ranges;  // the first ReportOptions::ranges_shown
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t unexpected = 0;
    // Records whose numbers could not be held, and the expected numbers whose arrival is
    // therefore unknown, with their ranges (the first ReportOptions::ranges_shown).
    uint64_t untracked = 0;
    uint64_t unknown = 0;
    uint64_t unknown_range_count = 0;
    std::vector<SequenceRange> unknown_ranges;
    bool has_delays = false;
    DelaySummary delays;  // send time to read by vesp-check
    bool has_stamp_delays = false;
    DelaySummary stamp_delays;  // send time to the receiver's own stamp in the stored line
    // With ReportOptions::series: the intervals (none when nothing arrived), a span for
    // each missing range shown (none when nothing arrived), the delays in coarse bars.
    uint64_t interval_ns = 0;
    std::vector<IntervalReport> intervals;
    std::vector<TimeSpan> missing_spans;
    std::vector<HistogramBar> histogram;
};

// Everything a report says, in the order it says it.
struct Report {
    std::vector<RunReport> runs;
    uint64_t lines = 0;
    uint64_t marked = 0;
    uint64_t unmarked = 0;
    uint64_t malformed = 0;
    uint64_t other_runs = 0;
    // Runs dropped for the budget of runs: how many, whether some ids were not kept, their
    // records, and the first ReportOptions::ranges_shown of them with their records.
    uint64_t dropped_runs = 0;
    bool dropped_unnamed = false;
    uint64_t dropped_records = 0;
    std::vector<std::pair<std::string, uint64_t>> dropped_shown;
    bool listened = false;
    uint64_t kernel_dropped = 0;
    uint64_t tls_failures = 0;
    std::string last_tls_failure;
    // What was read beside the records, as in ReportOptions and the tally.
    uint64_t several_marks = 0;
    uint64_t lines_cut = 0;
    uint64_t partial_dropped = 0;
    std::vector<std::string> never_appeared;
    uint64_t cut_back = 0;
    uint64_t sent_passed_over = 0;
    int status = 0;  // the exit status, as judge() gives it
    bool series = false;
};

Report make_report(const Tally& tally, const ReportOptions& options);

// The figures of one interval as they stand; lost stays 0, as only the end knows it.
IntervalReport interval_report(const Interval& interval, uint64_t start_ns);
// One interval as a JSON object without a line feed, for the report and the lines written
// while a check runs; `run_id` (with the width) is given in the lines only.
std::string json_interval(const IntervalReport& interval, const std::string* run_id,
                          uint64_t width_ns);

// The report for people: a block per run, the lines read, the result.
std::string text_report(const Report& report);
// The same as one JSON object on one line, with a line feed.
std::string json_report(const Report& report);
// The same as one page of HTML that needs nothing outside itself.
std::string html_report(const Report& report);

// A number in decimal, as every form of the report writes it.
std::string decimal_text(uint64_t value);
// A delay in the unit that keeps it to three or four digits ("31.7 us").
std::string duration_text(uint64_t ns);
// `part` as a percentage of `whole` in three digits ("0.5%").
std::string percent_text(uint64_t part, uint64_t whole);

}  // namespace vesp
