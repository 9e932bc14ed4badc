// Where the records go: the port and host of -u and -h, or the local socket of --socket.
#pragma once

#include "core/send_settings.h"

namespace vesp {

class Platform;

// Sets the port from -u, or the services entry or the default of the transport; returns 0
// or 10.
int resolve_port(SendSettings& settings, Platform& platform);

// Sets the address from -h (a dotted IPv4 address, an IPv6 address, or a name lookup) or
// the loopback default, within --ipv4 or --ipv6 when given; returns 0 or 20. A lookup
// failure other than "host not found" prints its error number first.
int resolve_host(SendSettings& settings, Platform& platform);

// The checks of the destination options among themselves, before any lookup: returns 0,
// 121 for options that contradict each other (--socket with -h, -u, --ipv4, --ipv6 or
// --relp), or 122 for a socket path that cannot be one.
int check_destination_options(const SendSettings& settings);

// The whole destination: the local socket, or the port then the host; returns 0 or the
// code of the first failure.
int resolve_destination(SendSettings& settings, Platform& platform);

}  // namespace vesp
