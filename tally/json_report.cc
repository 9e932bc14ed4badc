// The report as one JSON object, written from the report model.
#include <cstdio>

#include "core/check_status.h"
#include "tally/report.h"

namespace vesp {
namespace {

// The delays as an object; `early` leaves out the count of early ones (intervals).
std::string delay_json(const DelaySummary& delays, bool early = true) {
    std::string out =
        "{\"count\":" + decimal_text(delays.count) + ",\"min\":" + decimal_text(delays.min);
    for (size_t i = 0; i < kPercentileCount; ++i) {
        out +=
            std::string(",\"") + kPercentiles[i].key + "\":" + decimal_text(delays.percentiles[i]);
    }
    out += ",\"max\":" + decimal_text(delays.max);
    if (early) {
        out += ",\"early\":" + decimal_text(delays.early);
    }
    return out + "}";
}

// The figures over time, the spans of the missing ranges and the delay histogram.
void json_series(std::string* out, const RunReport& run) {
    *out += ",\"interval_ns\":" + decimal_text(run.interval_ns) + ",\"intervals\":[";
    for (size_t i = 0; i < run.intervals.size(); ++i) {
        *out += (i == 0 ? "" : ",") + json_interval(run.intervals[i], nullptr, 0);
    }
    *out += "],\"missing_spans\":[";
    for (size_t i = 0; i < run.missing_spans.size(); ++i) {
        *out += (i == 0 ? "[" : ",[") + decimal_text(run.missing_spans[i].start_ns) + "," +
                decimal_text(run.missing_spans[i].end_ns) + "]";
    }
    *out += "],\"delay_histogram\":[";
    for (size_t i = 0; i < run.histogram.size(); ++i) {
        const HistogramBar& bar = run.histogram[i];
        *out += (i == 0 ? "[" : ",[") + decimal_text(bar.low_ns) + "," + decimal_text(bar.high_ns) +
                "," + decimal_text(bar.count) + "]";
    }
    *out += "]";
}

void json_run(std::string* out, const RunReport& run, bool series) {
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
            ",\"delay_ns\":" + (run.has_delays ? delay_json(run.delays) : std::string("null"));
    if (series) {
        json_series(out, run);
    }
    *out += "}";
}

// A JSON string of `text`, which may hold any bytes of a path.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string dropped_ids(const Report& report) {
    std::string text = "[";
    for (size_t i = 0; i < report.dropped_shown.size(); ++i) {
        text += (i == 0 ? "\"" : ",\"") + report.dropped_shown[i].first + "\"";
    }
    return text + "]";
}

}  // namespace

std::string json_interval(const IntervalReport& interval, const std::string* run_id,
                          uint64_t width_ns) {
    std::string out = "{";
    if (run_id != nullptr) {
        out += "\"run_id\":\"" + *run_id + "\",\"interval_ns\":" + decimal_text(width_ns) + ",";
    }
    out += "\"start_ns\":" + decimal_text(interval.start_ns) +
           ",\"arrived\":" + decimal_text(interval.arrived) +
           ",\"sent\":" + decimal_text(interval.sent);
    if (run_id == nullptr) {
        out += ",\"lost\":" + decimal_text(interval.lost);
    }
    out += ",\"duplicated\":" + decimal_text(interval.duplicated) +
           ",\"reordered\":" + decimal_text(interval.reordered) + ",\"delay_ns\":";
    out += interval.has_delays ? delay_json(interval.delays, false) : std::string("null");
    return out + "}";
}

std::string json_report(const Report& report) {
    std::string out = "{\"runs\":[";
    for (size_t i = 0; i < report.runs.size(); ++i) {
        out += i == 0 ? "" : ",";
        json_run(&out, report.runs[i], report.series);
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
           ",\"tls_failures\":" + decimal_text(report.tls_failures) +
           ",\"several_marks\":" + decimal_text(report.several_marks) +
           ",\"lines_cut\":" + decimal_text(report.lines_cut) +
           ",\"partial_dropped\":" + decimal_text(report.partial_dropped) + ",\"never_appeared\":[";
    for (size_t i = 0; i < report.never_appeared.size(); ++i) {
        out += (i == 0 ? "" : ",") + json_string(report.never_appeared[i]);
    }
    out += "],\"cut_back\":" + decimal_text(report.cut_back) +
           ",\"sent_passed_over\":" + decimal_text(report.sent_passed_over) + ",\"result\":\"" +
           check_status_text(report.status) +
           "\",\"exit_status\":" + decimal_text(static_cast<uint64_t>(report.status)) + "}\n";
    return out;
}

}  // namespace vesp
