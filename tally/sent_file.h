// The statistics that `vesp --mark --stats-format json` prints, one flat JSON object per
// sender a line, read for the run id and the block of sequence numbers each sender sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tally/sequence_set.h"

namespace vesp {

// What reading the statistics passed over or found amiss.
struct SentNotes {
    // Lines that are no JSON object (a diagnostic of the run printed before its statistics).
    uint64_t passed_over = 0;
    // Per run, the numbers that the blocks of two senders both hold.
    std::map<std::string, uint64_t> overlaps;
};

// Adds the block of every JSON line of `text` (one that begins with '{') to `runs`; other
// lines are counted in `notes` and passed over. Returns false, with `*problem` saying which
// line and what is wrong with it, for a JSON line that is not one JSON object or lacks a
// string "run_id" that is a run id, or a number "first_sequence" from 1 up to a number
// "last_sequence" (the one before the first for a sender that sent nothing, whose run then
// holds no number of its). Other keys are passed over.
bool read_sent_statistics(const char* text, size_t length,
                          std::map<std::string, std::vector<SequenceRange>>* runs, SentNotes* notes,
                          std::string* problem);

}  // namespace vesp
