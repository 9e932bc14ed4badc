// The statistics and progress texts.
#include "run/send_stats.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/result_code.h"
#include "core/stats_keys.h"
#include "core/text_buffer.h"
#include "platform/platform.h"
#include "run/stats_outputs.h"

namespace vesp {
namespace {

constexpr uint64_t kShowAfterNs = 1000000000;
constexpr uint64_t kRedrawNs = 250000000;

double seconds(uint64_t from_ns, uint64_t to_ns) {
    return to_ns > from_ns ? static_cast<double>(to_ns - from_ns) / 1e9 : 0;
}

double per_second(uint64_t records, double elapsed) {
    return elapsed > 0 ? static_cast<double>(records) / elapsed : 0;
}

// The fields of many connections that end the statistics: the totals, and in JSON one entry
// per connection.
void add_connections(const SendStats& stats, StatsFormat format, TextBuffer* line) {
    if (stats.connections == nullptr) {
        return;
    }
    const unsigned long long connections = stats.connection_count;
    const unsigned long long idle = stats.idle_connections;
    const unsigned long long reconnects = stats.reconnects;
    const unsigned long long resent = stats.resent;
    const double open_seconds = seconds(0, stats.open_ns);
    if (format == StatsFormat::kText) {
        line->add(
            ", connections: %llu, idle: %llu, open seconds: %.3f, reconnects: %llu, resent: %llu",
            connections, idle, open_seconds, reconnects, resent);
        return;
    }
    line->add(
        ",\"idle_connections\":%llu,\"open_seconds\":%.6f,\"reconnects\":%llu,\"resent\":%llu,"
        "\"connections\":[",
        idle, open_seconds, reconnects, resent);
    for (size_t i = 0; i < stats.connection_count; ++i) {
        const ConnectionCounts& counts = stats.connections[i];
        line->add(
            "%s{\"sent\":%llu,\"bytes\":%llu,\"in_doubt\":%llu,\"first_in_doubt\":%llu,"
            "\"last_in_doubt\":%llu,\"reconnects\":%llu,\"resent\":%llu}",
            i == 0 ? "" : ",", static_cast<unsigned long long>(counts.sent),
            static_cast<unsigned long long>(counts.bytes),
            static_cast<unsigned long long>(counts.in_doubt),
            static_cast<unsigned long long>(counts.first_in_doubt),
            static_cast<unsigned long long>(counts.last_in_doubt),
            static_cast<unsigned long long>(counts.reconnects),
            static_cast<unsigned long long>(counts.resent));
    }
    line->add("]");
}

}  // namespace

void add_in_doubt(uint64_t count, uint64_t first, uint64_t last, uint64_t* total, uint64_t* lowest,
                  uint64_t* highest) {
    if (count == 0) {
        return;
    }
    if (*total == 0 || first < *lowest) {
        *lowest = first;
    }
    if (last > *highest) {
        *highest = last;
    }
    *total += count;
}

void format_stats(const SendStats& stats, StatsFormat format, TextBuffer* text) {
    if (format == StatsFormat::kNone) {
        return;
    }
    const bool json = format == StatsFormat::kJson;
    const double elapsed = seconds(stats.start_ns, stats.end_ns);
    const unsigned long long sent = stats.sent;
    const unsigned long long refused = stats.refused;
    const unsigned long long bytes = stats.bytes;
    const double rate = per_second(stats.sent, elapsed);
    const unsigned long long acknowledged = stats.acknowledged;
    const unsigned long long doubt = stats.in_doubt;
    const unsigned long long first_doubt = stats.first_in_doubt;
    const unsigned long long last_doubt = stats.last_in_doubt;
    TextBuffer& line = *text;
    if (json) {
        line.add("{\"sent\":%llu", sent);
    } else {
        line.add("records sent: %llu", sent);
    }
    // Only where the receiver answers each record: other runs keep their line as it was.
    if (stats.acknowledges) {
        line.add(json ? ",\"acknowledged\":%llu" : ", acknowledged: %llu", acknowledged);
    }
    if (json) {
        line.add(
            ",\"refused\":%llu,\"bytes\":%llu,\"seconds\":%.6f,\"records_per_second\":%.1f,"
            "\"in_doubt\":%llu",
            refused, bytes, elapsed, rate, doubt);
        if (doubt != 0) {
            line.add(",\"first_in_doubt\":%llu,\"last_in_doubt\":%llu", first_doubt, last_doubt);
        }
    } else {
        line.add(", refused: %llu, bytes: %llu, seconds: %.3f, per second: %.1f", refused, bytes,
                 elapsed, rate);
        if (doubt != 0) {
            line.add(", in doubt: %llu (records %llu to %llu)", doubt, first_doubt, last_doubt);
        }
    }
    // The run id has only [A-Za-z0-9_-], so it needs no escaping in JSON. With nothing sent
    // the last number is the one before the first: an empty range.
    if (stats.run_id != nullptr) {
        const unsigned long long first = stats.first_sequence;
        const unsigned long long last =
            stats.sent == 0 ? stats.first_sequence - 1 : stats.last_sent;
        if (json) {
            line.add(",\"%s\":\"%s\",\"%s\":%llu,\"%s\":%llu", kRunIdKey, stats.run_id,
                     kFirstSequenceKey, first, kLastSequenceKey, last);
        } else {
            line.add(", run id: %s", stats.run_id);
        }
    }
    if (stats.replay) {
        line.add(json ? ",\"untimed\":%llu,\"largest_lateness_seconds\":%.6f"
                      : ", untimed: %llu, largest lateness: %.6f",
                 static_cast<unsigned long long>(stats.untimed),
                 static_cast<double>(stats.max_late_ns) / 1e9);
    }
    add_connections(stats, format, &line);
    line.add(json ? "}\n" : "\n");
}

void print_stats(const SendStats& stats, StatsFormat format, Platform& platform) {
    // The line is put together in parts and written at once, whole.
    TextBuffer line;
    format_stats(stats, format, &line);
    if (line.length() > 0) {
        platform.write_out(line.view());
    }
}

Progress::Progress(const SendSettings& settings, Platform& platform)
    : platform_(platform),
      terminal_(platform.stderr_is_terminal() &&
                !(is_set(settings.input_path) && std::strcmp(settings.input_path, "-") == 0 &&
                  platform.stdin_is_keyboard())) {}

void Progress::update(const SendStats& stats, uint64_t now_ns) {
    if (!terminal_ || now_ns < stats.start_ns + kShowAfterNs || now_ns < next_ns_) {
        return;
    }
    next_ns_ = now_ns + kRedrawNs;
    const double elapsed = seconds(stats.start_ns, now_ns);
    // Told before it is drawn, so that a signal in between still wipes it.
    if (!shown_) {
        platform_.status_line_shown(true);
        shown_ = true;
    }
    platform_.print_err("\r%llu records, %.0f records/s, %.1f s\033[K",
                        static_cast<unsigned long long>(stats.sent),
                        per_second(stats.sent, elapsed), elapsed);
}

void Progress::clear() {
    if (shown_) {
        platform_.write_err(kWipeLine);
        platform_.status_line_shown(false);
        shown_ = false;
    }
}

void Reporter::running(const SendStats& stats, uint64_t now_ns) {
    interval(now_ns);
    progress_.update(stats, now_ns);
}

void Reporter::interval(uint64_t now_ns) {
    if (outputs_ != nullptr && outputs_->interval_due(now_ns)) {
        progress_.clear();
        outputs_->print_interval(now_ns);
    }
}

void Reporter::refused(uint64_t line, const char* reason) {
    progress_.clear();
    platform_.print_out("Input line %llu refused: %s\n", static_cast<unsigned long long>(line),
                        reason);
}

int Reporter::finished(const SendStats& stats) {
    progress_.clear();
    print_stats(stats, format_, platform_);
    return outputs_ != nullptr ? outputs_->finish(stats) : kSuccess;
}

}  // namespace vesp
