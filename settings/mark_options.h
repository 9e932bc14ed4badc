// The options of marked records: --mark, --run-id and --segment.
#pragma once

#include "core/send_settings.h"

namespace vesp {

class Platform;

// The most senders that --segment can share a run among.
constexpr uint64_t kMaxSenders = 1000000;
// Without --count each sender K numbers from K times this, plus one: blocks far apart.
constexpr uint64_t kSegmentBlock = 1000000000000;

// Checks the mark options after those of many records (whose count and rate it splits):
// returns 0 with the run id (given, or 12 random characters) and the first number derived,
// and the count and rate cut to sender K's share; 183 for --run-id or --segment without
// --mark, 180 for a bad run id, 182 for --segment without --run-id, 181 for a bad segment or
// one with no records to send, 184 when the random source fails.
int check_mark_options(SendSettings& settings, Platform& platform);

}  // namespace vesp
