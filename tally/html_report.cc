// The report as one page of HTML with its plots drawn in inline SVG: no script, and a
// policy in the page that forbids it to fetch anything, so it shows the same offline.
// Each plot carries its figures in data- attributes, as the JSON report gives them.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/check_status.h"
#include "tally/report.h"

namespace vesp {
namespace {

// The drawing area of a plot, in SVG units.
constexpr double kWidth = 920;
constexpr double kHeight = 190;
constexpr double kLeft = 70;
constexpr double kRight = 14;
constexpr double kTop = 12;
constexpr double kBottom = 30;

constexpr char kHead[] =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>vesp-check report</title>\n<style>\n"
    "body{font:14px/1.4 system-ui,sans-serif;color:#1f2328;background:#f6f8fa;margin:0;"
    "padding:20px 28px}\n"
    "h1{font-size:22px;margin:0 0 6px}h2{font-size:18px;margin:0 0 10px}"
    "h3{font-size:14px;margin:18px 0 4px;color:#444}\n"
    ".run{background:#fff;border:1px solid #d0d7de;border-radius:8px;padding:16px 20px;"
    "margin:16px 0;max-width:960px}\n"
    ".status{display:inline-block;padding:2px 10px;border-radius:12px;color:#fff;"
    "font-weight:600}\n.ok{background:#1a7f37}.bad{background:#cf222e}\n"
    "table{border-collapse:collapse}td,th{padding:3px 14px 3px 0;text-align:left;"
    "vertical-align:top}th{font-weight:600;color:#444}\n"
    ".num{font-variant-numeric:tabular-nums}.summary{margin:4px 0 10px}\n"
    ".summary th{font-size:12px;color:#57606a;font-weight:500;padding-right:22px}"
    ".summary td{font-size:16px;padding-right:22px}\n"
    "svg{display:block;background:#fff}\n"
    ".axis{stroke:#8c959f;stroke-width:1}.grid{stroke:#eaeef2;stroke-width:1}\n"
    "svg text{font:11px system-ui,sans-serif;fill:#57606a}\n"
    ".legend span{display:inline-block;margin-right:14px;font-size:12px}\n"
    ".legend i{display:inline-block;width:12px;height:4px;margin-right:5px;"
    "vertical-align:middle}\n.note{color:#57606a;font-size:12px}\n"
    "</style>\n</head>\n<body>\n";

// The colours of the series, one table for the lines and the legends.
struct SeriesStyle {
    const char* name;
    const char* label;
    const char* colour;
};
constexpr SeriesStyle kSent = {"sent", "sent", "#0969da"};
constexpr SeriesStyle kArrived = {"arrived", "arrived", "#1a7f37"};
constexpr SeriesStyle kLost = {"lost", "lost", "#cf222e"};
constexpr SeriesStyle kDuplicated = {"duplicated", "duplicated", "#bf8700"};
constexpr SeriesStyle kReordered = {"reordered", "reordered", "#8250df"};
constexpr SeriesStyle kDelayStyles[] = {{"median", "median", "#0969da"},
                                        {"p90", "p90", "#1a7f37"},
                                        {"p99", "p99", "#bf8700"},
                                        {"p99_9", "p99.9", "#cf222e"}};
constexpr SeriesStyle kMax = {"max", "max", "#57606a"};

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string coordinate(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g s", seconds);
    return text;
}

// A round number at or above `value` (1, 2 or 5 times a power of ten).
double round_up(double value) {
    if (value <= 0) {
        return 1;
    }
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0, 10.0}) {
        if (step * power >= value) {
            return step * power;
        }
    }
    return 10 * power;
}

std::string legend(std::initializer_list<const SeriesStyle*> styles) {
    std::string out = "<div class=\"legend\">";
    for (const SeriesStyle* style : styles) {
        out += std::string("<span><i style=\"background:") + style->colour + "\"></i>" +
               style->label + "</span>";
    }
    return out + "</div>\n";
}

