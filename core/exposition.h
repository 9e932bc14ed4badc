// The Prometheus text exposition format (version 0.0.4): the HELP and TYPE lines of a
// family, samples with their labels escaped, and a histogram's cumulative buckets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesp {

class TextBuffer;

// One label of a sample; the value is escaped as it is written.
struct MetricLabel {
    const char* name;
    const char* value;
};

// A set of labels; an empty set writes none.
struct MetricLabels {
    const MetricLabel* labels = nullptr;
    size_t count = 0;
};

// Writes families and samples into `out`, one line each.
class Exposition {
  public:
    explicit Exposition(TextBuffer* out) : out_(out) {}

    // "# HELP name help" and "# TYPE name type"; `type` is counter, gauge or histogram.
    void family(const char* name, const char* type, const char* help);
    void sample(const char* name, const MetricLabels& labels, uint64_t value);
    void sample(const char* name, const MetricLabels& labels, double value);
    // name_bucket{labels,le="B"} for each of the `count` bounds (seconds, rising) with
    // `at_most[i]` the observations at or below bounds[i], then le="+Inf", name_sum and
    // name_count. The counts are made cumulative: each is at least the one before it.
    void histogram(const char* name, const MetricLabels& labels, const double* bounds,
                   const uint64_t* at_most, size_t count, uint64_t total, double sum);

  private:
    void name_and_labels(const char* name, const char* suffix, const MetricLabels& labels,
                         const char* le);

    TextBuffer* out_;
};

// `value` escaped for a label value: backslash, double quote and line feed as \\, \" and
// \n; into `out`.
void escape_label_value(const char* value, TextBuffer* out);

}  // namespace vesp
