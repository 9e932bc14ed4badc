// The options that shape the records: --size and --seed.
#pragma once

#include "core/send_settings.h"

namespace vesp {

class Platform;

// The syntax of --size ("N" or "MIN-MAX", 1 to 65,507, MIN not above MAX) and --seed (a
// whole number that fits 64 bits, only with --size), before any lookup: returns 0 with the
// sizes and the seed derived (the clock's when no --seed), or 170 or 171.
int check_size_options(SendSettings& settings, Platform& platform);

// After the host name is taken: 0, or 172 when the record of an empty message is already
// longer than the smallest size.
int check_size_holds_header(const SendSettings& settings);

}  // namespace vesp