// A plot's frame: its axes, the grid and the labels of both axes.
class Plot {
  public:
    // x from 0 to `x_span` seconds; y linear from 0 to `y_top`, or log from `y_low` to
    // `y_top` (both powers of ten) when `log_y`.
    Plot(std::string* out, const char* name, double x_span, double y_top, bool log_y = false,
         double y_low = 1, double height = kHeight)
        : out_(out),
          x_span_(x_span > 0 ? x_span : 1),
          y_top_(y_top),
          y_low_(y_low),
          log_(log_y),
          height_(height) {
        *out_ += std::string("<svg class=\"plot ") + name + "\" viewBox=\"0 0 " +
                 coordinate(kWidth) + " " + coordinate(height_) + "\" width=\"" +
                 coordinate(kWidth) + "\" height=\"" + coordinate(height_) + "\" role=\"img\">\n";
    }
    double x(double seconds) const { return kLeft + (kWidth - kLeft - kRight) * seconds / x_span_; }
    double y(double value) const {
        double share = 0;
        if (log_) {
            share = value <= y_low_ ? 0 : std::log10(value / y_low_) / std::log10(y_top_ / y_low_);
        } else {
            share = value / y_top_;
        }
        return height_ - kBottom - (height_ - kTop - kBottom) * std::min(1.0, share);
    }
    double bottom() const { return height_ - kBottom; }
    // Grid lines and labels for y, labelled by `label`.
    template <typename Label>
    void y_axis(Label label) {
        std::vector<double> ticks;
        if (log_) {
            for (double tick = y_low_; tick <= y_top_ * 1.0001; tick *= 10) {
                ticks.push_back(tick);
            }
        } else {
            for (int i = 0; i <= 4; ++i) {
                ticks.push_back(y_top_ * i / 4);
            }
        }
        for (double tick : ticks) {
            const std::string at = coordinate(y(tick));
            *out_ += "<line class=\"grid\" x1=\"" + coordinate(kLeft) + "\" x2=\"" +
                     coordinate(kWidth - kRight) + "\" y1=\"" + at + "\" y2=\"" + at + "\"/>" +
                     "<text x=\"" + coordinate(kLeft - 6) + "\" y=\"" + coordinate(y(tick) + 4) +
                     "\" text-anchor=\"end\">" + label(tick) + "</text>\n";
        }
    }
    // The time axis in seconds from the start of the run.
    void x_axis_seconds() {
        const double step = round_up(x_span_ / 8);
        for (double tick = 0; tick <= x_span_ * 1.0001; tick += step) {
            label_x(x(tick), seconds_text(tick));
        }
    }
    void label_x(double at, const std::string& text) {
        *out_ += "<text x=\"" + coordinate(at) + "\" y=\"" + coordinate(height_ - kBottom + 16) +
                 "\" text-anchor=\"middle\">" + text + "</text>\n";
    }
    void finish() {
        *out_ += "<line class=\"axis\" x1=\"" + coordinate(kLeft) + "\" x2=\"" +
                 coordinate(kWidth - kRight) + "\" y1=\"" + coordinate(bottom()) + "\" y2=\"" +
                 coordinate(bottom()) + "\"/><line class=\"axis\" x1=\"" + coordinate(kLeft) +
                 "\" x2=\"" + coordinate(kLeft) + "\" y1=\"" + coordinate(kTop) + "\" y2=\"" +
                 coordinate(bottom()) + "\"/>\n</svg>\n";
    }

  private:
    std::string* out_;
    double x_span_;
    double y_top_;
    double y_low_;
    bool log_;
    double height_ = kHeight;
};

// The values of one figure per interval, as the data of its line ("-" where there is none).
template <typename Value>
std::string values_of(const RunReport& run, Value value) {
    std::string out;
    for (size_t i = 0; i < run.intervals.size(); ++i) {
        out += (i == 0 ? "" : ",") + value(run.intervals[i]);
    }
    return out;
}

double seconds_since(const RunReport& run, uint64_t time_ns) {
    const uint64_t origin = run.intervals.front().start_ns;
    return time_ns > origin ? static_cast<double>(time_ns - origin) / 1e9 : 0;
}

double run_seconds(const RunReport& run) {
    return static_cast<double>(run.intervals.size()) * static_cast<double>(run.interval_ns) / 1e9;
}

