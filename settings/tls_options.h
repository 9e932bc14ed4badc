// The TLS options among themselves: --tls and the options that only mean something with it.
#pragma once

#include "core/send_settings.h"

namespace vesp {

class Platform;

// The longest name --server-name takes, as DNS allows.
constexpr size_t kMaxServerName = 253;

// The checks of --tls, --ca-file, --cert, --key, --server-name and --no-verify, before any
// lookup: returns 0, or 145 after a diagnostic line saying what does not go together. No
// TLS option is ever ignored, since the record would then go out in clear or unchecked.
int check_tls_options(const SendSettings& settings, Platform& platform);

}  // namespace vesp
