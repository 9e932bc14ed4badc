// The report for people, written from the report model.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/check_status.h"
#include "tally/report.h"

namespace vesp {
namespace {

std::string range_text(const SequenceRange& range) {
    return range.first == range.last ? decimal_text(range.first)
                                     : decimal_text(range.first) + "-" + decimal_text(range.last);
}

void row(std::string* out, const char* name, const std::string& value) {
    char head[32];
    std::snprintf(head, sizeof head, "  %-12s", name);
    *out += head;
    *out += value;
    *out += '\n';
}

// `early` says what came before the send time: "arrived", "stamped"; `which` names the
// delay when it must be told apart, in the same parentheses.
std::string delay_text(const DelaySummary& delays, const char* early, const std::string& which) {
    std::string text = "min " + duration_text(delays.min);
    for (size_t i = 0; i < kPercentileCount; ++i) {
        text +=
            std::string(", ") + kPercentiles[i].text + " " + duration_text(delays.percentiles[i]);
    }
    text += ", max " + duration_text(delays.max);
    std::string notes = which;
    if (delays.early != 0) {
        notes += (notes.empty() ? "" : "; ") + decimal_text(delays.early) + " " + early +
                 " before their send time";
    }
    if (!notes.empty()) {
        text += " (" + notes + ")";
    }
    return text;
}

void text_run(std::string* out, const RunReport& run) {
    *out += "run " + run.id + "\n";
    std::string expected = decimal_text(run.expected);
    if (!run.expectation_given) {
        expected += run.expected == 0 ? " (no --expect or --sent, and nothing arrived)"
                                      : " (1 to the highest number seen; no --expect or --sent)";
    }
    row(out, "expected", expected);
    row(out, "received", decimal_text(run.received));
    std::string lost = decimal_text(run.lost);
    if (run.lost != 0) {
        const uint64_t total = run.missing_range_count;
        lost += " (" + percent_text(run.lost, run.expected) + ") in " + decimal_text(total) +
                (total == 1 ? " range" : " ranges");
        for (size_t i = 0; i < run.missing_ranges.size(); ++i) {
            lost += (i == 0 ? ": " : ", ") + range_text(run.missing_ranges[i]);
        }
        if (total > run.missing_ranges.size() && !run.missing_ranges.empty()) {
            lost += ", ...";
        }
    }
    row(out, "lost", lost);
    row(out, "duplicated", decimal_text(run.duplicated));
    row(out, "reordered", decimal_text(run.reordered));
    if (run.unexpected != 0) {
        row(out, "unexpected",
            decimal_text(run.unexpected) + " (numbers outside the expected ones)");
    }
    if (run.untracked != 0) {
        const uint64_t total = run.unknown_range_count;
        std::string text = decimal_text(run.untracked) +
                           " records whose numbers could not be held (the memory budget of all "
                           "runs was reached); not known whether they arrived: " +
                           decimal_text(run.unknown) + " expected numbers in " +
                           decimal_text(total) + (total == 1 ? " range" : " ranges");
        for (size_t i = 0; i < run.unknown_ranges.size(); ++i) {
            text += (i == 0 ? ": " : ", ") + range_text(run.unknown_ranges[i]);
        }
        if (total > run.unknown_ranges.size() && !run.unknown_ranges.empty()) {
            text += ", ...";
        }
        row(out, "untracked", text);
    }
    // With both delays, each says which it is.
    const bool both = run.has_delays && run.has_stamp_delays;
    if (run.has_delays) {
        row(out, "delay",
            delay_text(run.delays, "arrived", both ? "send time to read by vesp-check" : ""));
    }
    if (run.has_stamp_delays) {
        row(out, "stamp delay",
            delay_text(run.stamp_delays, "stamped", "send time to the receiver's stamp"));
    }
}

// The runs dropped for the budget of runs, with the first of them by name.
std::string dropped_text(const Report& report) {
    std::string text = decimal_text(report.dropped_records) + " records of " +
                       decimal_text(report.dropped_runs) +
                       (report.dropped_runs == 1 ? " run" : " runs") +
                       (report.dropped_unnamed ? " and more" : "") + " not checked: past " +
                       decimal_text(kMostRuns) + " runs, the one seen least recently makes room";
    for (size_t i = 0; i < report.dropped_shown.size(); ++i) {
        text += (i == 0 ? ": " : ", ") + report.dropped_shown[i].first + " (" +
                decimal_text(report.dropped_shown[i].second) + ")";
    }
    if (report.dropped_runs > report.dropped_shown.size()) {
        text += ", ...";
    }
    return text;
}

// The rows about what was read beside the records, each only when it has something to say.
void text_notes(std::string* out, const Report& report) {
    if (report.several_marks != 0) {
        *out += "merged        " + decimal_text(report.several_marks) +
                (report.several_marks == 1 ? " line" : " lines") +
                " held several marks (records run together), each mark counted\n";
    }
    if (report.lines_cut != 0) {
        *out += "long lines    " + decimal_text(report.lines_cut) +
                " longer than 1 MiB, each counted once by its start and its end\n";
    }
    if (report.partial_dropped != 0) {
        *out += "partial       " + decimal_text(report.partial_dropped) +
                " partial records dropped: the 64 MiB for those of all connections was full\n";
    }
    for (const std::string& path : report.never_appeared) {
        *out += "missing       '" + path + "' never appeared\n";
    }
    if (report.cut_back != 0) {
        *out += "cut back      " + decimal_text(report.cut_back) +
                (report.cut_back == 1 ? " time" : " times") +
                " a followed file was cut back in place and read again from its start\n";
    }
    if (report.sent_passed_over != 0) {
        *out += "sent          " + decimal_text(report.sent_passed_over) +
                " lines of the --sent files passed over: no JSON object\n";
    }
}

}  // namespace

std::string text_report(const Report& report) {
    std::string out;
    for (const RunReport& run : report.runs) {
        text_run(&out, run);
    }
    if (report.runs.empty()) {
        out += "no run\n";
    }
    out += "lines         " + decimal_text(report.lines) + " read: " + decimal_text(report.marked) +
           " marked, " + decimal_text(report.unmarked) + " without a mark, " +
           decimal_text(report.malformed) + " with a malformed mark, " +
           decimal_text(report.other_runs) + " of other runs" +
           (report.dropped_records != 0
                ? ", " + decimal_text(report.dropped_records) + " of dropped runs\n"
                : std::string("\n"));
    text_notes(&out, report);
    if (report.dropped_records != 0) {
        out += "dropped runs  " + dropped_text(report) + "\n";
    }
    if (report.listened && report.kernel_dropped != 0) {
        out += "dropped       " + decimal_text(report.kernel_dropped) +
               " datagrams, by the kernel before the check could read them\n";
    }
    if (report.tls_failures != 0) {
        out += "tls           " + decimal_text(report.tls_failures) +
               " connections ended in their handshake (the last: " + report.last_tls_failure +
               ")\n";
    }
    out += "result        " + std::string(check_status_text(report.status)) + " (exit status " +
           decimal_text(static_cast<uint64_t>(report.status)) + ")\n";
    return out;
}

}  // namespace vesp
