// vesp's metrics, in the Prometheus text format.
#include "run/send_metrics.h"

#include "core/exposition.h"
#include "core/send_settings.h"
#include "platform/platform.h"
#include "run/send_stats.h"
#include "run/stats_outputs.h"

namespace vesp {
namespace {

// One counter of the run: its name, type, help, and where its value is.
struct SendMetricRow {
    const char* name;
    const char* type;
    const char* help;
    uint64_t SendStats::*value;
};

constexpr SendMetricRow kSendMetrics[] = {
    {"vesp_records_sent_total", "counter",
     "Records the transport took in full (over a stream: acknowledged by the receiver).",
     &SendStats::sent},
    {"vesp_records_in_doubt", "gauge",
     "Records written to a stream that the receiver had not acknowledged when it was lost.",
     &SendStats::in_doubt},
    {"vesp_records_refused_total", "counter", "Input lines that no record could hold.",
     &SendStats::refused},
    {"vesp_bytes_sent_total", "counter", "Framed bytes of the records sent.", &SendStats::bytes},
    {"vesp_reconnects_total", "counter", "Connections opened again after one was lost.",
     &SendStats::reconnects},
    {"vesp_records_resent_total", "counter", "Records sent again on a new session (RELP).",
     &SendStats::resent},
};

constexpr SendMetricRow kAcknowledged = {"vesp_records_acknowledged_total", "counter",
                                         "Records the receiver answered with success (RELP).",
                                         &SendStats::acknowledged};

}  // namespace

bool SendMetrics::render(TextBuffer* out) {
    SendStats counts;
    const bool final_figures = outputs_.sum(&counts);
    const MetricLabel run_id = {"run_id", settings_.run_id};
    const MetricLabels labels = settings_.mark ? MetricLabels{&run_id, 1} : MetricLabels{};
    Exposition exposition(out);
    auto write = [&](const SendMetricRow& row) {
        exposition.family(row.name, row.type, row.help);
        exposition.sample(row.name, labels, counts.*row.value);
    };
    for (const SendMetricRow& row : kSendMetrics) {
        write(row);
    }
    if (settings_.relp) {
        write(kAcknowledged);
    }
    const uint64_t start_ns = outputs_.start_ns();
    const uint64_t end_ns = final_figures ? outputs_.end_ns() : platform_.monotonic_ns();
    exposition.family("vesp_run_seconds", "gauge",
                      "Seconds from the first record to now, or to the last send once over.");
    exposition.sample(
        "vesp_run_seconds", labels,
        start_ns != 0 && end_ns > start_ns ? static_cast<double>(end_ns - start_ns) / 1e9 : 0.0);
    exposition.family("vesp_run_finished", "gauge",
                      "1 once the run is over and these are its final figures, else 0.");
    exposition.sample("vesp_run_finished", labels, uint64_t{final_figures ? 1u : 0u});
    return final_figures;
}

}  // namespace vesp
