// The tally of every line read.
#include "tally/tally.h"

#include "record/mark.h"
#include "record/stored_time.h"

namespace vesp {

Tally::Tally(const TallyRules& rules) : rules_(rules) {
    budget_.bytes_left = rules_.number_budget;
    // Runs named in advance are reported even when nothing of them arrives.
    if (rules_.sent_given) {
        for (const auto& entry : rules_.sent) {
            if (rules_.run_id.empty() || entry.first == rules_.run_id) {
                runs_.try_emplace(entry.first, &budget_).first->second.expect(entry.second);
            }
        }
    } else if (!rules_.run_id.empty()) {
        RunTally& run = runs_.try_emplace(rules_.run_id, &budget_).first->second;
        if (rules_.expect_given) {
            run.expect({SequenceRange{1, rules_.expect_count}});
        }
    }
}

bool Tally::drop_oldest_run() {
    if (dropped_.size() >= kMostDroppedRuns) {
        return false;
    }
    auto oldest = runs_.begin();
    for (auto it = runs_.begin(); it != runs_.end(); ++it) {
        if (it->second.last_seen() < oldest->second.last_seen()) {
            oldest = it;
        }
    }
    const uint64_t records = oldest->second.records();
    dropped_[oldest->first] = records;
    dropped_records_ += records;
    marked_ -= records;
    if (last_run_ == &oldest->second) {
        last_run_ = nullptr;
    }
    runs_.erase(oldest);
    return true;
}

RunTally* Tally::run_for(const char* run_id) {
    if (last_run_ != nullptr && last_run_id_ == run_id) {
        return last_run_;
    }
    auto found = runs_.find(run_id);
    if (found == runs_.end()) {
        // Only an open check takes runs as they come.
        if (rules_.sent_given || !rules_.run_id.empty()) {
            ++other_runs_;
            return nullptr;
        }
        auto dropped = dropped_.find(run_id);
        if (dropped != dropped_.end()) {
            ++dropped->second;
            ++dropped_records_;
            return nullptr;
        }
        if (runs_.size() >= kMostRuns && !drop_oldest_run()) {
            dropped_unnamed_ = true;
            ++dropped_records_;
            return nullptr;
        }
        found = runs_.try_emplace(run_id, &budget_).first;
        if (rules_.expect_given) {
            found->second.expect({SequenceRange{1, rules_.expect_count}});
        }
    }
    found->second.seen_at(++switches_);
    last_run_id_ = run_id;
    last_run_ = &found->second;
    return last_run_;
}

void Tally::add_mark(const char* run_id, uint64_t sequence, uint64_t sent_ns, const char* line,
                     size_t length, uint64_t arrival_ns) {
    RunTally* run = run_for(run_id);
    if (run != nullptr) {
        add_to_run(run, sequence, sent_ns, line, length, arrival_ns);
    }
}

void Tally::add_to_run(RunTally* run, uint64_t sequence, uint64_t sent_ns, const char* line,
                       size_t length, uint64_t arrival_ns) {
    ++marked_;
    const bool has_delay = arrival_ns != 0;
    const int64_t delay = static_cast<int64_t>(arrival_ns - sent_ns);
    // How the record counted shows in the counts it moved, for the figures over time.
    const uint64_t duplicated = run->duplicated();
    const uint64_t reordered = run->reordered();
    const bool is_new = run->add(sequence, has_delay, delay);
    if (rules_.interval_ns != 0 && (is_new || run->duplicated() != duplicated)) {
        if (run->series() == nullptr) {
            run->keep_series(rules_.interval_ns, &series_budget_);
        }
        const Arrival arrival = !is_new                         ? Arrival::kDuplicate
                                : run->reordered() != reordered ? Arrival::kReordered
                                                                : Arrival::kNew;
        run->series()->add(arrival, sequence, sent_ns, arrival_ns);
    }
    if (is_new && rules_.stored_stamps && line != nullptr) {
        // A stamp to the second only, or one without its year, is too coarse for a delay.
        StoredTime stamp;
        if ((line[0] == '<' || (line[0] >= '0' && line[0] <= '9')) &&
            read_stored_time(line, length, &stamp) && !stamp.yearless &&
            stamp.fraction_digits != 0) {
            run->add_stamp_delay(stamp.ns - static_cast<int64_t>(sent_ns));
        }
    }
}

void Tally::add_line(const char* line, size_t length, uint64_t arrival_ns) {
    if (length == 0) {
        return;
    }
    ++lines_;
    // Records run together in one line each count: every whole mark in it.
    size_t from = 0;
    uint64_t marks = 0;
    Mark mark;
    MarkScan scan;
    while ((scan = next_mark(line, length, &from, &mark)) == MarkScan::kFound) {
        ++marks;
        add_mark(mark.run_id, mark.sequence, mark.sent_ns, line, length, arrival_ns);
    }
    if (marks == 0) {
        ++(scan == MarkScan::kMalformed ? malformed_ : unmarked_);
    } else if (marks > 1) {
        ++several_marks_;
    }
}

void Tally::scan_line(MarkScanner& scanner, const char* line, size_t length, uint64_t arrival_ns,
                      ScannedLine* scanned) const {
    scanned->arrival_ns = arrival_ns;
    scanned->whole.clear();
    if (!rules_.stored_stamps) {
        size_t from = 0;
        scanned->scan = scanner.next(line, length, &from, &scanned->mark);
        scanned->run_id_changes = scanner.run_id_changes();
        // A second mark needs the room of the shortest one after the first.
        Mark other;
        if (scanned->scan != MarkScan::kFound || length - from < kShortestMark ||
            scanner.next(line, length, &from, &other) != MarkScan::kFound) {
            return;
        }
    }
    // The rare line that needs more than one mark found: add_line reads it whole.
    scanned->whole.assign(line, length);
}

void Tally::add_marked(const char* run_id, uint64_t sequence, uint64_t sent_ns,
                       uint64_t arrival_ns) {
    ++lines_;
    // Never with the receivers' stamps, which need the line: such lines come whole.
    add_mark(run_id, sequence, sent_ns, nullptr, 0, arrival_ns);
}

void Tally::add_marks(const char* run_id, const MarkedRecord* records, size_t count) {
    lines_ += count;
    // Once found, the run stays the last one looked up (nothing here drops a run); one not
    // held is looked up for each record, as each counts apart.
    RunTally* run = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (run == nullptr) {
            run = run_for(run_id);
        }
        if (run != nullptr) {
            add_to_run(run, records[i].sequence, records[i].sent_ns, nullptr, 0,
                       records[i].arrival_ns);
        }
    }
}

void Tally::add_unmarked(MarkScan scan) {
    ++lines_;
    ++(scan == MarkScan::kMalformed ? malformed_ : unmarked_);
}

bool Tally::untracked() const {
    if (dropped_records_ != 0) {
        return true;
    }
    for (const auto& entry : runs_) {
        if (entry.second.untracked() != 0) {
            return true;
        }
    }
    return false;
}

bool Tally::complete() const {
    if (runs_.empty()) {
        return false;
    }
    for (const auto& entry : runs_) {
        if (!entry.second.complete()) {
            return false;
        }
    }
    return true;
}

}  // namespace vesp
