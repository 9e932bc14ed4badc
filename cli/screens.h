// The information screens: usage, software details and the priority names table.
#pragma once

#include "core/send_settings.h"

namespace vesp {

class Platform;

// Each prints its screen to standard output and returns true when its flag is set
// (-?, -c, -d); otherwise returns false at once.
bool show_usage(const SendSettings& settings, Platform& platform);
bool show_details(const SendSettings& settings, Platform& platform);
bool show_priority_names(const SendSettings& settings, Platform& platform);
// Likewise for --help (every option) and --version ("vesp " and the project version).
bool show_help(const SendSettings& settings, Platform& platform);
bool show_version(const SendSettings& settings, Platform& platform);

}  // namespace vesp
