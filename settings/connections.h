// The options of many connections: --connections, --idle-connections and --reconnect.
#pragma once

#include "core/send_settings.h"

namespace vesp {

// Their values and combinations, before any lookup: returns 0 with the counts derived, or
// 160 for a bad --connections, 161 for a bad --idle-connections, 162 for --reconnect over
// datagrams (UDP or the local datagram socket).
int check_connection_options(SendSettings& settings);

}  // namespace vesp
