// vesp-check's metrics.
#include "tally/tally_metrics.h"

#include "core/exposition.h"
#include "platform/platform.h"
#include "tally/tally.h"

namespace vesp {
namespace {

constexpr size_t kDelayBuckets = sizeof kDelayBucketSeconds / sizeof kDelayBucketSeconds[0];

// One figure of each run: its name, type, help, and how it is read.
struct RunMetricRow {
    const char* name;
    const char* type;
    const char* help;
    uint64_t (RunTally::*value)() const;
};

constexpr RunMetricRow kRunMetrics[] = {
    {"vesp_check_records_expected", "gauge",
     "Records the run should hold: from --sent or --expect, else 1 to the highest number seen.",
     &RunTally::expected},
    {"vesp_check_records_received_total", "counter", "Distinct expected records that arrived.",
     &RunTally::received},
    {"vesp_check_records_lost", "gauge",
     "Expected records that have not arrived so far (the report's lost at the end).",
     &RunTally::lost},
    {"vesp_check_records_duplicated_total", "counter", "Records that arrived more than once.",
     &RunTally::duplicated},
    {"vesp_check_records_reordered_total", "counter",
     "Records that arrived after one with a higher number.", &RunTally::reordered},
    {"vesp_check_records_unexpected_total", "counter",
     "Records with a number outside the expected ones.", &RunTally::unexpected},
};

}  // namespace

void render_tally_metrics(const Tally& tally, bool final_figures, TextBuffer* out) {
    Exposition exposition(out);
    const MetricLabels none;
    exposition.family("vesp_check_lines_total", "counter", "Lines or records read.");
    exposition.sample("vesp_check_lines_total", none, tally.lines());
    exposition.family("vesp_check_lines_other_runs_total", "counter",
                      "Marked lines of runs that are not checked.");
    exposition.sample("vesp_check_lines_other_runs_total", none, tally.other_runs());
    for (const RunMetricRow& row : kRunMetrics) {
        exposition.family(row.name, row.type, row.help);
        for (const auto& entry : tally.runs()) {
            const MetricLabel label = {"run_id", entry.first.c_str()};
            exposition.sample(row.name, MetricLabels{&label, 1}, (entry.second.*row.value)());
        }
    }
    exposition.family("vesp_check_delay_seconds", "histogram",
                      "Delay from a record's send time to its arrival at vesp-check.");
    for (const auto& entry : tally.runs()) {
        const DelayHistogram* delays = entry.second.delays();
        if (delays == nullptr) {
            continue;
        }
        uint64_t at_most[kDelayBuckets];
        for (size_t i = 0; i < kDelayBuckets; ++i) {
            at_most[i] = delays->count_up_to(static_cast<uint64_t>(kDelayBucketSeconds[i] * 1e9));
        }
        const MetricLabel label = {"run_id", entry.first.c_str()};
        exposition.histogram("vesp_check_delay_seconds", MetricLabels{&label, 1},
                             kDelayBucketSeconds, at_most, kDelayBuckets, delays->count(),
                             delays->sum_ns() / 1e9);
    }
    exposition.family("vesp_check_finished", "gauge",
                      "1 once the check is over and these are its final figures, else 0.");
    exposition.sample("vesp_check_finished", none, uint64_t{final_figures ? 1u : 0u});
}

void CheckMetrics::publish(const Tally& tally, bool final_figures) {
    const uint64_t now_ns = platform_.monotonic_ns();
    if (!final_figures && now_ns < due_ns_) {
        return;
    }
    due_ns_ = now_ns + kRenderEveryNs;
    next_.clear();
    render_tally_metrics(tally, final_figures, &next_);
    std::lock_guard<std::mutex> hold(mutex_);
    published_.clear();
    published_.add_text(next_.view());
    final_ = final_figures;
}

bool CheckMetrics::render(TextBuffer* out) {
    std::lock_guard<std::mutex> hold(mutex_);
    out->add_text(published_.view());
    return final_;
}

}  // namespace vesp
