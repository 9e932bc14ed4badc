// A Destination as a Winsock address.
#include "platform/windows/socket_address.h"

#include <cstring>

namespace vesp {

int socket_address(const Destination& destination, struct sockaddr_storage* address) {
    std::memset(address, 0, sizeof *address);
    switch (destination.family) {
        case Family::kIpv4: {
            struct sockaddr_in* in = reinterpret_cast<struct sockaddr_in*>(address);
            in->sin_family = AF_INET;
            in->sin_port = htons(destination.port);
            in->sin_addr.s_addr = destination.ipv4;
            return sizeof *in;
        }
        case Family::kIpv6: {
            struct sockaddr_in6* in6 = reinterpret_cast<struct sockaddr_in6*>(address);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(destination.port);
            std::memcpy(&in6->sin6_addr, destination.ipv6, sizeof destination.ipv6);
            in6->sin6_scope_id = destination.scope_id;
            return sizeof *in6;
        }
        case Family::kLocal:
            return 0;
    }
    return 0;
}

}  // namespace vesp
