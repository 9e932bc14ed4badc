// The information screens: usage, software details and the priority names table.
#pragma once

#include "cli/send_settings.h"

namespace vesp {

class Platform;

// Each prints its screen to standard output and returns true when its flag is set
// (-?, -c, -d); otherwise returns false at once.
bool show_usage(const SendSettings& settings, Platform& platform);
bool show_details(const SendSettings& settings, Platform& platform);
bool show_priority_names(const SendSettings& settings, Platform& platform);

}  // namespace vesp