// A line through the middle of each interval, for one figure per interval; intervals where
// `known` says no break the line.
template <typename Value, typename Known>
void polyline(std::string* out, const Plot& plot, const RunReport& run, const SeriesStyle& style,
              double scale, Value value, Known known, const char* dash = nullptr) {
    const double width = static_cast<double>(run.interval_ns) / 1e9;
    *out += std::string("<g class=\"") + style.name + "\" data-values=\"" +
            values_of(run,
                      [&](const IntervalReport& interval) {
                          return known(interval) ? decimal_text(value(interval)) : std::string("-");
                      }) +
            "\">";
    std::string points;
    auto flush = [&]() {
        if (!points.empty()) {
            *out += std::string("<polyline fill=\"none\" stroke=\"") + style.colour +
                    "\" stroke-width=\"1.8\"" +
                    (dash != nullptr ? std::string(" stroke-dasharray=\"") + dash + "\"" : "") +
                    " points=\"" + points + "\"/>";
            points.clear();
        }
    };
    for (size_t i = 0; i < run.intervals.size(); ++i) {
        const IntervalReport& interval = run.intervals[i];
        if (!known(interval)) {
            flush();
            continue;
        }
        const double at = (static_cast<double>(i) + 0.5) * width;
        points += coordinate(plot.x(at)) + "," +
                  coordinate(plot.y(static_cast<double>(value(interval)) * scale)) + " ";
    }
    flush();
    *out += "</g>\n";
}

// Bars per interval for one figure, from the bottom of the plot.
template <typename Value>
void bars(std::string* out, const Plot& plot, const RunReport& run, const SeriesStyle& style,
          double scale, double shift, Value value) {
    const double width = static_cast<double>(run.interval_ns) / 1e9;
    *out +=
        std::string("<g class=\"") + style.name + "\" fill=\"" + style.colour +
        "\" data-values=\"" +
        values_of(run,
                  [&](const IntervalReport& interval) { return decimal_text(value(interval)); }) +
        "\">";
    for (size_t i = 0; i < run.intervals.size(); ++i) {
        const uint64_t count = value(run.intervals[i]);
        if (count == 0) {
            continue;
        }
        const double left = plot.x(static_cast<double>(i) * width + width * shift);
        const double right = plot.x(static_cast<double>(i) * width + width * (shift + 0.5));
        const double top = plot.y(static_cast<double>(count) * scale);
        *out += "<rect x=\"" + coordinate(left) + "\" y=\"" + coordinate(top) + "\" width=\"" +
                coordinate(std::max(1.0, right - left)) + "\" height=\"" +
                coordinate(std::max(1.0, plot.bottom() - top)) + "\"/>";
    }
    *out += "</g>\n";
}

std::string rate_label(double value) {
    char text[32];
    if (value >= 1e6) {
        std::snprintf(text, sizeof text, "%.3gM/s", value / 1e6);
    } else if (value >= 1e3) {
        std::snprintf(text, sizeof text, "%.3gk/s", value / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.3g/s", value);
    }
    return text;
}

std::string count_label(double value) {
    char text[32];
    std::snprintf(text, sizeof text, value == std::floor(value) ? "%.0f" : "%.3g", value);
    return text;
}

// A time of the real-time clock as a UTC date and time to the second.
std::string utc_text(uint64_t time_ns) {
    const int64_t seconds = static_cast<int64_t>(time_ns / 1000000000u);
    // Days since 1970 to a civil date, in eras of 400 years.
    const int64_t days = seconds / 86400 + 719468;
    const int64_t era = days / 146097;
    const int64_t day_of_era = days - era * 146097;
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t month_index = (5 * day_of_year + 2) / 153;
    const int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
    const int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    const int64_t in_day = seconds % 86400;
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(in_day / 3600),
                  static_cast<long long>(in_day / 60 % 60), static_cast<long long>(in_day % 60));
    return text;
}

void rates_plot(std::string* out, const RunReport& run) {
    const double per_second = 1e9 / static_cast<double>(run.interval_ns);
    uint64_t most = 0;
    for (const IntervalReport& interval : run.intervals) {
        most = std::max({most, interval.sent, interval.arrived, interval.lost});
    }
    *out += "<h3>Records per second: sent (by the marks' send times), arrived, lost</h3>\n";
    *out += legend({&kSent, &kArrived, &kLost});
    Plot plot(out, "rates", run_seconds(run), round_up(static_cast<double>(most) * per_second));
    plot.y_axis(rate_label);
    plot.x_axis_seconds();
    bars(out, plot, run, kLost, per_second, 0.25,
         [](const IntervalReport& interval) { return interval.lost; });
    auto always = [](const IntervalReport&) { return true; };
    polyline(
        out, plot, run, kArrived, per_second,
        [](const IntervalReport& interval) { return interval.arrived; }, always);
    // Dashed, so that a run where both agree shows both.
    polyline(
        out, plot, run, kSent, per_second,
        [](const IntervalReport& interval) { return interval.sent; }, always, "6 4");
    plot.finish();
}

