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

}  // namespace vesp
