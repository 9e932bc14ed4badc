// The lines of the figures over time.
#include "cli/check/interval_lines.h"

#include "platform/listener.h"
#include "platform/platform.h"
#include "tally/report.h"
#include "tally/tally.h"

namespace vesp {
namespace {

// How often a tick looks for intervals that ended.
constexpr uint64_t kLookEveryNs = 100000000u;

}  // namespace

void IntervalLines::write(const std::string& text) {
    if (handle_ < 0) {
        platform_.write_err(text);
    } else if (!failed_ && !listener_.write_file(handle_, text.data(), text.size())) {
        failed_ = true;
    }
}

void IntervalLines::write_ended(const Tally& tally, uint64_t now_ns, bool at_end) {
    std::string lines;
    for (const auto& entry : tally.runs()) {
        const RunSeries* series = entry.second.series();
        // Without arrival times (a file read once) an interval of send times has not ended
        // before the end.
        if (series == nullptr || (!at_end && !series->arrivals_known())) {
            continue;
        }
        const uint64_t width = series->width_ns();
        uint64_t& until =
            written_until_.try_emplace(entry.first, series->origin_ns()).first->second;
        const std::vector<Interval>& intervals = series->intervals();
        // An interval that merged across what was written already is left out.
        size_t i =
            until > series->origin_ns() ? (until - series->origin_ns() + width - 1) / width : 0;
        for (; i < intervals.size(); ++i) {
            const uint64_t start = series->origin_ns() + i * width;
            if (!at_end && start + width > now_ns) {
                break;
            }
            lines +=
                json_interval(interval_report(intervals[i], start), &entry.first, width) + "\n";
            until = start + width;
        }
        // While running, intervals in which nothing of the run came are written too.
        while (!at_end && i >= intervals.size() && until + width <= now_ns) {
            lines += json_interval(interval_report(Interval(), until), &entry.first, width) + "\n";
            until += width;
        }
    }
    if (!lines.empty()) {
        write(lines);
    }
}

void IntervalLines::tick(const Tally& tally) {
    const uint64_t now = listener_.realtime_ns();
    if (now < next_look_ns_) {
        return;
    }
    next_look_ns_ = now + kLookEveryNs;
    write_ended(tally, now, false);
}

bool IntervalLines::finish(const Tally& tally) {
    write_ended(tally, 0, true);
    return !failed_;
}

}  // namespace vesp
