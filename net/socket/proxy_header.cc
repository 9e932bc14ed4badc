// Version 1 is one line of text, "PROXY TCP4 SRC DST SPORT DPORT\r\n"; version 2 a binary
// block: a 12-byte signature, version and command, family and protocol, the length of the
// addresses, then the addresses and ports in network byte order.
#include "net/socket/proxy_header.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace vesp {
namespace {

constexpr unsigned char kSignature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                          0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr unsigned char kVersion2Proxy = 0x21;  // version 2, command PROXY
constexpr unsigned char kTcpOverIpv4 = 0x11;
constexpr unsigned char kTcpOverIpv6 = 0x21;

// The address as the header writes it: no zone, which only means something on this host.
void address_text(const Destination& address, Platform& platform, char* text, size_t size) {
    Destination bare = address;
    bare.scope_id = 0;
    platform.destination_text(bare, text, size);
}

size_t write_version1(const Destination& source, const Destination& destination, Platform& platform,
                      char* out) {
    char from[kDestinationTextSize];
    char to[kDestinationTextSize];
    address_text(source, platform, from, sizeof from);
    address_text(destination, platform, to, sizeof to);
    int length =
        std::snprintf(out, kMaxProxyHeader, "PROXY %s %s %s %u %u\r\n",
                      source.family == Family::kIpv6 ? "TCP6" : "TCP4", from, to,
                      static_cast<unsigned>(source.port), static_cast<unsigned>(destination.port));
    return length < 0 || static_cast<size_t>(length) >= kMaxProxyHeader
               ? 0
               : static_cast<size_t>(length);
}

unsigned char* put_port(unsigned char* at, uint16_t port) {
    at[0] = static_cast<unsigned char>(port >> 8);
    at[1] = static_cast<unsigned char>(port & 0xFF);
    return at + 2;
}

size_t write_version2(const Destination& source, const Destination& destination, char* out) {
    unsigned char* at = reinterpret_cast<unsigned char*>(out);
    std::memcpy(at, kSignature, sizeof kSignature);
    at += sizeof kSignature;
    *at++ = kVersion2Proxy;
    const bool ipv6 = source.family == Family::kIpv6;
    *at++ = ipv6 ? kTcpOverIpv6 : kTcpOverIpv4;
    const size_t address_size = ipv6 ? sizeof source.ipv6 : sizeof source.ipv4;
    const uint16_t block = static_cast<uint16_t>(2 * address_size + 4);
    at = put_port(at, block);
    // Both addresses are held in network byte order already.
    std::memcpy(at, ipv6 ? static_cast<const void*>(source.ipv6) : &source.ipv4, address_size);
    at += address_size;
    std::memcpy(at, ipv6 ? static_cast<const void*>(destination.ipv6) : &destination.ipv4,
                address_size);
    at += address_size;
    at = put_port(at, source.port);
    at = put_port(at, destination.port);
    return static_cast<size_t>(at - reinterpret_cast<unsigned char*>(out));
}

}  // namespace

size_t write_proxy_header(ProxyVersion version, const Destination& source,
                          const Destination& destination, Platform& platform, char* out) {
    if (source.family != destination.family || source.family == Family::kLocal) {
        return 0;
    }
    switch (version) {
        case ProxyVersion::kV1:
            return write_version1(source, destination, platform, out);
        case ProxyVersion::kV2:
            return write_version2(source, destination, out);
        case ProxyVersion::kNone:
            break;
    }
    return 0;
}

}  // namespace vesp