void delay_plot(std::string* out, const RunReport& run) {
    uint64_t low = UINT64_MAX;
    uint64_t high = 0;
    for (const IntervalReport& interval : run.intervals) {
        if (interval.has_delays) {
            low = std::min(low, std::max<uint64_t>(1, interval.delays.min));
            high = std::max(high, interval.delays.max);
        }
    }
    *out +=
        "<h3>Delay from send to arrival over time (of the records that arrived in each "
        "interval)</h3>\n";
    if (high == 0) {
        *out += "<p class=\"note\">No delays: the arrival times are not known.</p>\n";
        return;
    }
    *out += legend({&kDelayStyles[0], &kDelayStyles[1], &kDelayStyles[2], &kDelayStyles[3], &kMax});
    const double bottom = std::pow(10.0, std::floor(std::log10(static_cast<double>(low))));
    const double top = std::pow(10.0, std::ceil(std::log10(static_cast<double>(high) + 1)));
    Plot plot(out, "delays", run_seconds(run), top, true, bottom);
    plot.y_axis([](double tick) { return duration_text(static_cast<uint64_t>(tick)); });
    plot.x_axis_seconds();
    auto known = [](const IntervalReport& interval) { return interval.has_delays; };
    for (size_t p = 0; p < kPercentileCount; ++p) {
        polyline(
            out, plot, run, kDelayStyles[p], 1,
            [p](const IntervalReport& interval) { return interval.delays.percentiles[p]; }, known);
    }
    polyline(
        out, plot, run, kMax, 1, [](const IntervalReport& interval) { return interval.delays.max; },
        known);
    plot.finish();
}

void histogram_plot(std::string* out, const RunReport& run) {
    if (run.histogram.empty()) {
        return;
    }
    uint64_t most = 0;
    for (const HistogramBar& bar : run.histogram) {
        most = std::max(most, bar.count);
    }
    *out += "<h3>Delay histogram of the whole run (8 buckets per power of two)</h3>\n";
    // The buckets from the lowest to the highest delay side by side, empty ones as gaps.
    const uint32_t first = RunSeries::coarse_bucket(run.histogram.front().low_ns);
    const uint32_t last = RunSeries::coarse_bucket(run.histogram.back().low_ns);
    const double buckets = static_cast<double>(last - first + 1);
    Plot plot(out, "histogram", buckets, round_up(static_cast<double>(most)));
    plot.y_axis(count_label);
    for (uint32_t bucket = first; bucket <= last;
         bucket += std::max<uint32_t>(1, (last - first) / 8)) {
        plot.label_x(plot.x(bucket - first + 0.5), duration_text(RunSeries::coarse_low(bucket)));
    }
    for (const HistogramBar& bar : run.histogram) {
        const double at = RunSeries::coarse_bucket(bar.low_ns) - first;
        const double top = plot.y(static_cast<double>(bar.count));
        *out += "<rect class=\"bar\" fill=\"#0969da\" data-low-ns=\"" + decimal_text(bar.low_ns) +
                "\" data-high-ns=\"" + decimal_text(bar.high_ns) + "\" data-count=\"" +
                decimal_text(bar.count) + "\" x=\"" + coordinate(plot.x(at) + 0.5) + "\" y=\"" +
                coordinate(top) + "\" width=\"" +
                coordinate(std::max(1.0, plot.x(at + 1) - plot.x(at) - 1)) + "\" height=\"" +
                coordinate(std::max(1.0, plot.bottom() - top)) + "\"><title>" +
                duration_text(bar.low_ns) + " to " + duration_text(bar.high_ns) + ": " +
                decimal_text(bar.count) + "</title></rect>\n";
    }
    plot.finish();
}

