// Addresses as text.
#include "core/ip_address.h"

#include "platform/platform.h"

namespace vesp {

bool read_ip_address(const char* text, Platform& platform, Destination* address, bool ipv4,
                     bool ipv6) {
    if (ipv4) {
        // All ones is the parser's failure value, so "255.255.255.255" is no address here.
        uint32_t parsed = platform.parse_ipv4(text);
        if (parsed != kNoAddress) {
            address->family = Family::kIpv4;
            address->ipv4 = parsed;
            return true;
        }
    }
    return ipv6 && platform.parse_ipv6(text, address);
}

}  // namespace vesp
