// Every record that a check reads, line by line: the mark found in it and the run it
// belongs to, with the lines that carry none or a broken one counted apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tally/run_tally.h"

namespace vesp {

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
};

// Memory for the sequence numbers of all runs together, 48 MiB: 400 million numbers in
// order, or a forged mark for each of 6,144 pages far apart.
constexpr size_t kPageBudget = 6144;
// Runs held apart; the records of any further run id count as other_runs().
constexpr size_t kMostRuns = 1024;

class Tally {
  public:
    explicit Tally(const TallyRules& rules);
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;

    // One line or record as stored or received, without its end of line; `arrival_ns` is
    // the real-time clock at its arrival, 0 when it is not known (a file read once). Every
    // whole mark in it counts; the line counts once, as marked when one of its marks is of
    // a run checked, else as of other runs.
    void add_line(const char* line, size_t length, uint64_t arrival_ns);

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

  private:
    RunTally* run_for(const char* run_id);

    TallyRules rules_;
    PageBudget budget_;
    std::map<std::string, RunTally> runs_;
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
