// The destination of a run: port, address and family, or the local socket path.
#include "settings/destination.h"

#include <cstring>

#include "core/ip_address.h"
#include "core/result_code.h"
#include "net/transport_row.h"
#include "platform/platform.h"
#include "settings/number.h"

namespace vesp {
namespace {

constexpr char kDefaultIpv4[] = "127.0.0.1";
constexpr char kDefaultIpv6[] = "::1";

uint16_t network_to_host(uint16_t port) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&port);
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// The resolver's answer for "no address of this family", after which the other family is
// worth a try; any other failure (a server that does not answer) is not asked again.
bool may_have_other_family(int error) {
    return error == kHostNotFoundError || error == kNoAddressError;
}

}  // namespace

int resolve_port(SendSettings& settings, Platform& platform) {
    Destination& destination = settings.destination;
    if (is_given(settings.port_text)) {
        int32_t n = read_number(settings.port_text);
        if (n < 1 || n > 65535) {
            return kBadPort;
        }
        destination.port = static_cast<uint16_t>(n);
        return kSuccess;
    }
    const TransportRow& row = transport_row(settings);
    uint16_t port_network = 0;
    if (row.service != nullptr && platform.service_port(row.service, row.protocol, &port_network)) {
        destination.port = network_to_host(port_network);
        return destination.port == 0 ? kBadPort : kSuccess;
    }
    destination.port = row.port;
    return kSuccess;
}

int resolve_host(SendSettings& settings, Platform& platform) {
    Destination& destination = settings.destination;
    const char* host = settings.host_text;
    if (!is_given(host)) {
        if (settings.ipv6_only) {
            platform.parse_ipv6(kDefaultIpv6, &destination);
            return kSuccess;
        }
        destination.family = Family::kIpv4;
        destination.ipv4 = platform.parse_ipv4(kDefaultIpv4);
        return kSuccess;
    }
    if (read_ip_address(host, platform, &destination, !settings.ipv6_only, !settings.ipv4_only)) {
        return kSuccess;
    }
    int error = 0;
    if (!settings.ipv6_only) {
        uint32_t address = 0;
        if (platform.lookup_host(host, &address)) {
            destination.family = Family::kIpv4;
            destination.ipv4 = address;
            return kSuccess;
        }
        error = platform.last_error();
    }
    // A name with IPv6 addresses only; the IPv4 answer stays the one reported.
    if (!settings.ipv4_only && (settings.ipv6_only || may_have_other_family(error))) {
        if (platform.lookup_host6(host, &destination)) {
            return kSuccess;
        }
        if (settings.ipv6_only) {
            error = platform.last_error();
        }
    }
    if (error != kHostNotFoundError) {
        platform.print_out("gethostbyname error %d occurred.", error);
    }
    return kBadHost;
}

int check_destination_options(const SendSettings& settings) {
    if (settings.ipv4_only && settings.ipv6_only) {
        return kConflictingDestination;
    }
    if (!is_set(settings.socket_path)) {
        return kSuccess;
    }
    // A socket replaces host and port; both at once would leave it open which one was meant.
    if (is_given(settings.host_text) || is_given(settings.port_text) || settings.ipv4_only ||
        settings.ipv6_only || transport_row(settings).needs_host) {
        return kConflictingDestination;
    }
    size_t length = std::strlen(settings.socket_path);
    return length == 0 || length > kMaxSocketPath ? kBadSocketPath : kSuccess;
}

int resolve_destination(SendSettings& settings, Platform& platform) {
    if (is_set(settings.socket_path)) {
        settings.destination.family = Family::kLocal;
        settings.destination.path = settings.socket_path;
        return kSuccess;
    }
    int code = resolve_port(settings, platform);
    return code != kSuccess ? code : resolve_host(settings, platform);
}

}  // namespace vesp
