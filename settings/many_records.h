// The options of many records from one run: --count, --rate, --duration, --input, --sequence,
// --stats, --stats-format and --mark.
#pragma once

#include "core/send_settings.h"

namespace vesp {

// The syntax of their values and their combinations with the other options, before any
// lookup: returns 0 with the count, rate, duration and statistics format derived (and
// settings.many_records set when any was given), or 130 to 133 for a bad value, or 136 for
// --input with -m, or -w with any of them.
int check_many_records_options(SendSettings& settings);

// The largest number the run can give its records: the last of its count, or no limit.
uint64_t last_sequence_number(const SendSettings& settings);

}  // namespace vesp
