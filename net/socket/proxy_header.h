// The PROXY protocol header (HAProxy's PROXY protocol, versions 1 and 2) that opens a stream
// connection to a receiver behind a load balancer, stating the client's source and
// destination.
#pragma once

#include <cstddef>

#include "core/send_settings.h"

namespace vesp {

class Platform;

// Room for the longest header: version 1 with two IPv6 addresses, 104 bytes.
constexpr size_t kMaxProxyHeader = 112;

// Writes the header of `version` for TCP from `source` to `destination`, both IPv4 or both
// IPv6, into `out`; returns its length, 0 for kNone or addresses of two families.
size_t write_proxy_header(ProxyVersion version, const Destination& source,
                          const Destination& destination, Platform& platform, char* out);

}  // namespace vesp
