// The exposition text.
#include "core/exposition.h"

#include <cstdio>

#include "core/text_buffer.h"

namespace vesp {

void escape_label_value(const char* value, TextBuffer* out) {
    const char* start = value;
    for (const char* at = value; *at != '\0'; ++at) {
        const char* replacement = *at == '\\'   ? "\\\\"
                                  : *at == '"'  ? "\\\""
                                  : *at == '\n' ? "\\n"
                                                : nullptr;
        if (replacement != nullptr) {
            out->add_text(std::string_view(start, static_cast<size_t>(at - start)));
            out->add_text(replacement);
            start = at + 1;
        }
    }
    out->add_text(start);
}

void Exposition::family(const char* name, const char* type, const char* help) {
    out_->add("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

void Exposition::name_and_labels(const char* name, const char* suffix, const MetricLabels& labels,
                                 const char* le) {
    out_->add("%s%s", name, suffix);
    if (labels.count == 0 && le == nullptr) {
        return;
    }
    out_->add_text("{");
    for (size_t i = 0; i < labels.count; ++i) {
        out_->add("%s%s=\"", i == 0 ? "" : ",", labels.labels[i].name);
        escape_label_value(labels.labels[i].value, out_);
        out_->add_text("\"");
    }
    if (le != nullptr) {
        out_->add("%sle=\"%s\"", labels.count == 0 ? "" : ",", le);
    }
    out_->add_text("}");
}

void Exposition::sample(const char* name, const MetricLabels& labels, uint64_t value) {
    name_and_labels(name, "", labels, nullptr);
    out_->add(" %llu\n", static_cast<unsigned long long>(value));
}

void Exposition::sample(const char* name, const MetricLabels& labels, double value) {
    name_and_labels(name, "", labels, nullptr);
    out_->add(" %.9g\n", value);
}

void Exposition::histogram(const char* name, const MetricLabels& labels, const double* bounds,
                           const uint64_t* at_most, size_t count, uint64_t total, double sum) {
    uint64_t running = 0;
    char le[32];
    for (size_t i = 0; i < count; ++i) {
        running = at_most[i] > running ? at_most[i] : running;
        running = running < total ? running : total;
        std::snprintf(le, sizeof le, "%.9g", bounds[i]);
        name_and_labels(name, "_bucket", labels, le);
        out_->add(" %llu\n", static_cast<unsigned long long>(running));
    }
    name_and_labels(name, "_bucket", labels, "+Inf");
    out_->add(" %llu\n", static_cast<unsigned long long>(total));
    name_and_labels(name, "_sum", labels, nullptr);
    out_->add(" %.9g\n", sum);
    name_and_labels(name, "_count", labels, nullptr);
    out_->add(" %llu\n", static_cast<unsigned long long>(total));
}

}  // namespace vesp
