// The statistics that `vesp --mark --stats-format json` prints, one flat JSON object per
// sender a line, read for the run id and the block of sequence numbers each sender sent.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tally/sequence_set.h"

namespace vesp {

// Adds the block of every line of `text` to `runs` (blank lines are skipped). Returns
// false, with `*problem` saying which line and what is wrong with it, for a line that is
// not one JSON object or lacks a string "run_id" that is a run id, or a number
// "first_sequence" from 1 up to a number "last_sequence" (the one before the first for a
// sender that sent nothing, whose run then holds no number of its). Other keys are passed
// over.
bool read_sent_statistics(const char* text, size_t length,
                          std::map<std::string, std::vector<SequenceRange>>* runs,
                          std::string* problem);

}  // namespace vesp