void missing_plot(std::string* out, const RunReport& run) {
    *out += "<h3>Missing ranges on the run's time axis (when they were sent)</h3>\n";
    if (run.missing_spans.empty()) {
        *out += "<p class=\"note\">Nothing missing.</p>\n";
        return;
    }
    const double rows = static_cast<double>(run.missing_spans.size());
    // A row of 18 units per range, thinner past 20 ranges.
    const double height = kTop + kBottom + std::min(360.0, 18 * rows);
    Plot plot(out, "missing", run_seconds(run), rows, false, 1, height);
    plot.x_axis_seconds();
    for (size_t i = 0; i < run.missing_spans.size(); ++i) {
        const TimeSpan& span = run.missing_spans[i];
        const SequenceRange& range = run.missing_ranges[i];
        const double left = plot.x(seconds_since(run, span.start_ns));
        const double right = plot.x(seconds_since(run, span.end_ns));
        const double top = plot.y(rows - static_cast<double>(i));
        const double height = std::max(2.0, plot.y(rows - static_cast<double>(i) - 1) - top - 2);
        const std::string numbers = decimal_text(range.first) + "-" + decimal_text(range.last);
        *out += "<rect class=\"missing\" fill=\"#cf222e\" data-first=\"" +
                decimal_text(range.first) + "\" data-last=\"" + decimal_text(range.last) +
                "\" data-start-ns=\"" + decimal_text(span.start_ns) + "\" data-end-ns=\"" +
                decimal_text(span.end_ns) + "\" x=\"" + coordinate(left) + "\" y=\"" +
                coordinate(top) + "\" width=\"" + coordinate(std::max(2.0, right - left)) +
                "\" height=\"" + coordinate(height) + "\"><title>" + numbers + "</title></rect>";
        if (height >= 10) {
            *out += "<text x=\"" + coordinate(std::min(right + 4, kWidth - 120)) + "\" y=\"" +
                    coordinate(top + height / 2 + 4) + "\">" + numbers + "</text>";
        }
        *out += "\n";
    }
    plot.finish();
    if (run.missing_range_count > run.missing_ranges.size()) {
        *out += "<p class=\"note\">The first " + decimal_text(run.missing_ranges.size()) + " of " +
                decimal_text(run.missing_range_count) + " ranges (--ranges shows more).</p>\n";
    }
}

void disorder_plot(std::string* out, const RunReport& run) {
    uint64_t most = 0;
    for (const IntervalReport& interval : run.intervals) {
        most = std::max({most, interval.duplicated, interval.reordered});
    }
    *out += "<h3>Duplicates and records out of order per interval</h3>\n";
    if (most == 0) {
        *out += "<p class=\"note\">None in this run.</p>\n";
    }
    *out += legend({&kDuplicated, &kReordered});
    Plot plot(out, "disorder", run_seconds(run), round_up(static_cast<double>(most)));
    plot.y_axis(count_label);
    plot.x_axis_seconds();
    bars(out, plot, run, kDuplicated, 1, 0,
         [](const IntervalReport& interval) { return interval.duplicated; });
    bars(out, plot, run, kReordered, 1, 0.5,
         [](const IntervalReport& interval) { return interval.reordered; });
    plot.finish();
}

// A table of one row of figures under their names; each cell names its JSON key.
struct Cell {
    const char* label;
    std::string key;
    std::string value;
    std::string data;  // the figure as JSON gives it, when the value shows it otherwise
};

void table(std::string* out, const char* name, const std::vector<Cell>& cells) {
    *out += std::string("<table class=\"summary ") + name + "\"><tr>";
    for (const Cell& cell : cells) {
        *out += std::string("<th>") + cell.label + "</th>";
    }
    *out += "</tr><tr>";
    for (const Cell& cell : cells) {
        *out += "<td class=\"num\" data-key=\"" + cell.key + "\"" +
                (cell.data.empty() ? "" : " data-value=\"" + cell.data + "\"") + ">" + cell.value +
                "</td>";
    }
    *out += "</tr></table>\n";
}

// The delays of a run as a table, `first` naming its first column.
void delay_table(std::string* out, const char* name, const char* first,
                 const DelaySummary& delays) {
    std::vector<Cell> cells;
    cells.push_back({first, "min", duration_text(delays.min), decimal_text(delays.min)});
    for (size_t i = 0; i < kPercentileCount; ++i) {
        cells.push_back({kPercentiles[i].text, kPercentiles[i].key,
                         duration_text(delays.percentiles[i]),
                         decimal_text(delays.percentiles[i])});
    }
    cells.push_back({"max", "max", duration_text(delays.max), decimal_text(delays.max)});
    cells.push_back({"delays", "count", decimal_text(delays.count), ""});
    cells.push_back({"early", "early", decimal_text(delays.early), ""});
    table(out, name, cells);
}

