// The options of the PROXY protocol header: --proxy-protocol and --proxy-source.
#pragma once

#include "core/send_settings.h"

namespace vesp {

class Platform;

// Their values and the transport, before any lookup: returns 0 with the version and the
// stated source derived, 173 for a version that is not v1 or v2, 174 for a source that is
// not ADDR:PORT (a dotted IPv4 address, or an IPv6 address in brackets, and a port 1 to
// 65535) or is given without --proxy-protocol, or 175 when the transport is not TCP or TLS.
int check_proxy_options(SendSettings& settings, Platform& platform);

// After the destination is known: 0, or 174 when the stated source is of another family,
// which neither version of the header can carry.
int check_proxy_family(const SendSettings& settings);

}  // namespace vesp
