// The verdict and the two forms of the report.
#include "tally/report.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/check_status.h"

namespace vesp {
namespace {

constexpr double kPercentiles[] = {0.5, 0.9, 0.99, 0.999};
constexpr const char* kPercentileText[] = {"median", "p90", "p99", "p99.9"};
constexpr const char* kPercentileKey[] = {"median", "p90", "p99", "p99_9"};

bool within_allowance(const RunTally& run, const LossAllowance& allowance) {
    if (allowance.percent) {
        return static_cast<double>(run.lost()) * 100.0 <=
               allowance.percentage * static_cast<double>(run.expected());
    }
    return run.lost() <= allowance.count;
}

std::string number(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

std::string range_text(const SequenceRange& range) {
    return range.first == range.last ? number(range.first)
                                     : number(range.first) + "-" + number(range.last);
}

// A delay in the unit that keeps it to three or four digits.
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

// Three significant digits, but never 0% or 100% for a part that is neither none nor all.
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

void row(std::string* out, const char* name, const std::string& value) {
    char head[32];
    std::snprintf(head, sizeof head, "  %-12s", name);
    *out += head;
    *out += value;
    *out += '\n';
}

void text_run(std::string* out, const std::string& id, const RunTally& run,
              const ReportOptions& options) {
    *out += "run " + id + "\n";
    std::string expected = number(run.expected());
    if (!run.expectation_given()) {
        expected += run.expected() == 0 ? " (no --expect or --sent, and nothing arrived)"
                                        : " (1 to the highest number seen; no --expect or --sent)";
    }
    row(out, "expected", expected);
    row(out, "received", number(run.received()));
    uint64_t total = 0;
    const std::vector<SequenceRange> missing = run.missing(options.ranges_shown, &total);
    std::string lost = number(run.lost());
    if (run.lost() != 0) {
        lost += " (" + percent_text(run.lost(), run.expected()) + ") in " + number(total) +
                (total == 1 ? " range" : " ranges");
        for (size_t i = 0; i < missing.size(); ++i) {
            lost += (i == 0 ? ": " : ", ") + range_text(missing[i]);
        }
        if (total > missing.size() && !missing.empty()) {
            lost += ", ...";
        }
    }
    row(out, "lost", lost);
    row(out, "duplicated", number(run.duplicated()));
    row(out, "reordered", number(run.reordered()));
    if (run.unexpected() != 0) {
        row(out, "unexpected", number(run.unexpected()) + " (numbers outside the expected ones)");
    }
    if (const DelayHistogram* delays = run.delays()) {
        std::string text = "min " + duration_text(delays->min());
        for (size_t i = 0; i < sizeof kPercentiles / sizeof kPercentiles[0]; ++i) {
            text += std::string(", ") + kPercentileText[i] + " " +
                    duration_text(delays->percentile(kPercentiles[i]));
        }
        text += ", max " + duration_text(delays->max());
        if (delays->early() != 0) {
            text += " (" + number(delays->early()) + " arrived before their send time)";
        }
        row(out, "delay", text);
    }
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

// The rows about what was read beside the records, each only when it has something to say.
void text_notes(std::string* out, const Tally& tally, const ReportOptions& options) {
    if (tally.several_marks() != 0) {
        *out += "several       " + number(tally.several_marks()) +
                " lines held several marks (records run together), each mark counted\n";
    }
    if (options.lines_cut != 0) {
        *out += "long lines    " + number(options.lines_cut) +
                " longer than 1 MiB, each counted once by its start and its end\n";
    }
    if (options.partial_dropped != 0) {
        *out += "partial       " + number(options.partial_dropped) +
                " partial records dropped: the 64 MiB for those of all connections was full\n";
    }
    for (const std::string& path : options.never_appeared) {
        *out += "missing       '" + path + "' never appeared\n";
    }
    if (options.cut_back != 0) {
        *out += "cut back      " + number(options.cut_back) +
                (options.cut_back == 1 ? " time" : " times") +
                " a followed file was cut back in place and read again from its start\n";
    }
    if (options.sent_passed_over != 0) {
        *out += "sent          " + number(options.sent_passed_over) +
                " lines of the --sent files passed over: no JSON object\n";
    }
}

void json_run(std::string* out, const std::string& id, const RunTally& run,
              const ReportOptions& options) {
    uint64_t total = 0;
    const std::vector<SequenceRange> missing = run.missing(options.ranges_shown, &total);
    *out += "{\"run_id\":\"" + id + "\",\"expected\":" + number(run.expected()) +
            ",\"expected_given\":" + (run.expectation_given() ? "true" : "false") +
            ",\"received\":" + number(run.received()) + ",\"lost\":" + number(run.lost()) +
            ",\"missing_range_count\":" + number(total) + ",\"missing_ranges\":[";
    for (size_t i = 0; i < missing.size(); ++i) {
        *out +=
            (i == 0 ? "[" : ",[") + number(missing[i].first) + "," + number(missing[i].last) + "]";
    }
    *out += "],\"duplicated\":" + number(run.duplicated()) +
            ",\"reordered\":" + number(run.reordered()) +
            ",\"unexpected\":" + number(run.unexpected()) + ",\"delay_ns\":";
    const DelayHistogram* delays = run.delays();
    if (delays == nullptr) {
        *out += "null}";
        return;
    }
    *out += "{\"count\":" + number(delays->count()) + ",\"min\":" + number(delays->min());
    for (size_t i = 0; i < sizeof kPercentiles / sizeof kPercentiles[0]; ++i) {
        *out += std::string(",\"") + kPercentileKey[i] +
                "\":" + number(delays->percentile(kPercentiles[i]));
    }
    *out += ",\"max\":" + number(delays->max()) + ",\"early\":" + number(delays->early()) + "}}";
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
    if (arrived == 0) {
        return kCheckNothingReceived;
    }
    if (lost && duplicated) {
        return kCheckLostAndDuplicated;
    }
    return lost ? kCheckLost : duplicated ? kCheckDuplicated : kCheckPassed;
}

std::string text_report(const Tally& tally, const ReportOptions& options) {
    std::string out;
    for (const auto& entry : tally.runs()) {
        text_run(&out, entry.first, entry.second, options);
    }
    if (tally.runs().empty()) {
        out += "no run\n";
    }
    out += "lines         " + number(tally.lines()) + " read: " + number(tally.marked()) +
           " marked, " + number(tally.unmarked()) + " without a mark, " +
           number(tally.malformed()) + " with a malformed mark, " + number(tally.other_runs()) +
           " of other runs\n";
    text_notes(&out, tally, options);
    if (options.listened && options.kernel_dropped != 0) {
        out += "dropped       " + number(options.kernel_dropped) +
               " datagrams, by the kernel before the check could read them\n";
    }
    if (options.tls_failures != 0) {
        out += "tls           " + number(options.tls_failures) +
               " connections ended in their handshake (the last: " + options.last_tls_failure +
               ")\n";
    }
    const int status = judge(tally, options.allowance);
    out += "result        " + std::string(check_status_text(status)) + " (exit status " +
           number(static_cast<uint64_t>(status)) + ")\n";
    return out;
}

std::string json_report(const Tally& tally, const ReportOptions& options) {
    std::string out = "{\"runs\":[";
    bool first = true;
    for (const auto& entry : tally.runs()) {
        out += first ? "" : ",";
        first = false;
        json_run(&out, entry.first, entry.second, options);
    }
    const int status = judge(tally, options.allowance);
    out += "],\"lines\":" + number(tally.lines()) + ",\"marked\":" + number(tally.marked()) +
           ",\"unmarked\":" + number(tally.unmarked()) +
           ",\"malformed\":" + number(tally.malformed()) +
           ",\"other_runs\":" + number(tally.other_runs()) + ",\"kernel_dropped\":" +
           (options.listened ? number(options.kernel_dropped) : std::string("null")) +
           ",\"tls_failures\":" + number(options.tls_failures) +
           ",\"several_marks\":" + number(tally.several_marks()) +
           ",\"lines_cut\":" + number(options.lines_cut) +
           ",\"partial_dropped\":" + number(options.partial_dropped) + ",\"never_appeared\":[";
    for (size_t i = 0; i < options.never_appeared.size(); ++i) {
        out += (i == 0 ? "" : ",") + json_string(options.never_appeared[i]);
    }
    out += "],\"cut_back\":" + number(options.cut_back) +
           ",\"sent_passed_over\":" + number(options.sent_passed_over) + ",\"result\":\"" +
           check_status_text(status) +
           "\",\"exit_status\":" + number(static_cast<uint64_t>(status)) + "}\n";
    return out;
}

}  // namespace vesp
