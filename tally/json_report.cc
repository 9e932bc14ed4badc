// The report as one JSON object, written from the report model.
#include "core/check_status.h"
#include "tally/report.h"

namespace vesp {
namespace {

std::string delay_json(const DelaySummary& delays) {
    std::string out =
        "{\"count\":" + decimal_text(delays.count) + ",\"min\":" + decimal_text(delays.min);
    for (size_t i = 0; i < kPercentileCount; ++i) {
        out +=
            std::string(",\"") + kPercentiles[i].key + "\":" + decimal_text(delays.percentiles[i]);
    }
    return out + ",\"max\":" + decimal_text(delays.max) +
           ",\"early\":" + decimal_text(delays.early) + "}";
}

void json_run(std::string* out, const RunReport& run) {
    *out += "{\"run_id\":\"" + run.id + "\",\"expected\":" + decimal_text(run.expected) +
            ",\"expected_given\":" + (run.expectation_given ? "true" : "false") +
            ",\"received\":" + decimal_text(run.received) + ",\"lost\":" + decimal_text(run.lost) +
            ",\"missing_range_count\":" + decimal_text(run.missing_range_count) +
            ",\"missing_ranges\":[";
    for (size_t i = 0; i < run.missing_ranges.size(); ++i) {
        *out += (i == 0 ? "[" : ",[") + decimal_text(run.missing_ranges[i].first) + "," +
                decimal_text(run.missing_ranges[i].last) + "]";
    }
    *out += "],\"duplicated\":" + decimal_text(run.duplicated) +
            ",\"reordered\":" + decimal_text(run.reordered) +
            ",\"unexpected\":" + decimal_text(run.unexpected) +
            ",\"untracked\":" + decimal_text(run.untracked) +
            ",\"unknown\":" + decimal_text(run.unknown) +
            ",\"unknown_range_count\":" + decimal_text(run.unknown_range_count) +
            ",\"unknown_ranges\":[";
    for (size_t i = 0; i < run.unknown_ranges.size(); ++i) {
        *out += (i == 0 ? "[" : ",[") + decimal_text(run.unknown_ranges[i].first) + "," +
                decimal_text(run.unknown_ranges[i].last) + "]";
    }
    *out += "],\"stamp_delay_ns\":" +
            (run.has_stamp_delays ? delay_json(run.stamp_delays) : std::string("null")) +
            ",\"delay_ns\":" + (run.has_delays ? delay_json(run.delays) : std::string("null")) +
            "}";
}

std::string dropped_ids(const Report& report) {
    std::string text = "[";
    for (size_t i = 0; i < report.dropped_shown.size(); ++i) {
        text += (i == 0 ? "\"" : ",\"") + report.dropped_shown[i].first + "\"";
    }
    return text + "]";
}

}  // namespace

std::string json_report(const Report& report) {
    std::string out = "{\"runs\":[";
    for (size_t i = 0; i < report.runs.size(); ++i) {
        out += i == 0 ? "" : ",";
        json_run(&out, report.runs[i]);
    }
    out += "],\"lines\":" + decimal_text(report.lines) +
           ",\"marked\":" + decimal_text(report.marked) +
           ",\"unmarked\":" + decimal_text(report.unmarked) +
           ",\"malformed\":" + decimal_text(report.malformed) +
           ",\"other_runs\":" + decimal_text(report.other_runs) +
           ",\"dropped_runs\":" + decimal_text(report.dropped_runs) +
           ",\"dropped_unnamed\":" + (report.dropped_unnamed ? "true" : "false") +
           ",\"dropped_records\":" + decimal_text(report.dropped_records) +
           ",\"dropped_run_ids\":" + dropped_ids(report) + ",\"kernel_dropped\":" +
           (report.listened ? decimal_text(report.kernel_dropped) : std::string("null")) +
           ",\"tls_failures\":" + decimal_text(report.tls_failures) + ",\"result\":\"" +
           check_status_text(report.status) +
           "\",\"exit_status\":" + decimal_text(static_cast<uint64_t>(report.status)) + "}\n";
    return out;
}

}  // namespace vesp
