// The scan of the argument vector into the settings record.
#pragma once

#include "core/send_settings.h"

namespace vesp {

class Platform;

// Argument `index`, or the empty text when there is none or it is empty.
const char* argument_at(int count, char* const* vector, int index);

// Fills `settings` from the arguments, one option table pass per argument; never fails.
// Returns false when there were no arguments and the three hint lines were printed instead.
bool scan_arguments(int count, char* const* vector, SendSettings* settings, Platform& platform);

}  // namespace vesp
