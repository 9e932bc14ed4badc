// The options of the metrics server, --metrics [ADDRESS:]PORT and --metrics-linger S, as
// vesp and vesp-check both read them.
#pragma once

#include <cstdint>

#include "core/send_settings.h"
#include "platform/destination.h"

namespace vesp {

class Platform;

// The longest --metrics-linger, an hour.
constexpr double kMostMetricsLingerSeconds = 3600;

// Reads "PORT" (on 127.0.0.1), "ADDRESS:PORT" with a dotted IPv4 address or "[IPV6]:PORT",
// port 0 to 65535 (0: the kernel picks one); false, with `*problem` saying why, otherwise.
// Numeric only: no name is looked up.
bool read_metrics_address(const char* text, Platform& platform, Destination* where,
                          const char** problem);
// Reads seconds from 0 to 3600 (a fraction allowed) into milliseconds, rounded up; false
// when the text is none.
bool read_metrics_linger(const char* text, uint64_t* milliseconds);

// vesp's: 192 for a bad --metrics, 194 for a bad --metrics-linger or one without --metrics;
// else 0 with the address and the linger derived.
int check_metrics_options(SendSettings& settings, Platform& platform);

}  // namespace vesp
