// Turns the scanned texts into a destination, a priority and a form, in a fixed order of
// checks.
#pragma once

#include "core/send_settings.h"

namespace vesp {

class Platform;

// The long options first (no word that is no option, then their values, before any lookup),
// then port, host, level number, facility number, level name, facility name, priority,
// process name, message (none needed with --input): returns the code of the first check
// that fails, or 0 with the destination, the priority, the framing, the host name and the
// limits of many records derived.
int validate_settings(SendSettings& settings, Platform& platform);

// The two halves of validate_settings(), for a caller that opens the input between them:
// the long options, which need no lookup, and then the original ones.
int check_long_options(SendSettings& settings, Platform& platform);
int check_original_options(SendSettings& settings, Platform& platform);

}  // namespace vesp
