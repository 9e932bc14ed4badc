// The rule for "is this an IP address" of -h, used by the resolver and by the TLS name check
// alike: dotted IPv4 as the system's parser reads it ("127.1" too), else a numeric IPv6
// address with an optional "%zone". --listen and --proxy-source take stricter forms with a
// port, read in settings/.
#pragma once

#include "platform/destination.h"

namespace vesp {

class Platform;

// True when `text` is an IP address of a family allowed here, with its family, address and
// zone written into `address` (nothing else of it changes); false, asking no resolver, when
// it is a name.
bool read_ip_address(const char* text, Platform& platform, Destination* address, bool ipv4 = true,
                     bool ipv6 = true);

}  // namespace vesp
