// The statistics and progress texts.
#include "run/send_stats.h"

#include "platform/platform.h"

namespace vesp {
namespace {

constexpr uint64_t kShowAfterNs = 1000000000;
constexpr uint64_t kRedrawNs = 250000000;
// Back to the start of the line, and erase to its end.
constexpr char kWipeLine[] = "\r\033[K";

double seconds(uint64_t from_ns, uint64_t to_ns) {
    return to_ns > from_ns ? static_cast<double>(to_ns - from_ns) / 1e9 : 0;
}

double per_second(uint64_t records, double elapsed) {
    return elapsed > 0 ? static_cast<double>(records) / elapsed : 0;
}

}  // namespace

void print_stats(const SendStats& stats, StatsFormat format, Platform& platform) {
    const double elapsed = seconds(stats.start_ns, stats.end_ns);
    const unsigned long long sent = stats.sent;
    const unsigned long long refused = stats.refused;
    const unsigned long long bytes = stats.bytes;
    const double rate = per_second(stats.sent, elapsed);
    // The run id has only [A-Za-z0-9_-], so it needs no escaping in JSON. With nothing sent
    // the last number is the one before the first: an empty range.
    const bool marked = stats.run_id != nullptr;
    const char* run_id = marked ? stats.run_id : "";
    const unsigned long long first = stats.first_sequence;
    const unsigned long long last = stats.first_sequence + stats.sent - 1;
    if (format == StatsFormat::kText) {
        platform.print_out(
            "records sent: %llu, refused: %llu, bytes: %llu, seconds: %.3f, per second: "
            "%.1f%s%s\n",
            sent, refused, bytes, elapsed, rate, marked ? ", run id: " : "", run_id);
    } else if (format == StatsFormat::kJson && !marked) {
        platform.print_out(
            "{\"sent\":%llu,\"refused\":%llu,\"bytes\":%llu,\"seconds\":%.6f,"
            "\"records_per_second\":%.1f}\n",
            sent, refused, bytes, elapsed, rate);
    } else if (format == StatsFormat::kJson) {
        platform.print_out(
            "{\"sent\":%llu,\"refused\":%llu,\"bytes\":%llu,\"seconds\":%.6f,"
            "\"records_per_second\":%.1f,\"run_id\":\"%s\",\"first_sequence\":%llu,"
            "\"last_sequence\":%llu}\n",
            sent, refused, bytes, elapsed, rate, run_id, first, last);
    }
}

Progress::Progress(Platform& platform)
    : platform_(platform), terminal_(platform.stderr_is_terminal()) {}

void Progress::update(const SendStats& stats, uint64_t now_ns) {
    if (!terminal_ || now_ns < stats.start_ns + kShowAfterNs || now_ns < next_ns_) {
        return;
    }
    next_ns_ = now_ns + kRedrawNs;
    const double elapsed = seconds(stats.start_ns, now_ns);
    platform_.print_err("\r%llu records, %.0f records/s, %.1f s\033[K",
                        static_cast<unsigned long long>(stats.sent),
                        per_second(stats.sent, elapsed), elapsed);
    shown_ = true;
}

void Progress::clear() {
    if (shown_) {
        platform_.write_err(kWipeLine);
        shown_ = false;
    }
}

void Reporter::refused(uint64_t line, const char* reason) {
    progress_.clear();
    platform_.print_out("Input line %llu refused: %s\n", static_cast<unsigned long long>(line),
                        reason);
}

void Reporter::finished(const SendStats& stats) {
    progress_.clear();
    print_stats(stats, format_, platform_);
}

}  // namespace vesp
