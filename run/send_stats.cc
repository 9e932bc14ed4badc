// The statistics and progress texts.
#include "run/send_stats.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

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

// Appends to the line of `size` bytes, of which `*used` are taken; a line cut at its end
// stays terminated.
__attribute__((format(printf, 4, 5))) void append(char* line, size_t size, size_t* used,
                                                  const char* format, ...) {
    if (*used >= size) {
        return;
    }
    va_list values;
    va_start(values, format);
    int length = std::vsnprintf(line + *used, size - *used, format, values);
    va_end(values);
    *used += length > 0 ? static_cast<size_t>(length) : 0;
}

}  // namespace

void print_stats(const SendStats& stats, StatsFormat format, Platform& platform) {
    if (format == StatsFormat::kNone) {
        return;
    }
    const double elapsed = seconds(stats.start_ns, stats.end_ns);
    const bool text = format == StatsFormat::kText;
    // Built whole first: the line goes out in one write. Each part beyond the first comes
    // only where the run has it, so other runs keep their line as it was.
    char line[512];
    size_t used = 0;
    append(line, sizeof line, &used, text ? "records sent: %llu" : "{\"sent\":%llu",
           static_cast<unsigned long long>(stats.sent));
    if (stats.acknowledges) {
        append(line, sizeof line, &used, text ? ", acknowledged: %llu" : ",\"acknowledged\":%llu",
               static_cast<unsigned long long>(stats.acknowledged));
    }
    append(line, sizeof line, &used,
           text ? ", refused: %llu, bytes: %llu, seconds: %.3f, per second: %.1f"
                : ",\"refused\":%llu,\"bytes\":%llu,\"seconds\":%.6f,\"records_per_second\":%.1f",
           static_cast<unsigned long long>(stats.refused),
           static_cast<unsigned long long>(stats.bytes), elapsed, per_second(stats.sent, elapsed));
    if (stats.in_doubt != 0) {
        append(line, sizeof line, &used,
               text ? ", in doubt: %llu (records %llu to %llu)"
                    : ",\"in_doubt\":%llu,\"first_in_doubt\":%llu,\"last_in_doubt\":%llu",
               static_cast<unsigned long long>(stats.in_doubt),
               static_cast<unsigned long long>(stats.first_in_doubt),
               static_cast<unsigned long long>(stats.last_in_doubt));
    } else if (!text) {
        append(line, sizeof line, &used, ",\"in_doubt\":0");
    }
    if (stats.replay) {
        append(line, sizeof line, &used,
               text ? ", untimed: %llu, largest lateness: %.6f"
                    : ",\"untimed\":%llu,\"largest_lateness_seconds\":%.6f",
               static_cast<unsigned long long>(stats.untimed),
               static_cast<double>(stats.max_late_ns) / 1e9);
    }
    platform.print_out("%s%s\n", line, text ? "" : "}");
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
