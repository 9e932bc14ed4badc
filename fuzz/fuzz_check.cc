// Fuzzes what vesp-check reads: a stream cut into records (lines or octet frames) with the
// marks in them, and the senders' statistics. Input: a flags byte (bit 0: a stored file,
// lines only; bit 1: 1 to 64 expected; bit 2: the stamps of stored lines), a byte that
// picks where the stream is cut in two reads, then the stream; after its first NUL, the
// text of a --sent file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "intake/stream_framer.h"
#include "record/mark.h"
#include "tally/report.h"
#include "tally/sent_file.h"
#include "tally/tally.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// A found mark written again is in the line as it was found.
void check_marks(const std::string& stream) {
    size_t start = 0;
    while (start <= stream.size()) {
        size_t end = stream.find('\n', start);
        if (end == std::string::npos) {
            end = stream.size();
        }
        vesp::Mark mark;
        if (vesp::find_mark(stream.data() + start, end - start, &mark) == vesp::MarkScan::kFound) {
            char again[vesp::kMaxMarkLength];
            const size_t length = vesp::format_mark(mark.run_id, std::strlen(mark.run_id),
                                                    mark.sequence, mark.sent_ns, again);
            check(stream.substr(start, end - start).find(std::string(again, length)) !=
                  std::string::npos);
        }
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t flags = data[0];
    const std::string all(reinterpret_cast<const char*>(data + 2), size - 2);
    const size_t nul = all.find('\0');
    const std::string stream = all.substr(0, nul);
    const std::string sent = nul == std::string::npos ? "" : all.substr(nul + 1);

    std::map<std::string, std::vector<vesp::SequenceRange>> runs;
    vesp::SentNotes notes;
    std::string problem;
    const bool read = vesp::read_sent_statistics(sent.data(), sent.size(), &runs, &notes, &problem);
    check(read == problem.empty());
    for (const auto& entry : runs) {
        check(vesp::valid_run_id(entry.first.data(), entry.first.size()));
        for (size_t i = 0; i < entry.second.size(); ++i) {
            check(entry.second[i].first >= 1 && entry.second[i].first <= entry.second[i].last);
            check(i == 0 || entry.second[i - 1].last + 1 < entry.second[i].first);
        }
    }

    vesp::TallyRules rules;
    rules.expect_given = (flags & 2) != 0;
    rules.expect_count = 1 + data[1] % 64;
    rules.stored_stamps = (flags & 4) != 0;
    // Figures over time in intervals from 1 ns to 256 ns, so that marks far apart merge many.
    rules.interval_ns = (flags & 8) != 0 ? 1 + data[1] : 0;
    vesp::Tally tally(rules);
    vesp::StreamFramer framer((flags & 1) != 0);
    const size_t cut = stream.empty() ? 0 : data[1] % (stream.size() + 1);
    framer.feed(stream.data(), cut, &tally, 1);
    framer.feed(stream.data() + cut, stream.size() - cut, &tally, 2);
    framer.finish(&tally, 3);
    check_marks(stream);

    // Each line counts once, but every mark of a line that holds several counts.
    const uint64_t classified = tally.marked() + tally.unmarked() + tally.malformed() +
                                tally.other_runs() + tally.dropped_records();
    check(tally.several_marks() == 0 ? classified == tally.lines() : classified > tally.lines());
    uint64_t counted = 0;
    for (const auto& entry : tally.runs()) {
        const vesp::RunTally& run = entry.second;
        counted += run.received() + run.duplicated() + run.unexpected() + run.untracked();
        check(run.received() <= run.expected());
        uint64_t ranges = 0;
        const std::vector<vesp::SequenceRange> missing = run.missing(1000000, &ranges);
        uint64_t lost = 0;
        for (const vesp::SequenceRange& range : missing) {
            lost += range.last - range.first + 1;
        }
        check(ranges == missing.size() && lost == run.lost());
        if (run.delays() != nullptr) {
            check(run.delays()->count() == run.received());
            check(run.delays()->min() <= run.delays()->percentile(0.5));
            check(run.delays()->percentile(0.999) <= run.delays()->max());
        }
        if (run.stamp_delays() != nullptr) {
            check(rules.stored_stamps && run.stamp_delays()->count() <= run.received());
        }
    }
    check(counted == tally.marked());
    vesp::ReportOptions options;
    options.series = rules.interval_ns != 0;
    const vesp::Report report = vesp::make_report(tally, options);
    check(!vesp::text_report(report).empty());
    check(vesp::json_report(report).back() == '\n');
    // Every record and every lost one is in exactly one interval.
    for (const vesp::RunReport& run : report.runs) {
        uint64_t sent = 0, arrived = 0, lost = 0, duplicated = 0;
        for (const vesp::IntervalReport& interval : run.intervals) {
            sent += interval.sent;
            arrived += interval.arrived;
            lost += interval.lost;
            duplicated += interval.duplicated;
        }
        if (!run.intervals.empty()) {
            check(run.intervals.size() <= vesp::kMostIntervals);
            check(sent == run.received && arrived == run.received + run.duplicated);
            check(duplicated == run.duplicated && lost == run.lost);
        }
    }
    const std::string page = vesp::html_report(report);
    check(page.size() > 7 && page.compare(page.size() - 8, 8, "</html>\n") == 0);
    return 0;
}
