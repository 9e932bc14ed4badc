// Where the records go: an IPv4 or IPv6 address with a port, or a local socket path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesp {

enum class Family { kIpv4, kIpv6, kLocal };

struct Destination {
    Family family = Family::kIpv4;
    uint32_t ipv4 = 0;            // network byte order
    unsigned char ipv6[16] = {};  // network byte order
    uint32_t scope_id = 0;        // the IPv6 zone as an interface index, 0 for none
    uint16_t port = 0;            // host byte order; unused for kLocal
    const char* path = "";        // kLocal only
};

// The longest local socket path, without its terminator: the kernel's address record holds
// 108 bytes with it.
constexpr size_t kMaxSocketPath = 107;

// Room for the text of any destination: an IPv6 address with its zone, or a socket path.
constexpr unsigned kDestinationTextSize = 128;

}  // namespace vesp