void html_run(std::string* out, const RunReport& run) {
    *out += "<section class=\"run\" data-run-id=\"" + run.id + "\">\n<h2>run " + run.id + "</h2>\n";
    std::vector<Cell> counts = {
        {"expected", "expected", decimal_text(run.expected), ""},
        {"received", "received", decimal_text(run.received), ""},
        {"lost", "lost",
         decimal_text(run.lost) +
             (run.lost == 0 ? "" : " (" + percent_text(run.lost, run.expected) + ")"),
         decimal_text(run.lost)},
        {"missing ranges", "missing_range_count", decimal_text(run.missing_range_count), ""},
        {"duplicated", "duplicated", decimal_text(run.duplicated), ""},
        {"reordered", "reordered", decimal_text(run.reordered), ""},
        {"unexpected", "unexpected", decimal_text(run.unexpected), ""}};
    // What could not be tracked, when something could not.
    if (run.untracked != 0 || run.unknown != 0) {
        counts.push_back({"untracked", "untracked", decimal_text(run.untracked), ""});
        counts.push_back({"unknown", "unknown", decimal_text(run.unknown), ""});
    }
    table(out, "counts", counts);
    if (!run.expectation_given) {
        *out +=
            "<p class=\"note\">Expected: 1 to the highest number seen (no --expect or "
            "--sent).</p>\n";
    }
    if (run.lost != 0) {
        std::string ranges;
        for (size_t i = 0; i < run.missing_ranges.size(); ++i) {
            const SequenceRange& range = run.missing_ranges[i];
            ranges += (i == 0 ? "" : ", ") + decimal_text(range.first) +
                      (range.first == range.last ? "" : "-" + decimal_text(range.last));
        }
        if (run.missing_range_count > run.missing_ranges.size()) {
            ranges += ", ...";
        }
        *out += "<p>Missing: " + ranges + "</p>\n";
    }
    if (run.has_delays) {
        delay_table(out, "delay", "delay min", run.delays);
    }
    if (run.has_stamp_delays) {
        delay_table(out, "stamp-delay", "stamp delay min", run.stamp_delays);
        *out +=
            "<p class=\"note\">The delay runs from the send time to when vesp-check read "
            "the record, the stamp delay to the receiver's own stamp in the stored "
            "line.</p>\n";
    }
    if (!run.intervals.empty()) {
        *out += "<p class=\"note\">" + decimal_text(run.intervals.size()) + " intervals of " +
                seconds_text(static_cast<double>(run.interval_ns) / 1e9) + " from " +
                utc_text(run.intervals.front().start_ns) +
                "; lost records are placed between the send times of the numbers around "
                "their gap.</p>\n";
    }
    if (run.intervals.empty()) {
        *out += "<p class=\"note\">Nothing of this run arrived.</p>\n</section>\n";
        return;
    }
    *out +=
        "<div class=\"intervals\" data-interval-ns=\"" + decimal_text(run.interval_ns) +
        "\" data-starts=\"" +
        values_of(run,
                  [](const IntervalReport& interval) { return decimal_text(interval.start_ns); }) +
        "\"></div>\n";
    rates_plot(out, run);
    delay_plot(out, run);
    histogram_plot(out, run);
    missing_plot(out, run);
    disorder_plot(out, run);
    *out += "</section>\n";
}

}  // namespace

std::string html_report(const Report& report) {
    std::string out = kHead;
    out += "<h1>vesp-check report</h1>\n<p>result <span class=\"status " +
           std::string(report.status == kCheckPassed ? "ok" : "bad") + "\" data-exit-status=\"" +
           decimal_text(static_cast<uint64_t>(report.status)) + "\">" +
           check_status_text(report.status) + "</span> (exit status " +
           decimal_text(static_cast<uint64_t>(report.status)) + ")</p>\n";
    out += "<p class=\"note\">" + decimal_text(report.lines) +
           " lines read: " + decimal_text(report.marked) + " marked, " +
           decimal_text(report.unmarked) + " without a mark, " + decimal_text(report.malformed) +
           " with a malformed mark, " + decimal_text(report.other_runs) + " of other runs";
    if (report.listened && report.kernel_dropped != 0) {
        out += "; " + decimal_text(report.kernel_dropped) +
               " datagrams dropped by the kernel before the check could read them";
    }
    if (report.tls_failures != 0) {
        out += "; " + decimal_text(report.tls_failures) +
               " TLS connections ended in their handshake (the last: " +
               escaped(report.last_tls_failure) + ")";
    }
    if (report.dropped_runs != 0 || report.dropped_unnamed) {
        out += "; " + decimal_text(report.dropped_runs) + " runs dropped for the budget of runs (" +
               decimal_text(report.dropped_records) + " records)";
    }
    out += ".</p>\n";
    for (const RunReport& run : report.runs) {
        html_run(&out, run);
    }
    if (report.runs.empty()) {
        out += "<p>No run.</p>\n";
    }
    return out + "</body>\n</html>\n";
}

}  // namespace vesp
