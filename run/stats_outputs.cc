// The statistics file, the lines of each interval, and the counts so far.
#include "run/stats_outputs.h"

#include <cstring>
#include <new>

#include "core/result_code.h"
#include "core/text_buffer.h"
#include "platform/platform.h"
#include "run/send_stats.h"

namespace vesp {
namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

double seconds_between(uint64_t from_ns, uint64_t to_ns) {
    return to_ns > from_ns ? static_cast<double>(to_ns - from_ns) / 1e9 : 0;
}

double rate(uint64_t records, double seconds) {
    return seconds > 0 ? static_cast<double>(records) / seconds : 0;
}

// The option whose file `path` is, when it is the file of --input or --replay (standard
// input is none); null otherwise.
const char* input_option(const SendSettings& settings, const char* path) {
    const char* const inputs[][2] = {{"--input", settings.input_path},
                                     {"--replay", settings.replay_path}};
    for (const auto& input : inputs) {
        if (is_set(input[1]) && std::strcmp(input[1], "-") != 0 && same_file(input[1], path)) {
            return input[0];
        }
    }
    return nullptr;
}

}  // namespace

StatsOutputs::StatsOutputs(const SendSettings& settings, Platform& platform)
    : settings_(settings), platform_(platform) {}

StatsOutputs::~StatsOutputs() {
    delete[] counts_;
}

int StatsOutputs::open() {
    // Emptying the statistics file would destroy the records before they are read.
    const char* input =
        is_set(settings_.stats_file) ? input_option(settings_, settings_.stats_file) : nullptr;
    if (input != nullptr) {
        platform_.print_out("Cannot write statistics file %s: it is the file of %s\n",
                            settings_.stats_file, input);
        return kStatsFileFailed;
    }
    if (is_set(settings_.stats_file) && !file_.open(settings_.stats_file)) {
        return file_failed();
    }
    if (settings_.stats_interval_ns == 0 && !settings_.metrics) {
        return kSuccess;
    }
    // A slot for each loop that may go at once: one per connection that carries records.
    loops_ = settings_.connections > 0 ? settings_.connections : 1;
    counts_ = new (std::nothrow) LiveCounts[loops_];
    return counts_ != nullptr ? kSuccess : kOpenFailed;
}

int StatsOutputs::file_failed() {
    platform_.print_out("Cannot write statistics file %s: error %d\n", settings_.stats_file,
                        file_.error());
    return kStatsFileFailed;
}

namespace {

void store_counts(const SendStats& stats, LiveCounts& slot) {
    slot.sent.store(stats.sent, kRelaxed);
    slot.acknowledged.store(stats.acknowledged, kRelaxed);
    slot.refused.store(stats.refused, kRelaxed);
    slot.bytes.store(stats.bytes, kRelaxed);
    slot.in_doubt.store(stats.in_doubt, kRelaxed);
    slot.reconnects.store(stats.reconnects, kRelaxed);
    slot.resent.store(stats.resent, kRelaxed);
}

void add_counts(const LiveCounts& slot, SendStats* stats) {
    stats->sent += slot.sent.load(kRelaxed);
    stats->acknowledged += slot.acknowledged.load(kRelaxed);
    stats->refused += slot.refused.load(kRelaxed);
    stats->bytes += slot.bytes.load(kRelaxed);
    stats->in_doubt += slot.in_doubt.load(kRelaxed);
    stats->reconnects += slot.reconnects.load(kRelaxed);
    stats->resent += slot.resent.load(kRelaxed);
}

}  // namespace

void StatsOutputs::store(size_t loop, const SendStats& stats) {
    if (counts_ != nullptr && loop < loops_) {
        store_counts(stats, counts_[loop]);
    }
}

bool StatsOutputs::sum(SendStats* stats) const {
    if (final_.load(std::memory_order_acquire)) {
        add_counts(final_counts_, stats);
        return true;
    }
    for (size_t i = 0; counts_ != nullptr && i < loops_; ++i) {
        add_counts(counts_[i], stats);
    }
    return false;
}

void StatsOutputs::store_final(const SendStats& stats) {
    if (counts_ == nullptr || final_.load(std::memory_order_relaxed)) {
        return;
    }
    store_counts(stats, final_counts_);
    end_ns_.store(stats.end_ns, kRelaxed);
    final_.store(true, std::memory_order_release);
}

void StatsOutputs::settle() {
    SendStats so_far;
    sum(&so_far);
    so_far.end_ns = start_ns();
    store_final(so_far);
}

void StatsOutputs::begin(uint64_t start_ns) {
    start_ns_.store(start_ns, kRelaxed);
    last_ns_ = start_ns;
    next_ns_ = start_ns + settings_.stats_interval_ns;
}

void StatsOutputs::print_interval(uint64_t now_ns) {
    SendStats so_far;
    sum(&so_far);
    // A line late by more than an interval (a send that waited) stands for all it spans.
    const uint64_t start_ns = this->start_ns();
    interval_ = (now_ns - start_ns) / settings_.stats_interval_ns;
    next_ns_ = start_ns + (interval_ + 1) * settings_.stats_interval_ns;
    const double elapsed = seconds_between(start_ns, now_ns);
    const double span = seconds_between(last_ns_, now_ns);
    const uint64_t new_sent = so_far.sent >= last_sent_ ? so_far.sent - last_sent_ : 0;
    TextBuffer line;
    line.add("{\"interval\":%llu,\"seconds\":%.6f,\"sent\":%llu",
             static_cast<unsigned long long>(interval_), elapsed,
             static_cast<unsigned long long>(so_far.sent));
    if (settings_.relp) {
        line.add(",\"acknowledged\":%llu", static_cast<unsigned long long>(so_far.acknowledged));
    }
    line.add(
        ",\"refused\":%llu,\"bytes\":%llu,\"in_doubt\":%llu,\"records_per_second\":%.1f,"
        "\"interval_sent\":%llu,\"interval_records_per_second\":%.1f",
        static_cast<unsigned long long>(so_far.refused),
        static_cast<unsigned long long>(so_far.bytes),
        static_cast<unsigned long long>(so_far.in_doubt), rate(so_far.sent, elapsed),
        static_cast<unsigned long long>(new_sent), rate(new_sent, span));
    if (settings_.pooled) {
        line.add(",\"reconnects\":%llu,\"resent\":%llu",
                 static_cast<unsigned long long>(so_far.reconnects),
                 static_cast<unsigned long long>(so_far.resent));
    }
    if (settings_.mark) {
        line.add(",\"run_id\":\"%s\"", settings_.run_id);
    }
    line.add("}\n");
    last_sent_ = so_far.sent;
    last_ns_ = now_ns;
    // Seen as it is printed, also when standard output is a pipe.
    platform_.write_out(line.view());
    platform_.flush_out();
}

int StatsOutputs::finish(const SendStats& stats) {
    store_final(stats);
    if (!file_.is_open()) {
        return kSuccess;
    }
    TextBuffer text;
    format_stats(stats, StatsFormat::kJson, &text);
    const bool written = !text.failed() && file_.write(text.view());
    const bool closed = file_.close();
    return written && closed ? kSuccess : file_failed();
}

}  // namespace vesp
