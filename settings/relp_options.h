// The options of RELP beyond --relp itself.
#pragma once

#include <cstdint>

#include "core/send_settings.h"

namespace vesp {

class Platform;

// The largest --relp-window: receivers hold every unanswered record of a client.
constexpr uint32_t kMaxRelpWindowOption = 65535;

// --relp-window: a whole number from 1 to kMaxRelpWindowOption, and only with --relp; sets
// settings.relp_window. Returns 0, or 154 after a diagnostic line.
int check_relp_options(SendSettings& settings, Platform& platform);

}  // namespace vesp
