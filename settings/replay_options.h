// The options of a replay of a stored log: --replay and --speed.
#pragma once

#include "core/send_settings.h"

namespace vesp {

// After the options of many records: returns 0 with the speed and the form of the lines
// derived, or 177 for a speed that is neither "max" nor a number above 0, or one given
// without --replay.
int check_replay_options(SendSettings& settings);

}  // namespace vesp
