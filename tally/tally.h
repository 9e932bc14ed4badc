// Every record that a check reads, line by line: the mark found in it and the run it
// belongs to, with the lines that carry none or a broken one counted apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "record/mark.h"
#include "tally/run_tally.h"

namespace vesp {

// Memory for the sequence numbers of all runs together, 48 MiB: any number of records in
// order, numbers out of order across a window of up to 400 million, or forged marks in
// some 700,000 places far apart.
constexpr size_t kNumberBudget = size_t{48} << 20;
// Runs held apart; past this many, a new run takes the place of the one seen least
// recently, which is reported as dropped.
constexpr size_t kMostRuns = 1024;
// Dropped run ids remembered, so that a dropped run's later records are not taken for a new
// run's; past this many, the records of a run not held are only counted.
constexpr size_t kMostDroppedRuns = 65536;

// Which runs are checked and what each should hold.
struct TallyRules {
    // Only this run, when not empty; records of others count as other_runs().
    std::string run_id;
    // Each run holds 1 to expect_count, when set.
    bool expect_given = false;
    uint64_t expect_count = 0;
    // Each run holds these ranges (from the senders' statistics), when set; runs not named
    // here count as other_runs().
    bool sent_given = false;
    std::map<std::string, std::vector<SequenceRange>> sent;
    // The bytes the numbers of all runs may take.
    size_t number_budget = kNumberBudget;
    // The lines are stored ones: a time stamp with fractions of a second that opens one is
    // the receiver's, and the delay from the send time to it is counted too.
    bool stored_stamps = false;
    // Each run keeps its figures per interval of this width, when not 0.
    uint64_t interval_ns = 0;
};

// Takes the records of a stream or a file one by one, as a framer cuts them.
class LineSink {
  public:
    // One line or record as stored or received, without its end of line; `arrival_ns` is
    // the real-time clock at its arrival, 0 when it is not known (a file read once).
    virtual void add_line(const char* line, size_t length, uint64_t arrival_ns) = 0;

  protected:
    ~LineSink() = default;
};

// What a line holds, found without the tally: the slow part of add_line, which reading
// threads do each for themselves before they hand the results over together.
struct ScannedLine {
    MarkScan scan = MarkScan::kNone;  // kFound: `mark` is the line's one whole mark
    Mark mark;
    uint64_t arrival_ns = 0;
    uint64_t run_id_changes = 0;  // the scanner's, when it found the mark
    // The line itself, when the tally reads it whole: it holds several marks, or the
    // tally reads the receivers' stamps; empty otherwise.
    std::string whole;
};

// A record's mark without its run id, for Tally::add_marks.
struct MarkedRecord {
    uint64_t sequence = 0;
    uint64_t sent_ns = 0;
    uint64_t arrival_ns = 0;
};

class Tally : public LineSink {
  public:
    explicit Tally(const TallyRules& rules);
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;

    // One line or record as stored or received, without its end of line; `arrival_ns` is
    // the real-time clock at its arrival, 0 when it is not known (a file read once). Every
    // whole mark in it counts as a record of its run (records run together).
    void add_line(const char* line, size_t length, uint64_t arrival_ns) override;
    // add_line in two steps: scan_line of a line that is not empty, with the scanner of
    // the one who reads it, then what it found: add_line of the line when it came whole,
    // else add_marked of its one mark, or add_unmarked with its scan.
    void scan_line(MarkScanner& scanner, const char* line, size_t length, uint64_t arrival_ns,
                   ScannedLine* scanned) const;
    void add_marked(const char* run_id, uint64_t sequence, uint64_t sent_ns, uint64_t arrival_ns);
    void add_unmarked(MarkScan scan);
    // add_marked of each of `records` in turn, all of run `run_id`: its run looked up once.
    void add_marks(const char* run_id, const MarkedRecord* records, size_t count);

    // True when every expected run holds all its expected numbers; never without an
    // expectation.
    bool complete() const;

    const std::map<std::string, RunTally>& runs() const { return runs_; }
    uint64_t lines() const { return lines_; }
    uint64_t marked() const { return marked_; }
    uint64_t unmarked() const { return unmarked_; }
    uint64_t malformed() const { return malformed_; }
    uint64_t other_runs() const { return other_runs_; }
    // Lines that held more than one whole mark (records run together).
    uint64_t several_marks() const { return several_marks_; }
    // Runs dropped for the budget of runs, with the records read of each in all.
    const std::map<std::string, uint64_t>& dropped_runs() const { return dropped_; }
    // The records of dropped runs, also of runs dropped when no more ids could be kept.
    uint64_t dropped_records() const { return dropped_records_; }
    // True when runs were dropped whose ids could not be kept.
    bool dropped_unnamed() const { return dropped_unnamed_; }
    // True when something that arrived could not be tracked: numbers or runs.
    bool untracked() const;

  private:
    // The run of `run_id`, or null when it is not checked (the record is then counted as
    // of another run or of a dropped one).
    RunTally* run_for(const char* run_id);
    // One whole mark of `line` (null when the receivers' stamps are not read).
    void add_mark(const char* run_id, uint64_t sequence, uint64_t sent_ns, const char* line,
                  size_t length, uint64_t arrival_ns);
    // A whole mark of `run`'s.
    void add_to_run(RunTally* run, uint64_t sequence, uint64_t sent_ns, const char* line,
                    size_t length, uint64_t arrival_ns);
    // Makes room for one more run by dropping the one seen least recently; false when its id
    // could not be kept.
    bool drop_oldest_run();

    TallyRules rules_;
    SetBudget budget_;
    SeriesBudget series_budget_;
    std::map<std::string, RunTally> runs_;
    // Counts the switches from one run to another, the clock of RunTally::last_seen().
    uint64_t switches_ = 0;
    std::map<std::string, uint64_t> dropped_;
    uint64_t dropped_records_ = 0;
    bool dropped_unnamed_ = false;
    // The run of the record before, as records of one run come in long stretches.
    std::string last_run_id_;
    RunTally* last_run_ = nullptr;
    uint64_t lines_ = 0;
    uint64_t marked_ = 0;
    uint64_t unmarked_ = 0;
    uint64_t malformed_ = 0;
    uint64_t other_runs_ = 0;
    uint64_t several_marks_ = 0;
};

}  // namespace vesp
