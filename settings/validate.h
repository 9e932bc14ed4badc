// Turns the scanned texts into a destination and a priority, in a fixed order of checks.
#pragma once

#include "cli/send_settings.h"

namespace vesp {

class Platform;

// Port, host, level number, facility number, level name, facility name, priority, process
// name, message: returns the code of the first check that fails, or 0 with `port`,
// `address` and `priority` derived.
int validate_settings(SendSettings& settings, Platform& platform);

// Sets `port` from -u, the "syslog"/"udp" services entry, or 514; returns 0 or 10.
int resolve_port(SendSettings& settings, Platform& platform);

// Sets `address` from -h (dotted address or name lookup) or 127.0.0.1; returns 0 or 20.
// A lookup failure other than "host not found" prints its error number first.
int resolve_host(SendSettings& settings, Platform& platform);

}  // namespace vesp
